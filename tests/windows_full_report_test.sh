#!/bin/sh
# The report into a device that takes nothing (/dev/full, through Wine): the run says so on
# standard error with the system's reason and ends with status 1, every output it made complete; a
# reader that quits (a pipe into head) is no failure. Arguments: the
# emulator (wine) and the program.
set -eu
wine=$1
program=$2
dir=$(mktemp -d)
trap 'cd /; rm -rf "$dir"' EXIT
cd "$dir"
printf old > a.txt
printf old > b.txt
fail() {
    echo "$1"
    cat err 2>/dev/null || true
    exit 1
}
status=0
"$wine" "$program" old:new '*.txt' > /dev/full 2> err || status=$?
[ "$status" = 1 ] || fail "status $status into /dev/full"
grep -q '^quillo: Unable to write standard output: .' err || fail "no reason on standard error"
[ "$(cat a.tx0)" = new ] || fail "the first output"
# The report is held in larger writes, so the run may learn of the failure only after further
# files; what it made is whole.
[ ! -e b.tx0 ] || [ "$(cat b.tx0)" = new ] || fail "a further output is not whole"
status=0
"$wine" "$program" old:new b.txt 2> err | head -c 3 > /dev/null || status=$?
[ "$status" = 0 ] || fail "status $status into a pipe that quit"
[ ! -s err ] || fail "a message for a reader that quit"
