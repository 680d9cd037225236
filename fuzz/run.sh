#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset's build for a bounded time, starting from the seed
# corpus in fuzz/corpus/<target>/. Inputs found along the way go to build/fuzz/corpus/, crashes
# to build/fuzz/crashes/. Fails when a target crashes or breaks an invariant.
#   fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz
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
