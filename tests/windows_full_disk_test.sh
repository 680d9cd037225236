#!/bin/sh
# A real full file system under Wine: a 4 MiB tmpfs, where a 3 MB input does not fit beside its
# output. That file is told "Insufficient disk space" and nothing of it is left; the files before
# and after it are rewritten. Skipped (status 77) where mounting is refused. Arguments: the
# emulator (wine) and the program.
set -eu
wine=$1
program=$2
dir=$(mktemp -d)
if ! mount -t tmpfs -o size=4m tmpfs "$dir" 2>/dev/null; then
    rmdir "$dir"
    echo "no tmpfs could be mounted here"
    exit 77
fi
# The wineserver may hold the folder a while after the run: the mount is detached at once.
trap 'cd /; umount -l "$dir"; rmdir "$dir"' EXIT
cd "$dir"
printf old > a.txt
head -c 3000000 /dev/zero | tr '\0' o > big.txt
printf old > z.txt
status=0
"$wine" "$program" old:new '*.txt' > out 2> err || status=$?
fail() {
    echo "$1"
    cat out err
    exit 1
}
[ "$status" = 1 ] || fail "status $status"
[ "$(tr -d '\r' < err)" = 'quillo: Insufficient disk space for big.txt' ] || fail "standard error"
[ "$(cat a.tx0)" = new ] && [ "$(cat z.tx0)" = new ] || fail "outputs"
[ "$(ls -A | tr '\n' ' ')" = 'a.tx0 a.txt big.txt err out z.tx0 z.txt ' ] || fail "$(ls -A)"
