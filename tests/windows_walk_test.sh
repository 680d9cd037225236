#!/bin/sh
# The walk of subfolders through Wine, over a tree that holds a link of the host to a folder
# outside it (Wine lists such a link as a folder): every file of the tree is taken, the link is
# passed over with its reason (status 1), and nothing outside the tree is read or written.
# Arguments: the emulator (wine) and the program.
set -eu
wine=$1
program=$2
dir=$(mktemp -d)
trap 'cd /; rm -rf "$dir"' EXIT
cd "$dir"
mkdir -p tree/a/deep tree/b outside
printf old > tree/x.txt
printf old > tree/a/y.txt
printf old > tree/a/deep/z.txt
printf old > tree/b/w.txt
printf 'old secret' > outside/secret.txt
ln -s ../outside tree/link
fail() {
    echo "$1"
    cat out err 2>/dev/null || true
    exit 1
}
status=0
"$wine" "$program" -s -b old:new 'tree\*.txt' > out 2> err || status=$?
[ "$status" = 1 ] || fail "status $status"
grep -q '^quillo: Unable to list tree\\link\\: Reached through a link, which a walk never follows' err ||
    fail "no line for the link"
for file in tree/x.txt tree/a/y.txt tree/a/deep/z.txt tree/b/w.txt; do
    [ "$(cat "$file")" = new ] || fail "$file not rewritten"
done
[ "$(ls outside)" = secret.txt ] || fail "a file made outside the tree"
[ "$(cat outside/secret.txt)" = 'old secret' ] || fail "the file outside the tree changed"
