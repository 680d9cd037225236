#!/usr/bin/env bash
# Unpacks QUILLO.ZIP and checks it as a FreeDOS package: exactly the expected files, 8.3 names,
# deflated, texts in CR LF, the program an MZ .EXE, the DOS README, the sources, and the LSM
# with its fields in order.
#   package_test.sh QUILLO.ZIP PROGRAM VERSION
set -euo pipefail
zip=$1 program=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work"
files=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="APPINFO/QUILLO.LSM BIN/QUILLO.EXE DOC/QUILLO/LICENSE.TXT DOC/QUILLO/README.TXT SOURCE/QUILLO/SOURCES.ZIP "
[ "$files" = "$expected" ] || fail "files: $files"
# Every name in the archive is 8.3: up to 8 characters, a '.' and up to 3, upper case.
while read -r name; do
  for part in ${name//\// }; do
    [[ $part =~ ^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$ ]] || fail "not an 8.3 name: $name"
  done
done < <(zipinfo -1 "$zip")
zipinfo "$zip" | grep -E '^-' | grep -v ' defX\| defN\| defF\| defS' && fail "a file not deflated"

cmp -s "$work/BIN/QUILLO.EXE" "$program" || fail "BIN/QUILLO.EXE is not the program"
[ "$(head -c 2 "$work/BIN/QUILLO.EXE")" = MZ ] || fail "BIN/QUILLO.EXE is not an .EXE"
for text in APPINFO/QUILLO.LSM DOC/QUILLO/README.TXT DOC/QUILLO/LICENSE.TXT; do
  [ -s "$work/$text" ] || fail "$text is empty"
  # No LF without its CR before it.
  if tr -d '\r' <"$work/$text" | cmp -s - "$work/$text"; then fail "$text has no CR LF"; fi
  [ "$(grep -c $'[^\r]$' "$work/$text" || true)" = 0 ] || fail "$text has a line without CR"
done
grep -q 'MIT License' "$work/DOC/QUILLO/LICENSE.TXT" || fail "LICENSE.TXT"
# The README is the one for DOS: code page 437 text (no UTF-8 sequence), lines of at most 80
# columns, no Markdown.
readme=$work/DOC/QUILLO/README.TXT
if LC_ALL=C grep -q $'[\x80-\xff]' "$readme" && iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1; then
  fail "README.TXT is UTF-8, not code page 437"
fi
[ "$(tr -d '\r' <"$readme" | LC_ALL=C awk 'length > 80' | wc -l)" = 0 ] || fail "README.TXT has lines over 80 columns"
grep -q '```' "$readme" && fail "README.TXT is Markdown"
# The sources: enough to build the program again.
unzip -l "$work/SOURCE/QUILLO/SOURCES.ZIP" >"$work/sources.txt"
for source in CMakeLists.txt driver/run.cpp replace/rewrite.cpp platform/dos/dos.cpp dos/start.S man/quillo.1.in LICENSE; do
  grep -q " $source\$" "$work/sources.txt" || fail "SOURCES.ZIP lacks $source"
done
grep -q ' build/' "$work/sources.txt" && fail "SOURCES.ZIP holds a build"

lsm=$(tr -d '\r' <"$work/APPINFO/QUILLO.LSM")
fields=$(sed -n 's/^\([A-Za-z-]*\):.*/\1/p' <<<"$lsm" | tr '\n' ' ')
[ "$(head -n 1 <<<"$lsm")" = Begin3 ] || fail "the LSM does not begin with Begin3"
[ "$(tail -n 1 <<<"$lsm")" = End ] || fail "the LSM does not end with End"
[ "$fields" = "Title Version Entered-date Description Summary Keywords Author Maintained-by Primary-site Original-site Platforms Copying-policy " ] ||
  fail "LSM fields: $fields"
grep -qx "Version: *$version" <<<"$lsm" || fail "LSM version"
grep -qE '^Entered-date: *[0-9]{4}-[0-9]{2}-[0-9]{2}$' <<<"$lsm" || fail "LSM date"
while IFS= read -r line; do
  [ "${line#*:}" != "$line" ] && [ -z "$(tr -d ' ' <<<"${line#*:}")" ] && fail "LSM field empty: $line"
done <<<"$lsm"
echo "QUILLO.ZIP: the package is sound"
