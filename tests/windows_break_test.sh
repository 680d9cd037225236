#!/bin/sh
# A break in the middle of a run over many files on several threads, through Wine, which gives
# the program Ctrl-C for SIGINT: every worker stops, no temporary is left, and every output that
# stays is whole and reported, as every reported one stays. With -b, every input holds its
# original or its whole new content, and the original stands under its name or its backup's.
# Small files come first, so that some are done as the break comes, while the large ones are
# still being written. Arguments: the emulator (wine) and the program.
set -eu
wine=$1
program=$2
dir=$(mktemp -d)
trap 'cd /; rm -rf "$dir"' EXIT
cd "$dir"
line=$(printf '%1024s' '' | tr ' ' x)
original=$(printf 'old\n%s\nold' "$line")
changed=$(printf 'new\n%s\nnew' "$line")
fail() {
    echo "$1"
    cat "$dir/out" "$dir/err" 2>/dev/null || true
    exit 1
}
for in_place in "" -b; do
    rm -rf run
    mkdir run
    cd run
    i=100
    while [ "$i" -lt 140 ]; do
        printf '%s\n' "$original" > "a$i.txt"
        i=$((i + 1))
    done
    # A block of text first, so that -b takes them for text files, then a hole to 1 GiB.
    for i in 0 1 2 3; do
        printf 'old\n%8192s\n' '' | tr ' ' x > "z$i.txt"
        truncate -s 1G "z$i.txt"
    done
    QUILLO_JOBS=4 WINEDEBUG=-all "$wine" "$program" $in_place old:new '*.txt' > ../out 2> ../err &
    run=$!
    # The first small file done: its output stands, or with -b its backup.
    waited=0
    while [ ! -e a100.tx0 ]; do
        kill -0 "$run" 2>/dev/null || fail "the run ended before a file was done"
        waited=$((waited + 1))
        [ "$waited" -lt 60000 ] || fail "no file done"
        sleep 0.001
    done
    kill -INT "$run"
    status=0
    wait "$run" || status=$?
    # STATUS_CONTROL_C_EXIT, as the host sees it.
    [ "$status" = $((0xC000013A & 255)) ] || fail "status $status${in_place:+ with $in_place}"
    tr -d '\r' < ../out | sed -n 's/^Made .* change(s) in \([^,]*\).*/\1/p' > ../told
    made=0
    for name in * .*; do
        case $name in . | .. | '.*') continue ;; .*) fail "$name left" ;; esac
        told=no
        grep -qxF "$name" ../told && told=yes
        case $name in
        z*.txt)
            # Too large to be done by then: neither written over nor given an output.
            [ "$told" = no ] || fail "$name told"
            [ "$(head -c 4 "$name")" = old ] || fail "$name written over" ;;
        *.txt)
            if [ -n "$in_place" ]; then
                bytes=$(cat "$name")
                [ "$bytes" = "$original" ] || [ "$bytes" = "$changed" ] || fail "$name not whole"
                [ "$told" = "$([ "$bytes" = "$changed" ] && echo yes || echo no)" ] ||
                    fail "$name told $told"
            else
                [ "$(cat "$name")" = "$original" ] || fail "$name changed"
            fi ;;
        *)
            made=$((made + 1))
            # A backup holds the original; an output the whole new content, and is told.
            if [ -n "$in_place" ]; then
                [ "$(cat "$name")" = "$original" ] || fail "backup $name not the original"
            else
                [ "$(cat "$name")" = "$changed" ] || fail "output $name not whole"
                [ "$told" = yes ] || fail "output $name not told"
            fi ;;
        esac
    done
    [ "$made" = "$(wc -l < ../told)" ] || fail "$made made, $(wc -l < ../told) told"
    cd ..
done
