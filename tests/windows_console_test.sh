#!/bin/sh
# Runs quillo.exe under Wine on a terminal of its own (script gives it one, and Wine's console
# writes to it in the terminal's UTF-8): names show as their characters, not as the bytes of a
# code page read in another. Arguments: the emulator (wine) and the program.
set -eu
wine=$1
program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf old > 'café.txt'
printf old > '日本.txt'
printf 'banana α' > 'Ωmega.txt'
# The terminal's control sequences and CRs are the console's, not the program's.
shown=$(script -qec "'$wine' '$program' old:new α:alpha '*.txt'" /dev/null |
        sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r')
expected='
 ** café.txt **
Made  1 change(s) in café.tx0
 ** Ωmega.txt **
Made  1 change(s) in Ωmega.tx0
 ** 日本.txt **
Made  1 change(s) in 日本.tx0'
if [ "$shown" != "$expected" ]; then
    printf 'shown:\n%s\nexpected:\n%s\n' "$shown" "$expected"
    exit 1
fi
[ "$(cat 'Ωmega.tx0')" = 'banana alpha' ]
