#!/usr/bin/env python3
"""Runs a table of cases against a DOS program in one DOSBox start, and checks each.

    dosbox_cases.py --dosbox PATH --conf FILE --program NAME.EXE=PATH --work DIR CASES.json

The table is JSON: {"cases": [CASE, ...]}. A case runs the program once, in a folder of its own
on drive C:, with standard input always from a file and standard output into a file:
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
The statuses come out through IF ERRORLEVEL into files, since DOSBox itself always ends with 0.
"""
import argparse
import fnmatch
import json
import os
import shutil
import subprocess
import sys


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


def prepare(work, program_name, program_path, cases):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    shutil.copyfile(program_path, os.path.join(work, program_name))
    with open(os.path.join(work, "STATUS.BAT"), "w", newline="") as f:
        f.write(status_batch())
    run = ["@ECHO OFF"]
    for number, case in enumerate(cases, 1):
        folder = os.path.join(work, f"C{number}")
        os.makedirs(folder)
        for name, text in case.get("files", {}).items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(as_bytes(text))
        many = case.get("many")
        if many:
            for k in range(many["count"]):
                open(os.path.join(folder, f"{many['prefix']}{k:04d}.TXT"), "wb").close()
        with open(os.path.join(work, f"I{number}.TXT"), "wb") as f:
            f.write(as_bytes(case.get("stdin", "")))
        run.append(f"CD \\C{number}")
        run.append(f"\\{program_name} {case['run']} <\\I{number}.TXT >\\O{number}.TXT")
        run.append(f"CALL \\STATUS.BAT \\S{number}.TXT")
    run.append("CD \\")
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


def check(work, number, case):
    faults = []
    status = read(os.path.join(work, f"S{number}.TXT"))
    if status is None:
        return ["did not finish (no status)"]
    status = int(status.strip())
    if status != case.get("status", 0):
        faults.append(f"status {status}, expected {case.get('status', 0)}")
    out = read(os.path.join(work, f"O{number}.TXT")) or b""
    if "out" in case and out != as_bytes(case["out"]):
        faults.append(f"output {out!r}, expected {as_bytes(case['out'])!r}")
    folder = os.path.join(work, f"C{number}")
    for name, text in case.get("after", {}).items():
        got = read(os.path.join(folder, name))
        if got != as_bytes(text):
            shown = got if got is None or len(got) < 200 else f"{len(got)} other bytes"
            faults.append(f"{name} holds {shown!r}, expected {case['after'][name]!r}")
    if "names" in case:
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
    parser.add_argument("cases")
    args = parser.parse_args()
    with open(args.cases, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    program_name, program_path = args.program.split("=", 1)
    work = os.path.abspath(args.work)
    prepare(work, program_name, program_path, cases)

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = [args.dosbox, "-conf", args.conf, "-c", f"mount c {work}", "-c", "c:",
               "-c", "CALL RUN.BAT", "-c", "exit"]
    try:
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=args.timeout, check=False)
    except subprocess.TimeoutExpired:
        print(f"DOSBox did not end within {args.timeout} s")

    failed = 0
    for number, case in enumerate(cases, 1):
        faults = check(work, number, case)
        if faults:
            failed += 1
            print(f"FAIL {case['name']} (C{number}):")
            for fault in faults:
                print(f"    {fault}")
        else:
            print(f"ok   {case['name']}")
    print(f"{len(cases) - failed} of {len(cases)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
