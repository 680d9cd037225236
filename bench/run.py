#!/usr/bin/env python3
"""Speed of quillo against cat and the replacing tools installed on this machine.

Builds four corpora from the text under /usr/share (licence texts, then manual pages), always
the same bytes for the same machine, in a temporary folder; times every tool with hyperfine on
each workload, checks with cmp that all outputs are equal, measures peak memory with
/usr/bin/time, and prints one table. Tools that are not installed are skipped. The floor row of
every table is `dd bs=1M`, a plain copy in user space with large blocks.

    bench/run.py [--quick] [--size MIB] [--runs N] [--no-peers] [--quillo PATH] [--dir DIR]
"""
import argparse
import gzip
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1024 * 1024
GIB_PIECES = 16  # of 64 MiB each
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
    """Each workload: corpus bytes, quillo's pairs, and the peers' commands (%IN% and %OUT% filled
    in later); a peer whose program is missing is left out."""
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
        ("sparse", base, [f"{word.decode()}:{new.decode()}"], {
            "sed": f"sed s/{q(word)}/{q(new)}/g %IN% > %OUT%",
            "perl": f"perl -pe s/{q(word)}/{q(new)}/g %IN% > %OUT%",
            "python3": py(f"d=d.replace({word!r},{new!r})"),
            "sd": f"sd -s {q(word)} {q(new)} < %IN% > %OUT%",
            "rg": f"rg --no-config -a -N --passthru {q(word)} -r {q(new)} %IN% > %OUT%",
            "replace": f"replace {q(word)} {q(new)} < %IN% > %OUT%",
            "rpl": f"cp %IN% %OUT% && rpl -q {q(word)} {q(new)} %OUT%",
        }, f"{len(base) / max(1, base.count(word)) / 1024:.1f} KiB per match of '{word.decode()}'"),
        ("crlf", base.replace(b"\n", b"\r\n"), ["\\13\\10:\\10"], {
            "sed": "sed 's/\\r$//' %IN% > %OUT%",
            "perl": "perl -pe 's/\\r\\n/\\n/g' %IN% > %OUT%",
            "python3": py("d=d.replace(b'\\r\\n',b'\\n')"),
            "sd": "sd '\\r\\n' '\\n' < %IN% > %OUT%",
            "dos2unix": "dos2unix -q -n %IN% %OUT%",
            "replace": "replace $(printf '\\r') '' < %IN% > %OUT%",
        }, "CR LF to LF on every line"),
        ("15 words", base, w15, {
            "sed": f"sed {sed15} %IN% > %OUT%",
            "perl": f"perl -pe 's/({alternation})/uc $1/ge' %IN% > %OUT%",
            "python3": py(py15),
            "replace": f"replace {rep15} < %IN% > %OUT%",
        }, " ".join(w.decode() for w in words)),
        ("dense", base, ["e:E"], {
            "tr": "tr e E < %IN% > %OUT%",
            "sed": "sed s/e/E/g %IN% > %OUT%",
            "perl": "perl -pe s/e/E/g %IN% > %OUT%",
            "python3": py("d=d.replace(b'e',b'E')"),
            "sd": "sd -s e E < %IN% > %OUT%",
            "rg": "rg --no-config -a -N --passthru e -r E %IN% > %OUT%",
            "rpl": "cp %IN% %OUT% && rpl -q e E %OUT%",
        }, f"one 'e' per {len(base) / max(1, base.count(b'e')):.0f} bytes"),
    ]


def hyperfine(folder, name, command, prepare, runs, warmup):
    out = os.path.join(folder, "timing.json")
    subprocess.run(["hyperfine", "--shell=sh", "--style", "none",
                    "--runs", str(runs), "--warmup", str(warmup), "--prepare", prepare,
                    "--export-json", out, "-n", name, command],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)["results"][0]["median"]


def peak_kib(folder, command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def memory(kib):
    return f"{kib / 1024:.1f} MiB" if kib >= 1024 else f"{kib} KiB"


def quillo_command(binary, pairs, input_name):
    return " ".join([shlex.quote(binary)] + [shlex.quote(p) for p in pairs] + [input_name])


def run_workload(args, folder, name, data, pairs, peers, note):
    inp = os.path.join(folder, "in.txt")
    with open(inp, "wb") as f:
        f.write(data)
    size = len(data)
    print(f"\n## {name}: {size / MIB:.0f} MiB, {note}", flush=True)
    tools = [("cat", "cat in.txt > out.txt", "out.txt"),
             ("quillo", quillo_command(args.quillo, pairs, "in.txt"), "in.tx0")]
    for tool, command in peers.items():
        if not args.no_peers and shutil.which(tool):
            tools.append((tool, command.replace("%IN%", "in.txt").replace("%OUT%", "out.txt"),
                          "out.txt"))
    tools.append(("dd bs=1M", "dd if=in.txt of=out.txt bs=1M status=none", "out.txt"))
    reference = os.path.join(folder, "expected.txt")
    rows, times = [], {}
    for tool, command, output in tools:
        prepare = f"rm -f {output}"
        kib = peak_kib(folder, f"{prepare}; {command}")  # also warms the page cache
        seconds = hyperfine(folder, tool, command, prepare, args.runs, args.warmup)
        times[tool] = seconds
        same = "-"
        if tool in ("cat", "dd bs=1M"):
            pass  # copies, the speed floor
        elif tool == "quillo":
            os.replace(os.path.join(folder, output), reference)
            same = "yes"
        else:
            same = "yes" if subprocess.run(["cmp", "-s", reference, os.path.join(folder, output)]
                                           ).returncode == 0 else "NO"
        rows.append((tool, seconds, kib, same))
        for leftover in [output, "out.txt"]:
            if os.path.exists(os.path.join(folder, leftover)):
                os.remove(os.path.join(folder, leftover))
    print("\n| tool | median s | MB/s | ratio to cat | ratio to dd | peak memory | same output |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for tool, seconds, kib, same in rows:
        print(f"| {tool} | {seconds:.3f} | {size / seconds / 1e6:.0f} | "
              f"{seconds / times['cat']:.2f} | {seconds / times['dd bs=1M']:.2f} | "
              f"{memory(kib)} | {same} |", flush=True)
    os.remove(reference)
    return all(same != "NO" for *_, same in rows)


def pipe_workload(args, folder, text):
    """quillo as a filter ('-', standard input to standard output) against sed on a pipe, the
    sparse workload's pair; `cat | cat` is the floor."""
    data = repeat_to(text, args.size * MIB)
    word = sparse_word(text)
    new = word.upper() + b"_NEW"
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(data)
    print(f"\n## pipe: {len(data) / MIB:.0f} MiB through a pipe, '{word.decode()}' replaced",
          flush=True)
    pair = shlex.quote(f"{word.decode()}:{new.decode()}")
    tools = [("cat into cat", "cat in.txt | cat > out.txt"),
             ("cat into quillo -", f"cat in.txt | {shlex.quote(args.quillo)} {pair} - > out.txt")]
    if not args.no_peers and shutil.which("sed"):
        tools.append(("cat into sed", f"cat in.txt | sed s/{q(word)}/{q(new)}/g > out.txt"))
    reference = os.path.join(folder, "expected.txt")
    rows, times, good = [], {}, True
    for tool, command in tools:
        kib = peak_kib(folder, f"rm -f out.txt; {command}")
        seconds = hyperfine(folder, tool, command, "rm -f out.txt", args.runs, args.warmup)
        times[tool] = seconds
        same = "-"
        if tool == "cat into quillo -":
            os.replace(os.path.join(folder, "out.txt"), reference)
            same = "yes"
        elif tool != "cat into cat":
            same = "yes" if subprocess.run(["cmp", "-s", reference, os.path.join(folder, "out.txt")]
                                           ).returncode == 0 else "NO"
        good = good and same != "NO"
        rows.append((tool, seconds, kib, same))
    print("\n| tool | median s | MB/s | ratio to cat | peak memory | same output |")
    print("|---|---:|---:|---:|---:|---|")
    for tool, seconds, kib, same in rows:
        print(f"| {tool} | {seconds:.3f} | {len(data) / seconds / 1e6:.0f} | "
              f"{seconds / times['cat into cat']:.2f} | {memory(kib)} | {same} |", flush=True)
    for leftover in ["in.txt", "out.txt", "expected.txt"]:
        if os.path.exists(os.path.join(folder, leftover)):
            os.remove(os.path.join(folder, leftover))
    return good


def big_input_memory(args, folder, text):
    """Peak resident memory of quillo on a 1 GiB input, written piece by piece."""
    inp = os.path.join(folder, "big.txt")
    piece = repeat_to(text, 64 * MIB)
    with open(inp, "wb") as f:
        for _ in range(GIB_PIECES):
            f.write(piece)
    kib = peak_kib(folder, "rm -f big.tx0; " + quillo_command(args.quillo, ["e:E"], "big.txt"))
    size = os.path.getsize(inp)
    for name in ["big.txt", "big.tx0"]:
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    print(f"\nquillo peak memory, 'e:E' on a {size / MIB:.0f} MiB input: {memory(kib)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="12 MiB corpora, within a minute")
    parser.add_argument("--size", type=int, help="corpus size in MiB (default 256)")
    parser.add_argument("--runs", type=int, help="timed runs per tool (default 5, quick 2)")
    parser.add_argument("--no-peers", action="store_true", help="time only cat, quillo and dd")
    parser.add_argument("--warmup", type=int, default=0, help="untimed runs before timing")
    parser.add_argument("--quillo", default=os.path.join(ROOT, "build/release/quillo"))
    parser.add_argument("--dir", help="folder for the corpora (default: a new temporary one)")
    args = parser.parse_args()
    args.size = args.size or (12 if args.quick else 256)
    args.runs = args.runs or (2 if args.quick else 5)
    args.quillo = os.path.abspath(args.quillo)
    for need in ["hyperfine", "cmp", "dd", "/usr/bin/time", args.quillo]:
        if not shutil.which(need):
            sys.exit(f"bench: {need} not found (apt-get install hyperfine time; build quillo)")
    text = source_text(8 * MIB)
    folder = tempfile.mkdtemp(prefix="quillo-bench-", dir=args.dir)
    try:
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                    if l.startswith("model name")), "unknown CPU")
        print(f"{cpu}, {os.cpu_count()} CPUs; corpora in {folder}")
        good = True
        for workload in workloads(text, args.size * MIB):
            good = run_workload(args, folder, *workload) and good
        good = pipe_workload(args, folder, text) and good
        big_input_memory(args, folder, text)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not good:
        sys.exit("bench: some tool gave a different output (see 'same output')")


if __name__ == "__main__":
    main()
