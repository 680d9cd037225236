#!/usr/bin/env python3
"""Runs a table of cases against a DOS program in one DOSBox start, and checks each.

    dosbox_cases.py --dosbox PATH --conf FILE --program NAME.EXE=PATH --work DIR [--shared] CASES.json

Without --shared the table is one of the DOS programs' own: {"cases": [CASE, ...]}. A case runs
the program once, in a folder of its own on drive C:, with standard input always from a file and
standard output into a file (drive C: has the volume label VOLNAME):
    "name"     what the case shows
    "files"    {"NAME": "bytes"} put in the case's folder first
    "many"     {"prefix": "F", "count": 5000} that many empty files F0000.TXT, F0001.TXT, ...
    "run"      the command tail after the program's name
    "stdin"    the bytes on standard input (default: none)
    "status"   the exit status expected (default 0)
    "out"      the exact bytes expected on standard output (CR LF line ends), if given
    "after"    {"NAME": "bytes"} files expected in the folder afterwards, byte for byte
    "names"    every name expected in the folder afterwards, if given; '?' in one stands for
               any character (a temporary's digits)
Strings stand for bytes: each character is the byte of its code (0 to 255, "\\r\\n" for CR LF);
{"repeat": "...", "size": n} in "files" and "after" stands for n bytes of the text repeated.

With --shared the table is the end-to-end table that every build runs (tests/cases/shared.json;
its "format" tells the fields): each case as DOS sees it, its "dos" fields in place of the shared
ones, a case with a "dos" reason under "skip" left out and shown with it. The console's "\\n" is
CR LF here; names in the folder compare without case, as DOS names have none. A case whose
arguments no DOS command tail can carry fails, to be given a reason or DOS fields of its own.
A table of the same form for DOS alone (dos/quillo_cases.json) takes its help screen from the
shared table (--help-from) and may use the fields that only DOS runs: a run's "keys", typed at
the keyboard before it starts (standard input then stays the keyboard); a run's "held", the
kilobytes of memory that SQUEEZE.COM (--squeeze) holds while the program runs, so that little is
left for it; "after_numbered", like
"numbered" for files the runs made; "drive": "D", the case's folder on a drive that reports
no free space; and "console": "A", its runs' standard output into a file on a floppy (A:) that
the disk's first 1,024 bytes fill, where the output is not checked (mkfs.fat makes the floppy).

The statuses come out through IF ERRORLEVEL into files, since DOSBox itself always ends with 0.
"""
import argparse
import fnmatch
import json
import os
import shutil
import subprocess
import sys

# The longest command tail DOS hands a program.
TAIL_ROOM = 126

# The drive whose folders the "drive" field names: it reports no free space at all.
FULL_DRIVE = "D"

# The volume label of drive C:, which DOS lists as an entry of its root unless asked not to.
LABEL = "VOLNAME"

# The floppy of the "console" field: a 1.44 MB disk, all of it but 1,024 bytes filled first.
FLOPPY_DRIVE = "A"
FLOPPY_ROOM = 1457664


class TableError(Exception):
    pass


def as_bytes(value):
    # A string, or {"repeat": string, "size": n}: the string over and over, n bytes in all.
    if isinstance(value, dict):
        unit = value["repeat"].encode("latin-1")
        return (unit * (value["size"] // len(unit) + 1))[: value["size"]]
    return value.encode("latin-1")


def status_batch():
    # ERRORLEVEL n is true for a status of n or more: from 255 down, the first that holds wins.
    lines = ["@ECHO OFF"]
    for n in range(255, 0, -1):
        lines.append(f"IF ERRORLEVEL {n} GOTO S{n}")
    lines.append("ECHO 0>%1")
    lines.append("GOTO END")
    for n in range(255, 0, -1):
        lines.append(f":S{n}")
        lines.append(f"ECHO {n}>%1")
        lines.append("GOTO END")
    lines.append(":END")
    return "\r\n".join(lines) + "\r\n"


# Every case is turned into one form: files (name -> bytes), dirs, runs of (tail, stdin, status,
# out), after (name -> bytes), and how the folder is checked at the end.


def own_case(case):
    files = {name: as_bytes(text) for name, text in case.get("files", {}).items()}
    many = case.get("many")
    if many:
        for k in range(many["count"]):
            files[f"{many['prefix']}{k:04d}.TXT"] = b""
    out = as_bytes(case["out"]) if "out" in case else None
    return {
        "name": case["name"],
        "files": files,
        "dirs": [],
        "runs": [(case["run"], as_bytes(case.get("stdin", "")), case.get("status", 0), out, None,
                  "")],
        "after": {name: as_bytes(text) for name, text in case.get("after", {}).items()},
        "names": case.get("names"),
        "whole": False,
        "drive": "C",
    }


def help_screen(table, message):
    help = table["help"]
    text = message + "\n" + help["banner"]
    text += help["intro"] if message == "" else "\n ERROR:    " + message
    # DOS's own usage, whose example is typed as it stands at the DOS prompt.
    return text + help.get("dos", {}).get("usage", help["usage"])


def shared_bytes(table, value, folder):
    # A string, or a list of pieces: strings, {"repeat", "size"}, {"help"} and {"folder"}.
    if isinstance(value, str):
        return value.encode("latin-1")
    out = b""
    for piece in value:
        if isinstance(piece, str):
            out += piece.encode("latin-1")
        elif "repeat" in piece:
            out += as_bytes(piece)
        elif "help" in piece:
            out += help_screen(table, piece["help"]).encode("latin-1")
        elif "folder" in piece:
            out += folder.encode("latin-1")
        else:
            raise TableError(f"unknown piece {piece!r}")
    return out


def dos_tail(args):
    # Blanks separate arguments; quotes group one that holds blanks, and \" is a quote in it.
    words = []
    for arg in args:
        text = arg.decode("latin-1")
        if any(c in text for c in "<>|\r\n") or any(ord(c) < 32 and c != "\t" for c in text):
            raise TableError(f"argument {text!r} cannot be typed in a batch file")
        if text.endswith("\\") and (text == "" or " " in text or "\t" in text):
            raise TableError(f"argument {text!r} would end in \\\" inside quotes")
        text = text.replace('"', '\\"')
        if text == "" or " " in text or "\t" in text:
            text = f'"{text}"'
        words.append(text)
    tail = " ".join(words)
    if len(tail) > TAIL_ROOM:
        raise TableError(f"its command tail has {len(tail)} characters, DOS takes {TAIL_ROOM}")
    return tail


def numbered_name(pattern, n):
    first = pattern.index("#")
    count = len(pattern) - first - len(pattern[first:].lstrip("#"))
    return pattern[:first] + str(n).zfill(count) + pattern[first + count:]


def numbered_files(table, ranges, folder):
    files = {}
    for numbered in ranges:
        content = shared_bytes(table, numbered["bytes"], folder)
        for n in range(numbered["from"], numbered["to"] + 1):
            files[numbered_name(numbered["name"], n)] = content
    return files


def keys_program(keys):
    # A .COM program that empties the BIOS keyboard buffer of keys an earlier run left (int 16h,
    # 01h and 00h), then puts the keys there (05h), where DOS finds them as typed: each key its
    # character, Ctrl-C with the scan code of C.
    code = bytes([0xB4, 0x01, 0xCD, 0x16, 0x74, 0x06, 0xB4, 0x00, 0xCD, 0x16, 0xEB, 0xF4])
    for key in keys.encode("latin-1"):
        scan = 0x2E if key == 3 else 0
        code += bytes([0xB4, 0x05, 0xB9, key, scan, 0xCD, 0x16])
    return code + bytes([0xB8, 0x00, 0x4C, 0xCD, 0x21])


def shared_case(table, case, number):
    fields = dict(case)
    fields.update(case.get("dos", {}))
    drive = fields.get("drive", "C")
    if drive not in ("C", FULL_DRIVE):
        raise TableError(f"no drive {drive}")
    console = fields.get("console", "C")
    if console not in ("C", FLOPPY_DRIVE):
        raise TableError(f"no console drive {console}")
    folder = f"{drive}:/C{number}"
    files = {name: shared_bytes(table, text, folder) for name, text in fields.get("files", {}).items()}
    files.update(numbered_files(table, fields.get("numbered", []), folder))
    runs = []
    for run in fields.get("runs", [fields]):
        args = [shared_bytes(table, arg, folder) for arg in run.get("args", [])]
        out = None
        if "out" in run and console != "C":
            raise TableError("the output on a full floppy is not checked")
        if "out" in run:
            out = shared_bytes(table, run["out"], folder).replace(b"\n", b"\r\n")
        stdin = shared_bytes(table, run.get("stdin", ""), folder)
        keys = run.get("keys")
        if keys is not None and stdin:
            raise TableError("a run takes its keys from the keyboard or from standard input")
        prefix = f"C:\\SQUEEZE.COM {int(run['held'])} " if "held" in run else ""
        runs.append((dos_tail(args), stdin, run.get("status", 0), out, keys, prefix))
    after = {name: shared_bytes(table, text, folder)
             for name, text in fields.get("after", {}).items()}
    after.update(numbered_files(table, fields.get("after_numbered", []), folder))
    return {
        "name": case["name"],
        "files": files,
        "dirs": fields.get("dirs", []),
        "runs": runs,
        "after": after,
        "names": None,
        "whole": True,
        "drive": drive,
        "console": console,
    }


def batch_text(text):
    return text.replace("%", "%%")


def case_folder(work, number, case):
    drive = case["drive"]
    return os.path.join(work, f"C{number}") if drive == "C" else os.path.join(work, drive, f"C{number}")


def prepare(work, program_name, program_path, squeeze, cases):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(os.path.join(work, FULL_DRIVE))
    shutil.copyfile(program_path, os.path.join(work, program_name))
    if squeeze:
        shutil.copyfile(squeeze, os.path.join(work, "SQUEEZE.COM"))
    with open(os.path.join(work, "STATUS.BAT"), "w", newline="") as f:
        f.write(status_batch())
    run = ["@ECHO OFF"]
    if any(case.get("console", "C") == FLOPPY_DRIVE for _, case in cases):
        floppy = os.path.join(work, "FLOPPY.IMG")
        subprocess.run(["mkfs.fat", "-C", floppy, "1440"], stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, "FILL.DAT"), "wb") as f:
            f.write(b"x" * (FLOPPY_ROOM - 1024))
        run.append(f"COPY C:\\FILL.DAT {FLOPPY_DRIVE}:\\ >NUL")
    for number, case in cases:
        folder = case_folder(work, number, case)
        os.makedirs(folder)
        for name in case["dirs"]:
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        for name, content in case["files"].items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        drive = case["drive"]
        if drive != "C":
            run.append(f"{drive}:")
        run.append(f"CD \\C{number}")
        for k, (tail, stdin, _, _, keys, prefix) in enumerate(case["runs"], 1):
            # Redirections first: after an odd quote in the tail the shell would take them as text.
            console = case.get("console", "C")
            command = (f">{console}:\\O{number}_{k}.TXT "
                       f"{prefix}C:\\{program_name} {batch_text(tail)}")
            if keys is None:
                with open(os.path.join(work, f"I{number}_{k}.TXT"), "wb") as f:
                    f.write(stdin)
                command = f"<C:\\I{number}_{k}.TXT " + command
            else:
                with open(os.path.join(work, f"K{number}_{k}.COM"), "wb") as f:
                    f.write(keys_program(keys))
                run.append(f"C:\\K{number}_{k}.COM")
            run.append(command)
            run.append(f"CALL C:\\STATUS.BAT C:\\S{number}_{k}.TXT")
        run.append("CD \\")
        if drive != "C":
            run.append("C:")
    with open(os.path.join(work, "RUN.BAT"), "w", newline="") as f:
        f.write("\r\n".join(run) + "\r\n")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def names_agree(names, wanted):
    # Each wanted name takes one name of the folder, plain names before those with '?'.
    left = list(names)
    for want in sorted(wanted, key=lambda w: "?" in w):
        found = next((n for n in left if fnmatch.fnmatchcase(n, want.replace("[", "[[]"))), None)
        if found is None:
            return False
        left.remove(found)
    return not left


def names_under(folder):
    # Every name under the folder, folders with a '/' after them.
    names = []
    for root, dirs, files in os.walk(folder):
        base = os.path.relpath(root, folder)
        prefix = "" if base == "." else base.replace(os.sep, "/") + "/"
        names += [prefix + d + "/" for d in dirs] + [prefix + f for f in files]
    return names


def with_folders(names):
    whole = set()
    for name in names:
        parts = name.rstrip("/").split("/")
        whole.update("/".join(parts[:k]) + "/" for k in range(1, len(parts)))
        whole.add(name)
    return whole


def check(work, number, case):
    faults = []
    for k, (_, _, want_status, want_out, _, _) in enumerate(case["runs"], 1):
        run = f"run {k}: " if len(case["runs"]) > 1 else ""
        status = read(os.path.join(work, f"S{number}_{k}.TXT"))
        if status is None:
            return faults + [f"{run}did not finish (no status)"]
        status = int(status.strip())
        if status != want_status:
            faults.append(f"{run}status {status}, expected {want_status}")
        out = read(os.path.join(work, f"O{number}_{k}.TXT")) or b""
        if want_out is not None and out != want_out:
            faults.append(f"{run}output {out!r}, expected {want_out!r}")
    folder = case_folder(work, number, case)
    if case["whole"]:
        # Exactly the names made first and those the runs made, every file with its bytes.
        expected = dict(case["files"])
        expected.update(case["after"])
        expected.update({name + "/": None for name in case["dirs"]})
        want = {name.lower() for name in with_folders(expected)}
        got = {name.lower(): name for name in names_under(folder)}
        if set(got) != want:
            faults.append(f"names {sorted(got.values())}, expected {sorted(want)}")
        checked = {name.lower(): content for name, content in expected.items()
                   if content is not None}
        for name, content in checked.items():
            if name in got:
                got_bytes = read(os.path.join(folder, got[name]))
                if got_bytes != content:
                    shown = got_bytes if len(got_bytes) < 200 else f"{len(got_bytes)} other bytes"
                    faults.append(f"{name} holds {shown!r}, expected {content[:200]!r}")
        return faults
    for name, content in case["after"].items():
        got = read(os.path.join(folder, name))
        if got != content:
            shown = got if got is None or len(got) < 200 else f"{len(got)} other bytes"
            faults.append(f"{name} holds {shown!r}, expected {content[:200]!r}")
    if case["names"] is not None:
        names = sorted(os.listdir(folder))
        if not names_agree(names, case["names"]):
            faults.append(f"names {names}, expected {sorted(case['names'])}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dosbox", required=True)
    parser.add_argument("--conf", required=True)
    parser.add_argument("--program", required=True, help="NAME.EXE=host path")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--shared", action="store_true", help="the table every build runs")
    parser.add_argument("--help-from", help="the table whose help screen a --shared table uses")
    parser.add_argument("--squeeze", help="SQUEEZE.COM, for the runs that hold memory")
    parser.add_argument("cases")
    args = parser.parse_args()
    with open(args.cases, encoding="ascii") as f:
        table = json.load(f)
    if args.help_from:
        with open(args.help_from, encoding="ascii") as f:
            table["help"] = json.load(f)["help"]

    # Each case keeps its number in the table, which names its folder and files.
    cases, skipped, unfit = [], [], []
    for number, case in enumerate(table["cases"], 1):
        if not args.shared:
            cases.append((number, own_case(case)))
        elif "dos" in case.get("skip", {}):
            skipped.append((case["name"], case["skip"]["dos"]))
        else:
            try:
                cases.append((number, shared_case(table, case, number)))
            except TableError as fault:
                unfit.append((case["name"], str(fault)))

    program_name, program_path = args.program.split("=", 1)
    work = os.path.abspath(args.work)
    prepare(work, program_name, program_path, args.squeeze, cases)

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    full = os.path.join(work, FULL_DRIVE)
    command = [args.dosbox, "-conf", args.conf, "-c", f"mount c {work} -label {LABEL}",
               "-c", f"mount {FULL_DRIVE.lower()} {full} -freesize 0"]
    floppy = os.path.join(work, "FLOPPY.IMG")
    if os.path.exists(floppy):
        command += ["-c", f"imgmount {FLOPPY_DRIVE.lower()} {floppy} -t floppy"]
    command += ["-c", "c:", "-c", "CALL RUN.BAT", "-c", "exit"]
    try:
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=args.timeout, check=False)
    except subprocess.TimeoutExpired:
        print(f"DOSBox did not end within {args.timeout} s")

    failed = len(unfit)
    for number, case in cases:
        faults = check(work, number, case)
        if faults:
            failed += 1
            print(f"FAIL {case['name']} (C{number}):")
            for fault in faults:
                print(f"    {fault}")
        else:
            print(f"ok   {case['name']}")
    for name, fault in unfit:
        print(f"FAIL {name}: cannot run on DOS: {fault}")
    for name, reason in skipped:
        print(f"skip {name}: {reason}")
    ran = len(cases) + len(unfit)
    print(f"{ran - failed} of {ran} cases passed, {len(skipped)} left out on DOS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
