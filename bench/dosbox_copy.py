#!/usr/bin/env python3
"""Times a DOS program's rewrite of a 1 MiB file in DOSBox against DOS's own COPY of it.

    dosbox_copy.py --dosbox PATH --conf FILE --program NAME.EXE=PATH --run "TAIL" [--runs N]

TAIL is the program's command tail; it reads IN.BIN and writes OUT.BIN, which is deleted after
each run. Each DOSBox start runs the program N times (COPY 50 N times); the time of a start that
runs nothing is taken off, and the best of five starts counts. Prints the milliseconds of one run of each and
their ratio.
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time


def start(dosbox, conf, work, lines):
    with open(os.path.join(work, "RUN.BAT"), "w", newline="") as f:
        f.write("\r\n".join(["@ECHO OFF"] + lines) + "\r\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    begun = time.perf_counter()
    subprocess.run([dosbox, "-conf", conf, "-c", f"mount c {work}", "-c", "c:", "-c",
                    "CALL RUN.BAT", "-c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
    return time.perf_counter() - begun


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--conf", required=True)
    parser.add_argument("--program", required=True, help="NAME.EXE=host path")
    parser.add_argument("--run", required=True)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    name, path = args.program.split("=", 1)
    with tempfile.TemporaryDirectory() as work:
        shutil.copyfile(path, os.path.join(work, name))
        rng = random.Random(1)
        words = [b"alpha", b"beta", b"gamma", b"delta", b"old", b"\r\n"]
        data = bytearray()
        while len(data) < 1 << 20:
            data += rng.choice(words) + b" "
        with open(os.path.join(work, "IN.BIN"), "wb") as f:
            f.write(data[: 1 << 20])
        after = "DEL OUT.BIN"
        # DOSBox's run time comes in steps of about 50 ms, so each start runs for about a second:
        # COPY, far quicker, fifty times as often as the program.
        runs = {"program": args.runs, "copy": 50 * args.runs}
        program = [f"{name} {args.run} <NUL >NUL", after] * runs["program"]
        copy = ["COPY IN.BIN OUT.BIN >NUL", after] * runs["copy"]
        best = {}
        for label, lines in (("none", []), ("program", program), ("copy", copy)):
            best[label] = min(start(args.dosbox, args.conf, work, lines) for _ in range(5))
        ms = {k: (best[k] - best["none"]) * 1000 / runs[k] for k in ("program", "copy")}
        print(f"{name} {args.run}: {ms['program']:.1f} ms, COPY: {ms['copy']:.1f} ms, "
              f"ratio {ms['program'] / ms['copy']:.2f}")


if __name__ == "__main__":
    main()
