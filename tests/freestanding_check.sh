#!/usr/bin/env bash
# Compiles the core (driver/, replace/, select/) as the MS-DOS build does, freestanding for a
# 16-bit 386 without any C or C++ library, links its objects into one, and fails when they need
# anything but the platform layer and the few memory and 64-bit division routines that the
# compiler calls on its own. Prints what they need and the size of each object.
#   freestanding_check.sh CXX SOURCE_DIR WORK_DIR FLAGS...
# Exits 77 (skipped) when the compiler has no 32-bit headers (g++-multilib), unless
# QUILLO_REQUIRE_FREESTANDING=1, where that is a failure too.
set -euo pipefail
export LC_ALL=C
cxx=$1 source_dir=$2 work=$3
shift 3
flags=(-std=c++20 "$@" -Os -nostdlib -Wall -Wextra -Wpedantic -Werror -DQUILLO_VERSION='"0"'
       -I"$source_dir")

if ! echo '#include <cstdint>' | "$cxx" "${flags[@]}" -x c++ -fsyntax-only - 2>/dev/null; then
    echo "$cxx cannot compile for -m16 here (install g++-multilib)"
    [[ ${QUILLO_REQUIRE_FREESTANDING:-0} == 1 ]] && exit 1
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
for source in "$source_dir"/driver/*.cpp "$source_dir"/replace/*.cpp "$source_dir"/select/*.cpp; do
    # The workers of a run over many files run on the hosts' threads; MS-DOS takes one file at
    # a time and builds without them.
    [[ $source == */driver/pool.cpp ]] && continue
    folder=$(basename "$(dirname "$source")")
    "$cxx" "${flags[@]}" -c "$source" -o "$work/${folder}_$(basename "$source" .cpp).o"
done
"$cxx" -m16 -nostdlib -r "$work"/*_*.o -o "$work/core.o"

allowed='^(platform::.*|memcpy|memset|memmove|memcmp|memchr|strlen|__udivdi3|__umoddi3|__udivmoddi4|__divdi3|__moddi3)$'
needed=$(nm -u -C "$work/core.o" | sed 's/^ *U //' | sort)
echo "The core needs:"
echo "$needed" | sed 's/^/    /'
echo "Code size (-m16 -Os), bytes:"
size "$work"/*_*.o "$work/core.o" | awk 'NR > 1 { printf "    %-24s %6d\n", $6, $1 }' | sed "s|$work/||"
others=$(echo "$needed" | grep -Ev "$allowed" || true)
if [[ -n $others ]]; then
    echo "FAIL: the core needs more than the platform layer and the memory routines:"
    echo "$others" | sed 's/^/    /'
    exit 1
fi
