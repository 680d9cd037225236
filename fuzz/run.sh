#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset's build over its seed corpus in fuzz/corpus/<target>/
# under each processor tier, then for a bounded time from that corpus. Inputs found along the way
# go to build/fuzz/corpus/, crashes to build/fuzz/crashes/. Fails when a target crashes or breaks
# an invariant.
#   fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz
# The seed corpus once under each processor tier (QUILLO_CPU caps the tier the engine takes), so
# that the searches of every tier meet the inputs kept for them, not only the processor's own.
for tier in plain ssse3 avx2 avx512 vbmi2; do
  for target in command_line patterns engine; do
    log="$build/fuzz_$target.$tier.log"
    QUILLO_CPU=$tier "$build/fuzz/fuzz_$target" -runs=0 "fuzz/corpus/$target" 2>"$log" || {
      tail -n 60 "$log"
      echo "fuzz_$target failed on its seed corpus under QUILLO_CPU=$tier" >&2
      exit 1
    }
  done
  echo "seed corpus under QUILLO_CPU=$tier: passed"
done
for target in command_line patterns engine; do
  work="$build/corpus/$target"
  crashes="$build/crashes/$target/"
  mkdir -p "$work" "$crashes"
  echo "fuzz_$target: ${seconds}s"
  "$build/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes" -print_final_stats=1 2>"$build/fuzz_$target.log" || {
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target failed; the input is in $crashes" >&2
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|Done)' "$build/fuzz_$target.log" || true
done
