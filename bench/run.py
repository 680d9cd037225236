#!/usr/bin/env python3
"""Speed of quillo against cat, dd, a floor program and the replacing tools on this machine.

Workloads: four corpora built from the text under /usr/share (licence texts, then manual pages),
always the same bytes on the same machine, rewritten by quillo and every peer installed; the
sparse one also through a pipe. Adversarial: inputs and pair tables made to cost a matcher the
most (all 'a' against 15 texts of 32 bytes that share 31, a file of only CR LF, ...). Many files:
small files in one folder and through an @list, against `cp -r`; on every core: a tree of 10,000 in 100
folders, one folder of 10,000, and -b on 10,000, each beside the run one file at a time. Walk: -s over 100,000 subfolders
in one folder and over a chain of 1,000 folders, against find. Shared blocks: ten equal-length
changes in 1 GiB on a loop-mounted xfs that clones files, against dd. Then the peak memory on 1 GiB.
In place: -b against `sed -i.bak` and dos2unix (apt-get install dos2unix; the row is left out
without it) on 10,000 small files and one 1 GiB file.
Every tool of a row runs once per round, in an order rotated from round to round, so that a slow
moment of the machine falls on all of them; the median of its rounds counts. Outputs are checked with cmp, peak memory with /usr/bin/time. The
floor row is bench/floor.c: only what the job needs (512 KiB blocks, the output's room reserved,
the CR removal or translation), built here with the machine's compiler. Prints markdown tables
and writes an SVG chart of each table.

    bench/run.py [--quick] [--size MIB] [--rounds N] [--no-peers] [--only TABLES]
                 [--quillo PATH] [--dir DIR] [--charts DIR]
"""
import argparse
import gzip
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1024 * 1024
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def source_text(limit):
    """Real text found on the machine, in a fixed order, without CR and control bytes."""
    paths = []
    for folder in ["/usr/share/common-licenses", "/usr/share/man/man1", "/usr/share/man/man8",
                   "/usr/share/man/man5", "/usr/share/man/man3"]:
        if os.path.isdir(folder):
            paths += sorted(os.path.join(folder, n) for n in os.listdir(folder))
    chunks, total = [], 0
    keep = bytes(range(32, 127)) + b"\t\n"
    drop = bytes(b for b in range(256) if b not in keep)
    for path in paths:
        if total >= limit or not os.path.isfile(path) or os.path.islink(path):
            continue
        try:
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rb") as f:
                data = f.read().translate(None, drop)
        except (OSError, EOFError):
            continue
        chunks.append(data if data.endswith(b"\n") else data + b"\n")
        total += len(chunks[-1])
    if total == 0:
        sys.exit("bench: no text found under /usr/share")
    return b"".join(chunks)[:limit]


def sparse_word(text):
    """The word (six or more lower-case letters) that stands closest to once per 10 KiB."""
    target = len(text) / 10240
    counts = {}
    for word in re.findall(rb"\b[a-z]{6,}\b", text):
        counts[word] = counts.get(word, 0) + 1
    return min(sorted(counts), key=lambda w: abs(text.count(w) - target))


def overlaps(a, b):
    """True when a stands in b, or an end of a is a start of b."""
    return a in b or any(a[-k:] == b[:k] for k in range(1, min(len(a), len(b))))


def fifteen_words(text):
    """The 15 most frequent words of three or more letters that never overlap one another, so
    that one pass and fifteen passes give the same output."""
    counts = {}
    for word in re.findall(rb"\b[a-z]{3,}\b", text):
        counts[word] = counts.get(word, 0) + 1
    chosen = []
    for word in sorted(counts, key=lambda w: (-counts[w], w)):
        if all(not overlaps(word, c) and not overlaps(c, word) for c in chosen):
            chosen.append(word)
        if len(chosen) == 15:
            return chosen
    sys.exit("bench: too few distinct words in the source text")


def repeat_to(text, size):
    data = (text * (size // len(text) + 1))[:size]
    return data[:data.rfind(b"\n") + 1]


def q(word):
    return shlex.quote(word.decode("latin-1"))


def py(expr):
    """A python3 peer: reads the input whole, applies the expression to d, writes the output."""
    code = "import sys;d=open(sys.argv[1],'rb').read();" + expr + ";open(sys.argv[2],'wb').write(d)"
    return f"{PYTHON} -c {shlex.quote(code)} %IN% %OUT%"


def workloads(text, size):
    """Each workload: name, corpus bytes, quillo's arguments, the floor's job, the peers'
    commands (%IN% and %OUT% filled in later) and a note."""
    word = sparse_word(text)
    new = word.upper() + b"_NEW"
    words = fifteen_words(text)
    alternation = "|".join(w.decode() for w in words)
    w15 = [f"{w.decode()}:{w.upper().decode()}" for w in words]
    sed15 = " ".join(f"-e s/{w.decode()}/{w.upper().decode()}/g" for w in words)
    rep15 = " ".join(f"{w.decode()} {w.upper().decode()}" for w in words)
    py15 = ";".join(f"d=d.replace({w!r},{w.upper()!r})" for w in words)
    base = repeat_to(text, size)
    return [
        ("sparse", base, [f"{word.decode()}:{new.decode()}"], ["copy"], {
            "sed": f"sed s/{q(word)}/{q(new)}/g %IN% > %OUT%",
            "perl": f"perl -pe s/{q(word)}/{q(new)}/g %IN% > %OUT%",
            "python3": py(f"d=d.replace({word!r},{new!r})"),
            "sd": f"sd -s {q(word)} {q(new)} < %IN% > %OUT%",
            "rg": f"rg --no-config -a -N --passthru {q(word)} -r {q(new)} %IN% > %OUT%",
            "replace": f"replace {q(word)} {q(new)} < %IN% > %OUT%",
            "rpl": f"cp %IN% %OUT% && rpl -q {q(word)} {q(new)} %OUT%",
        }, f"{len(base) / max(1, base.count(word)) / 1024:.1f} KiB per match of '{word.decode()}'"),
        ("crlf", base.replace(b"\n", b"\r\n"), ["\\13\\10:\\10"], ["crlf"], {
            "sed": "sed 's/\\r$//' %IN% > %OUT%",
            "perl": "perl -pe 's/\\r\\n/\\n/g' %IN% > %OUT%",
            "python3": py("d=d.replace(b'\\r\\n',b'\\n')"),
            "sd": "sd '\\r\\n' '\\n' < %IN% > %OUT%",
            "dos2unix": "dos2unix -q -n %IN% %OUT%",
            "replace": "replace $(printf '\\r') '' < %IN% > %OUT%",
        }, "CR LF to LF on every line"),
        ("15 words", base, w15, ["copy"], {
            "sed": f"sed {sed15} %IN% > %OUT%",
            "perl": f"perl -pe 's/({alternation})/uc $1/ge' %IN% > %OUT%",
            "python3": py(py15),
            "replace": f"replace {rep15} < %IN% > %OUT%",
        }, " ".join(w.decode() for w in words)),
        ("dense", base, ["e:E"], ["tr", "e", "E"], {
            "tr": "tr e E < %IN% > %OUT%",
            "sed": "sed s/e/E/g %IN% > %OUT%",
            "perl": "perl -pe s/e/E/g %IN% > %OUT%",
            "python3": py("d=d.replace(b'e',b'E')"),
            "sd": "sd -s e E < %IN% > %OUT%",
            "rg": "rg --no-config -a -N --passthru e -r E %IN% > %OUT%",
            "rpl": "cp %IN% %OUT% && rpl -q e E %OUT%",
        }, f"one 'e' per {len(base) / max(1, base.count(b'e')):.0f} bytes"),
    ]


def adversarial(text, size):
    """Rows whose texts and inputs cost a matcher the most, each: name, input, quillo's
    arguments, the floor's job."""
    a = b"a" * size
    share = [f"{'a' * 31}{chr(98 + k)}:x" for k in range(15)]
    chain = [f"{'a' * (17 + k)}b:x" for k in range(15)]
    middle = [f"{'a' * (1 + k)}{chr(98 + k)}{'a' * (30 - k)}:x" for k in range(15)]
    letters = "etaoinshrdlcumw"
    doubled = [f"{c}:{c.upper() * 2}" for c in letters]
    base = repeat_to(text, size)
    return [
        ("all 'a', 15 texts of 32 bytes sharing 31", a, share, ["copy"]),
        ("the same, -i", a, ["-i"] + share, ["copy"]),
        ("the same, -w", a, ["-w"] + share, ["copy"]),
        ("all 'a', a prefix chain of 15 ('a' x 17 to 31, then 'b')", a, chain, ["copy"]),
        ("all 'a', 15 texts with their odd byte in the middle", a, middle, ["copy"]),
        ("all 'a', -w with a lone 32-byte text", a, ["-w", "a" * 32 + ":x"], ["copy"]),
        ("a file of only CR LF", b"\r\n" * (size // 2), ["\\13\\10:\\10"], ["crlf"]),
        ("15 one-byte texts with two-byte replacements", base, doubled, ["map"] + doubled),
    ]


def shell(command, folder):
    result = subprocess.run(command, shell=True, cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    if result.returncode != 0:
        tail = result.stdout.decode("latin-1")[-2000:]
        sys.exit(f"bench: '{command}' failed with status {result.returncode}:\n{tail}")


def peak_kib(folder, command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def rounds(folder, tools, count):
    """Times each tool (name, command, prepare) once per round, in an order rotated each round;
    gives each tool's median seconds."""
    seconds = {name: [] for name, _, _ in tools}
    for r in range(count):
        turn = tools[r % len(tools):] + tools[:r % len(tools)]
        for name, command, prepare in turn:
            shell(prepare, folder)
            start = time.perf_counter()
            shell(command, folder)
            seconds[name].append(time.perf_counter() - start)
    return {name: statistics.median(times) for name, times in seconds.items()}


def memory(kib):
    return f"{kib / 1024:.1f} MiB" if kib >= 1024 else f"{kib} KiB"


def quillo_command(binary, args, input_name):
    return " ".join(shlex.quote(word) for word in [binary, *args, input_name])


def floor_command(floor, job, inp, out):
    words = [floor, job[0]] + job[1:3] if job[0] == "tr" else [floor, job[0]]
    rest = job[1:] if job[0] == "map" else []
    return " ".join(shlex.quote(w) for w in words + [inp, out] + rest)


def time_row(args, folder, data, pairs, job, peers):
    """One input against its tools: the rows of a table (tool, seconds, KiB, same output)."""
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(data)
    tools = [("cat", "cat in.txt > out.txt", "out.txt"),
             ("quillo", quillo_command(args.quillo, pairs, "in.txt"), "in.tx0"),
             ("floor", floor_command(args.floor, job, "in.txt", "out.txt"), "out.txt")]
    for tool, command in peers.items():
        if not args.no_peers and shutil.which(tool):
            tools.append((tool, command.replace("%IN%", "in.txt").replace("%OUT%", "out.txt"),
                          "out.txt"))
    tools.append(("dd bs=1M", "dd if=in.txt of=out.txt bs=1M status=none", "out.txt"))
    # One checked run of each, which also warms the page cache.
    kib, same = {}, {}
    expected = os.path.join(folder, "expected.txt")
    for tool, command, output in tools:
        kib[tool] = peak_kib(folder, f"rm -f {output}; {command}")
        produced = os.path.join(folder, output)
        if tool == "quillo":
            # No output when nothing changed: the output is then the input.
            if os.path.exists(produced):
                os.replace(produced, expected)
            else:
                shutil.copyfile(os.path.join(folder, "in.txt"), expected)
            same[tool] = "yes"
        elif tool in ("cat", "dd bs=1M", "floor"):
            same[tool] = "-"  # copies, or the floor's job, which may be a copy
        else:
            same[tool] = "yes" if subprocess.run(["cmp", "-s", expected, produced]
                                                 ).returncode == 0 else "NO"
    timed = [(tool, command, f"rm -f {output} out.txt") for tool, command, output in tools]
    seconds = rounds(folder, timed, args.rounds)
    for leftover in ["expected.txt", "in.tx0", "out.txt", "in.txt"]:
        if os.path.exists(os.path.join(folder, leftover)):
            os.remove(os.path.join(folder, leftover))
    return [(tool, seconds[tool], kib[tool], same[tool]) for tool, _, _ in tools]


def workload_tables(args, folder, text, charts):
    good = True
    for name, data, pairs, job, peers, note in workloads(text, args.size * MIB):
        print(f"\n**{name}**: {len(data) / MIB:.0f} MiB, {note}\n", flush=True)
        rows = time_row(args, folder, data, pairs, job, peers)
        times = {tool: s for tool, s, _, _ in rows}
        print("| tool | median s | MB/s | to cat | to dd | to floor | peak memory | same output |")
        print("|---|---:|---:|---:|---:|---:|---:|---|")
        for tool, s, kib, same in rows:
            print(f"| {tool} | {s:.3f} | {len(data) / s / 1e6:.0f} | {s / times['cat']:.2f} | "
                  f"{s / times['dd bs=1M']:.2f} | {s / times['floor']:.2f} | {memory(kib)} | "
                  f"{same} |", flush=True)
        good = good and all(same != "NO" for *_, same in rows)
        chart(charts, name, f"{name}: MB/s, {len(data) / MIB:.0f} MiB",
              [(tool, len(data) / s / 1e6) for tool, s, _, _ in rows], ("quillo", "floor"))
    return good


def adversarial_table(args, folder, text, charts):
    size = max(1, args.size // 4) * MIB
    print(f"\n**adversarial**: {size / MIB:.0f} MiB each, quillo against the floor and dd\n")
    print("| input and pairs | quillo MB/s | floor MB/s | dd MB/s | quillo to dd | peak memory |")
    print("|---|---:|---:|---:|---:|---:|")
    bars = []
    for name, data, pairs, job in adversarial(text, size):
        rows = {tool: (s, kib) for tool, s, kib, _ in time_row(args, folder, data, pairs, job, {})}
        mbs = {tool: len(data) / s / 1e6 for tool, (s, _) in rows.items()}
        print(f"| {name} | {mbs['quillo']:.0f} | {mbs['floor']:.0f} | {mbs['dd bs=1M']:.0f} | "
              f"{rows['quillo'][0] / rows['dd bs=1M'][0]:.2f} | {memory(rows['quillo'][1])} |",
              flush=True)
        bars.append((name, mbs["quillo"]))
    chart(charts, "adversarial", f"adversarial inputs: quillo MB/s, {size / MIB:.0f} MiB each",
          bars)


def pipe_table(args, folder, text, charts):
    """quillo as a filter ('-', standard input to standard output) against sed on a pipe, the
    sparse workload's pair; `cat | cat` is the floor."""
    data = repeat_to(text, args.size * MIB)
    word = sparse_word(text)
    new = word.upper() + b"_NEW"
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(data)
    print(f"\n**pipe**: {len(data) / MIB:.0f} MiB through a pipe, '{word.decode()}' replaced\n",
          flush=True)
    pair = shlex.quote(f"{word.decode()}:{new.decode()}")
    tools = [("cat into cat", "cat in.txt | cat > out.txt"),
             ("cat into quillo -", f"cat in.txt | {shlex.quote(args.quillo)} {pair} - > out.txt")]
    if not args.no_peers and shutil.which("sed"):
        tools.append(("cat into sed", f"cat in.txt | sed s/{q(word)}/{q(new)}/g > out.txt"))
    reference = os.path.join(folder, "expected.txt")
    kib, same = {}, {}
    for tool, command in tools:
        kib[tool] = peak_kib(folder, f"rm -f out.txt; {command}")
        same[tool] = "-"
        if tool == "cat into quillo -":
            os.replace(os.path.join(folder, "out.txt"), reference)
            same[tool] = "yes"
        elif tool != "cat into cat":
            same[tool] = "yes" if subprocess.run(
                ["cmp", "-s", reference, os.path.join(folder, "out.txt")]).returncode == 0 else "NO"
    seconds = rounds(folder, [(tool, command, "rm -f out.txt") for tool, command in tools],
                     args.rounds)
    print("| tool | median s | MB/s | to cat | peak memory | same output |")
    print("|---|---:|---:|---:|---:|---|")
    for tool, _ in tools:
        print(f"| {tool} | {seconds[tool]:.3f} | {len(data) / seconds[tool] / 1e6:.0f} | "
              f"{seconds[tool] / seconds['cat into cat']:.2f} | {memory(kib[tool])} | "
              f"{same[tool]} |", flush=True)
    for leftover in ["in.txt", "out.txt", "expected.txt"]:
        if os.path.exists(os.path.join(folder, leftover)):
            os.remove(os.path.join(folder, leftover))
    chart(charts, "pipe", f"pipe: MB/s, {len(data) / MIB:.0f} MiB",
          [(tool, len(data) / seconds[tool] / 1e6) for tool, _ in tools], ("cat into quillo -",))
    return all(v != "NO" for v in same.values())


def big_input_memory(args, folder, text):
    """Peak resident memory of quillo on a 1 GiB input, written piece by piece."""
    inp = os.path.join(folder, "big.txt")
    piece = repeat_to(text, 64 * MIB)
    with open(inp, "wb") as f:
        for _ in range(16):
            f.write(piece)
    kib = peak_kib(folder, "rm -f big.tx0; " + quillo_command(args.quillo, ["e:E"], "big.txt"))
    size = os.path.getsize(inp)
    for name in ["big.txt", "big.tx0"]:
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    print(f"\nquillo peak memory, 'e:E' on a {size / MIB:.0f} MiB input: {memory(kib)}")


def make_files(folder, folders, per_folder, size):
    for d in range(folders):
        path = os.path.join(folder, f"d{d:03d}")
        os.makedirs(path)
        for i in range(per_folder):
            with open(os.path.join(path, f"f{i:05d}.txt"), "wb") as f:
                f.write((b"the file %d\n" % i).ljust(size - 1, b"x") + b"\n")


def files_table(args, folder, charts):
    quick = args.quick
    cases = [("a pattern", 1, 2000 if quick else 10000, 4096, False),
             ("an @list of them in their folders", 10 if quick else 100, 100 if quick else 1000,
              200, True)]
    print("\n**many files**: every file rewritten (`file:FILE`), against `cp -r`\n")
    print("| files | quillo s | cp -r s | quillo to cp |")
    print("|---|---:|---:|---:|")
    bars = []
    for name, folders, per_folder, size, listed in cases:
        tree = os.path.join(folder, "tree")
        make_files(tree, folders, per_folder, size)
        if listed:
            with open(os.path.join(tree, "files.lst"), "w") as f:
                for d in range(folders):
                    for i in range(per_folder):
                        f.write(f"d{d:03d}/f{i:05d}.txt\n")
            run = quillo_command(args.quillo, ["file:FILE"], "@files.lst")
        else:
            run = quillo_command(args.quillo, ["file:FILE"], "d000/*.txt")
        clean = "find . -name '*.tx0' -delete; rm -rf ../copy; mkdir ../copy"
        tools = [("quillo", run, clean),
                 ("cp -r", "cp -r " + " ".join(f"d{d:03d}" for d in range(folders)) + " ../copy",
                  clean)]
        shell(tools[1][2] + "; " + tools[1][1], tree)  # warms the cache
        seconds = rounds(tree, tools, args.rounds)
        count = folders * per_folder
        label = f"{count:,} files of {size} B in {folders} folder{'s' if folders > 1 else ''}, {name}"
        print(f"| {label} | {seconds['quillo']:.3f} | {seconds['cp -r']:.3f} | "
              f"{seconds['quillo'] / seconds['cp -r']:.2f} |", flush=True)
        bars.append((label, seconds["quillo"] / seconds["cp -r"]))
        shutil.rmtree(tree)
        shutil.rmtree(os.path.join(folder, "copy"), ignore_errors=True)
    chart(charts, "many-files", "many files: quillo's time over cp -r's (1 = as fast)", bars)


def cores_table(args, folder, charts):
    """Many small files on every core against the same run one file at a time (QUILLO_JOBS=1)
    and the peer, side by side in one run: a tree of 10,000 files of 4 KiB in 100 folders (-s)
    and one folder of 10,000 against `cp -r`, and -b on 10,000 against `sed -i.bak`. Each round
    rewrites a fresh copy, made and flushed before it is timed."""
    count = 1000 if args.quick else 10000
    print("\n**on every core**: many files of 4 KiB, each rewritten, on every core and one file at a "
          f"time (QUILLO_JOBS=1), {os.cpu_count()} CPUs\n")
    print("| files | tool | median s | to the peer |")
    print("|---|---|---:|---:|")
    q = shlex.quote(args.quillo)
    prepare = "rm -rf tree copy && cp -r pristine tree && sync"
    cases = [
        (f"{count:,} files in {count // 100} folders", count // 100, "-s file:FILE '*.txt'",
         "cp -r", "cp -r tree copy"),
        (f"{count:,} files in one folder", 1, "file:FILE '*.txt'", "cp -r", "cp -r tree copy"),
        (f"-b on {count:,} files in one folder", 1, "-b file:FILE '*.txt'", "sed -i.bak",
         "cd tree && sed -i.bak s/file/FILE/ *.txt")]
    bars = []
    for label, folders, switches, peer, peer_command in cases:
        pristine = os.path.join(folder, "pristine")
        make_files(pristine, folders, count // folders, 4096)
        inside = "d000" if folders == 1 else "."
        tools = [("quillo", f"cd tree/{inside} && {q} {switches} > /dev/null", prepare),
                 ("quillo, QUILLO_JOBS=1",
                  f"cd tree/{inside} && QUILLO_JOBS=1 {q} {switches} > /dev/null", prepare),
                 (peer, peer_command.replace("cd tree", f"cd tree/{inside}"), prepare)]
        seconds = rounds(folder, tools, args.rounds)
        for tool, _, _ in tools:
            print(f"| {label} | {tool} | {seconds[tool]:.3f} | "
                  f"{seconds[tool] / seconds[peer]:.2f} |", flush=True)
            bars.append((f"{label}: {tool}", seconds[tool] / seconds[peer]))
        shutil.rmtree(pristine)
        for name in ["tree", "copy"]:
            shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    chart(charts, "cores", "on every core: seconds over the peer's (1 = as fast)", bars,
          tuple(label for label, _ in bars if label.endswith(": quillo")))


def in_place_table(args, folder, charts):
    """-b against `sed -i.bak` and dos2unix, side by side in one run on the same trees: 10,000
    files of 4 KiB in one folder with a word replaced, the same files with CR LF line ends made
    LF, and one 1 GiB file. Each round rewrites a fresh copy of the tree, made and flushed to the
    disk before it is timed (the copy is not timed). -b flushes every new content to the disk
    before it takes the input's name; sed -i and dos2unix do not flush. dos2unix keeps no backup.
    On Linux the folder should be on ext4, as a user's files are (--dir)."""
    count = 1000 if args.quick else 10000
    big = (64 if args.quick else 1024) * MIB
    print("\n**in place**: `-b` against `sed -i.bak` and dos2unix on a fresh copy each round\n")
    print("| input | tool | median s | to sed -i.bak |")
    print("|---|---|---:|---:|")
    line = b"the file holds this line of text, with a word or two in it\n"
    cases = [("words", line, "file:FILE", "sed -i.bak s/file/FILE/ {files}", None),
             ("crlf", line.replace(b"\n", b"\r\n"), "\\13\\10:\\10",
              "sed -i.bak 's/\\r$//' {files}", "dos2unix -q {files}")]
    bars = []
    for name, text, pair, sed, dos2unix in cases:
        pristine = os.path.join(folder, "pristine")
        os.makedirs(pristine)
        body = (text * (4096 // len(text) + 1))[:4096]
        for i in range(count):
            with open(os.path.join(pristine, f"f{i:05d}.txt"), "wb") as f:
                f.write(body)
        label = f"{count:,} files of 4 KiB, {'CR LF to LF' if name == 'crlf' else 'a word'}"
        bars += run_in_place(args, folder, label, pair, "'*.txt'", "*.txt", sed, dos2unix)
        shutil.rmtree(pristine)
    pristine = os.path.join(folder, "pristine")
    os.makedirs(pristine)
    piece = (line * (MIB // len(line) + 1))[:MIB]
    with open(os.path.join(pristine, "big.txt"), "wb") as f:
        for _ in range(big // MIB):
            f.write(piece)
    bars += run_in_place(args, folder, f"one file of {big // MIB:,} MiB, a word", "file:FILE",
                         "big.txt", "big.txt", "sed -i.bak s/file/FILE/ {files}", None)
    shutil.rmtree(pristine)
    chart(charts, "in-place", "in place: seconds, less is faster", bars,
          tuple(label for label, _ in bars if label.endswith("quillo -b")))


def run_in_place(args, folder, label, pair, quillo_files, files, sed, dos2unix):
    """One input of the in-place table: each tool on a fresh copy of `pristine`, its rows printed;
    gives the chart's bars."""
    prepare = "rm -rf tree && cp -r pristine tree && sync"
    tools = [("quillo -b", f"cd tree && {shlex.quote(args.quillo)} -b {shlex.quote(pair)} "
                           f"{quillo_files} > /dev/null", prepare)]
    if not args.no_peers:
        tools.append(("sed -i.bak", "cd tree && " + sed.format(files=files), prepare))
        if dos2unix and shutil.which("dos2unix"):
            tools.append(("dos2unix", "cd tree && " + dos2unix.format(files=files), prepare))
    seconds = rounds(folder, tools, args.rounds)
    shutil.rmtree(os.path.join(folder, "tree"), ignore_errors=True)
    sed_s = seconds.get("sed -i.bak")
    bars = []
    for tool, _, _ in tools:
        ratio = f"{seconds[tool] / sed_s:.2f}" if sed_s else "-"
        print(f"| {label} | {tool} | {seconds[tool]:.3f} | {ratio} |", flush=True)
        bars.append((f"{label}: {tool}", seconds[tool]))
    return bars


def make_walk_tree(tree, wide, deep):
    """`wide` subfolders in one folder, a file in every thousandth, or one chain of `deep`
    folders with a file at its bottom."""
    os.makedirs(tree)
    for d in range(wide):
        path = os.path.join(tree, f"d{d:06d}")
        os.mkdir(path)
        if d % 1000 == 0:
            with open(os.path.join(path, "f.txt"), "wb") as f:
                f.write(b"the file\n")
    path = tree
    for _ in range(deep):
        path = os.path.join(path, "d")
        os.mkdir(path)
    if deep:
        with open(os.path.join(path, "f.txt"), "wb") as f:
            f.write(b"the file\n")


def walk_table(args, folder):
    """The walk of -s over a wide and a deep tree (a dry run: nothing made), against find."""
    cases = [("subfolders in one folder", 10000 if args.quick else 100000, 0),
             ("folders deep", 0, 1000)]
    print("\n**walk**: `quillo -s -n file:FILE '*.txt'` over a tree, against `find . -name '*.txt'`\n")
    print("| tree | quillo s | find s | quillo to find | quillo peak |")
    print("|---|---:|---:|---:|---:|")
    for name, wide, deep in cases:
        tree = os.path.join(folder, "walk")
        make_walk_tree(tree, wide, deep)
        run = quillo_command(args.quillo, ["-s", "-n", "file:FILE"], "*.txt") + " > /dev/null"
        tools = [("quillo", run, "true"), ("find", "find . -name '*.txt' > /dev/null", "true")]
        shell(run, tree)  # warms the cache
        seconds = rounds(tree, tools, args.rounds)
        kib = peak_kib(tree, run)
        label = f"{wide or deep:,} {name}"
        print(f"| {label} | {seconds['quillo']:.3f} | {seconds['find']:.3f} | "
              f"{seconds['quillo'] / seconds['find']:.2f} | {memory(kib)} |", flush=True)
        shell("rm -rf walk", folder)  # deeper than shutil.rmtree recurses


def shared_table(args, folder, text, charts):
    """Ten equal-length changes in a 1 GiB file on an xfs that clones files (a sparse image on a
    loop device, made here), against dd of the same file there; skipped, with the reason, where
    the image cannot be made or mounted (not root, no mkfs.xfs, no loop device). The input read
    alone, into /dev/null, is the floor of any scan of it."""
    image, mount = os.path.join(folder, "xfs.img"), os.path.join(folder, "xfs")
    os.makedirs(mount)
    made = subprocess.run(f"truncate -s 6G {image} && mkfs.xfs -q -m reflink=1 {image} && "
                          f"mount -o loop {image} {mount}", shell=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        print(f"\n**shared blocks**: skipped, no xfs could be mounted on a loop device: "
              f"{made.stdout.strip() or 'status ' + str(made.returncode)}")
        return True
    try:
        piece = bytearray(repeat_to(text, 64 * MIB))
        marker, new = b"VERSION=1.0", b"VERSION=2.0"
        with open(os.path.join(mount, "big.txt"), "wb") as f, \
                open(os.path.join(mount, "expected.txt"), "wb") as e:
            for i in range(16):
                chunk = bytearray(piece)
                # Ten markers, about 100 MiB apart.
                changed = [k for k in range(10) if k * 16 // 10 == i]
                for k in changed:
                    at = (k * 103 * MIB) % (64 * MIB)
                    chunk[at:at + len(marker)] = marker
                f.write(chunk)
                e.write(bytes(chunk).replace(marker, new))
        size = os.path.getsize(os.path.join(mount, "big.txt"))
        run = quillo_command(args.quillo, ["VERSION=1.0:VERSION=2.0"], "big.txt")
        shell(f"rm -f big.tx0; {run} >/dev/null && cmp big.tx0 expected.txt", mount)
        same = "yes"
        # Reading the input alone, which any scan of it pays.
        tools = [("quillo", run + " >/dev/null", "rm -f big.tx0"),
                 ("cat > /dev/null", "cat big.txt > /dev/null", "true"),
                 ("dd bs=1M", "dd if=big.txt of=out.txt bs=1M status=none", "rm -f out.txt")]
        seconds = rounds(mount, tools, args.rounds)
        print(f"\n**shared blocks**: 10 equal-length changes ('{marker.decode()}') in a "
              f"{size / MIB:.0f} MiB file on a loop-mounted xfs with reflink\n")
        print("| tool | median s | to dd | same output |")
        print("|---|---:|---:|---|")
        for tool, _, _ in tools:
            print(f"| {tool} | {seconds[tool]:.3f} | {seconds[tool] / seconds['dd bs=1M']:.3f} | "
                  f"{same if tool == 'quillo' else '-'} |", flush=True)
        chart(charts, "shared-blocks", "shared blocks: seconds, 10 changes in 1 GiB on xfs",
              [(tool, seconds[tool]) for tool, _, _ in tools], ("quillo",))
    finally:
        subprocess.run(["umount", mount])
        os.remove(image)
    return True


def chart(folder, name, title, bars, marked=None):
    """A horizontal bar chart of the values, one bar a row, as an SVG file in the folder; the
    bars of the labels `marked` (every bar when None) in colour, the others grey."""
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    label_width, bar_width, row = 330, 360, 24
    top = max(value for _, value in bars) or 1
    height = 40 + row * len(bars)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{label_width + bar_width + 80}" '
             f'height="{height}" font-family="sans-serif" font-size="12">',
             f'<text x="8" y="20" font-weight="bold">{escape(title)}</text>']
    for i, (label, value) in enumerate(bars):
        y = 32 + i * row
        width = max(1, round(bar_width * value / top))
        colour = "#2a6fb0" if marked is None or label in marked else "#999"
        parts += [f'<text x="{label_width - 6}" y="{y + 15}" text-anchor="end">'
                  f'{escape(label)}</text>',
                  f'<rect x="{label_width}" y="{y + 3}" width="{width}" height="{row - 8}" '
                  f'fill="{colour}"/>',
                  f'<text x="{label_width + width + 4}" y="{y + 15}">{value:,.2f}</text>'
                  if value < 10 else
                  f'<text x="{label_width + width + 4}" y="{y + 15}">{value:,.0f}</text>']
    parts.append("</svg>\n")
    path = os.path.join(folder, re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-") + ".svg")
    with open(path, "w") as f:
        f.write("\n".join(parts))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def build_floor(folder):
    floor = os.path.join(folder, "floor")
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler:
        sys.exit("bench: no C compiler for bench/floor.c")
    subprocess.run([compiler, "-O3", "-march=native", "-o", floor,
                    os.path.join(ROOT, "bench", "floor.c")], check=True)
    return floor


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="12 MiB corpora, a few minutes")
    parser.add_argument("--size", type=int, help="corpus size in MiB (default 256)")
    parser.add_argument("--rounds", "--runs", type=int, help="timed rounds (default 11, quick 3)")
    parser.add_argument("--no-peers", action="store_true", help="time only quillo and the floors")
    parser.add_argument("--only",
                        default="workloads,pipe,adversarial,files,cores,walk,shared,memory,"
                                "inplace",
                        help="tables to make, of workloads, pipe, adversarial, files, cores, "
                             "walk, shared, memory, inplace")
    parser.add_argument("--quillo", default=os.path.join(ROOT, "build/release/quillo"))
    parser.add_argument("--dir", help="folder for the corpora (default: a new temporary one)")
    parser.add_argument("--charts", default=os.path.join(ROOT, "bench", "charts"),
                        help="folder for the SVG charts ('' for none)")
    args = parser.parse_args()
    args.size = args.size or (12 if args.quick else 256)
    args.rounds = args.rounds or (3 if args.quick else 11)
    args.quillo = os.path.abspath(args.quillo)
    for need in ["cmp", "dd", "cp", "/usr/bin/time", args.quillo]:
        if not shutil.which(need):
            sys.exit(f"bench: {need} not found (apt-get install time; build quillo)")
    only = set(args.only.split(","))
    text = source_text(8 * MIB)
    folder = tempfile.mkdtemp(prefix="quillo-bench-", dir=args.dir)
    good = True
    try:
        args.floor = build_floor(folder)
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                    if l.startswith("model name")), "unknown CPU")
        print(f"{cpu}, {os.cpu_count()} CPUs; corpora in {folder}; {args.rounds} rounds")
        if "workloads" in only:
            good = workload_tables(args, folder, text, args.charts)
        if "pipe" in only:
            good = pipe_table(args, folder, text, args.charts) and good
        if "adversarial" in only:
            adversarial_table(args, folder, text, args.charts)
        if "files" in only:
            files_table(args, folder, args.charts)
        if "cores" in only:
            cores_table(args, folder, args.charts)
        if "walk" in only:
            walk_table(args, folder)
        if "shared" in only:
            good = shared_table(args, folder, text, args.charts) and good
        if "memory" in only:
            big_input_memory(args, folder, text)
        if "inplace" in only:
            in_place_table(args, folder, args.charts)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not good:
        sys.exit("bench: some tool gave a different output (see 'same output')")


if __name__ == "__main__":
    main()
