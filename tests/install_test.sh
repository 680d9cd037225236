#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user without root would, and checks that exactly
# the program, its manual page and its documents land there and that the installed program runs.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
export LC_ALL=C
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sort)
expected='./bin/quillo
./share/doc/quillo/LICENSE
./share/doc/quillo/README.md
./share/man/man1/quillo.1'
if [[ $installed != "$expected" ]]; then
    echo "FAIL: installed files differ:"$'\n'"$installed" >&2
    exit 1
fi

mkdir "$prefix/work"
cd "$prefix/work"
printf 'one:two\r\n' >sample.txt
out=$("$prefix/bin/quillo" '\58:;' '\13\10:\10' sample.txt)
if [[ $out != $'\n ** sample.txt **\nMade  2 change(s) in sample.tx0' ]] ||
    [[ $(cat sample.tx0) != 'one;two' ]]; then
    echo "FAIL: the installed quillo gave: $out" >&2
    exit 1
fi
