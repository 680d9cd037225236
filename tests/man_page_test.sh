#!/usr/bin/env bash
# Checks of the manual page, one per mode:
#   renders PAGE                  groff -ww (and man --warnings, where man is installed) say nothing
#   messages PAGE SOURCE_DIR      every message text of the program stands in the MESSAGES section
#   version PAGE BINARY VERSION   the page and the help screen's banner carry the project's version
#   examples PAGE BINARY          every example of the EXAMPLES section runs as written, status 0
set -euo pipefail
export LC_ALL=C

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v groff >/dev/null || fail "groff is needed (apt-get install groff-base)"

renders() {
    local page=$1 said
    said=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed: $said"
    [[ -z $said ]] || fail "groff -ww warns:"$'\n'"$said"
    if ! command -v man >/dev/null; then
        echo "man is not installed: only groff checked"
        return
    fi
    said=$(MANPAGER=cat PAGER=cat man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed: $said"
    [[ -z $said ]] || fail "man --warnings warns:"$'\n'"$said"
}

# Prints each message text of the sources on a line of its own: the string literals given
# directly to the console operations, to the reporter's or to the formatter (after their first
# argument) or returned as the help screen's messages, adjacent
# literals and PRId64 joined, C escapes decoded, the ends trimmed; every conversion (%s, %d, ...)
# becomes a tab, so that the fixed pieces between them can be looked for in the page, which
# shows italic words there.
source_messages() {
    local source_dir=$1
    perl -0777 -ne '
        while (/(?:\b(?:print|print_line|print_format)\s*\(|\b(?:failure|report|report_failure|format_text)\s*\(\s*\w+\s*,|case\s+Message::\w+:\s*return)\s*
                ((?:"(?:[^"\\]|\\.)*"\s*(?:PRI\w+\s*)?)+)/gx) {
            my $text = $1;
            $text =~ s/"\s*PRI\w+\s*"/d/g;
            $text =~ s/"\s*"//g;
            $text =~ s/^"|"\s*$//g;
            print normal($text), "\n";
        }
        sub normal {
            my $t = shift;
            $t =~ s/\\(.)/$1 eq "n" ? "\n" : $1/ge;
            $t =~ s/%[-+ #0-9.*]*[hlLjzt]*[diouxXcsp]/\t/g;
            $t =~ s/\t+/\t/g;
            $t =~ s/^\s+|\s+$//g;
            return $t;
        }
    ' "$source_dir"/driver/*.cpp "$source_dir"/replace/*.cpp "$source_dir"/select/*.cpp |
        grep -v '^$' || true
}

# Texts that reach the console through a buffer or a named constant, not as a literal argument.
# Each must still stand in the sources as a literal, so that this list cannot go stale.
formed_elsewhere=(
    '    >->->->    Display numeric/ASCII conversion table?   press: (y/N)    <-<-<-<'
    '\n  more?   (y/N)'
)

messages() {
    local page=$1 source_dir=$2 text section list
    section=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null |
        awk '/^MESSAGES$/ { on = 1; next } /^[A-Z]/ { on = 0 } on')
    [[ -n $section ]] || fail "the page has no MESSAGES section"
    list=$(source_messages "$source_dir")
    [[ $(wc -l <<<"$list") -ge 10 ]] || fail "too few messages found in the sources:"$'\n'"$list"
    for text in "${formed_elsewhere[@]}"; do
        grep -rqF -- "\"$text\"" "$source_dir"/driver "$source_dir"/replace "$source_dir"/select ||
            fail "no longer in the sources: $text"
        list+=$'\n'$(perl -e '$t = $ARGV[0]; $t =~ s/\\n/\n/g; $t =~ s/%s/\t/g;
                              $t =~ s/^\s+|\s+$//g; print $t' -- "$text")
    done
    local missing=0
    while IFS= read -r text; do
        # The pieces must stand on one line of the section, in their order.
        if ! MESSAGE="$text" perl -e '
                my $pattern = join ".*?", map { quotemeta } split /\t/, $ENV{MESSAGE};
                while (<STDIN>) { exit 0 if /$pattern/ }
                exit 1' <<<"$section"; then
            echo "not in MESSAGES: ${text//$'\t'/<...>}" >&2
            missing=1
        fi
    done <<<"$list"
    [[ $missing -eq 0 ]] || fail "the MESSAGES section lacks some message texts"
    echo "$(wc -l <<<"$list") message texts found in the page"
}

version() {
    local page=$1 binary=$2 version=$3 banner
    grep -q "^\.TH QUILLO 1 .*\"Quillo $version\"" "$page" || fail "the page's title is not of version $version"
    banner=$("$binary" </dev/null | sed -n 2p || true)
    [[ $banner == "Quillo,  Version $version "* ]] || fail "the banner is not of version $version: $banner"
}

# Each example block (.EX to .EE) of the EXAMPLES section, its roff escapes undone, runs in a fresh
# folder holding the files the examples name, with `quillo` the built binary; each must succeed.
examples() {
    local page=$1 binary work block count=0
    binary=$(realpath "$2")
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    while IFS= read -r -d $'\0' block; do
        rm -rf "$work/run" && mkdir -p "$work/run/docs" "$work/run/src"
        printf 'old notes\r\nstale: old\r\n' >"$work/run/notes.txt"
        printf 'a: b\r\n' >"$work/run/docs/report.txt"
        printf 'stale rev 1, old\r\n' >"$work/run/report.txt"
        printf 'int old;\n' >"$work/run/src/main.c"
        printf 'head\r\na;b\r\n' >"$work/run/export.csv"
        local said
        if ! said=$(cd "$work/run" && PATH="$(dirname "$binary"):$PATH" bash -euo pipefail -c "$block" 2>&1 </dev/null); then
            fail "the example does not run as written:"$'\n'"$block"$'\n'"$said"
        fi
        count=$((count + 1))
    done < <(perl -0777 -ne '
        my ($section) = /^\.SH EXAMPLES\n(.*?)^\.SH /ms or exit 1;
        while ($section =~ /^\.EX\n(.*?)^\.EE\n/msg) {
            my $b = $1;
            $b =~ s/\\\(aq/\x27/g; $b =~ s/\\\(dq/"/g; $b =~ s/\\-/-/g; $b =~ s/\\&//g;
            $b =~ s/\\e/\\/g;
            print $b, "\0";
        }' "$page")
    [[ $count -ge 5 ]] || fail "too few examples found: $count"
    echo "$count examples ran"
}

mode=$1
shift
case $mode in
renders | messages | version | examples) "$mode" "$@" ;;
*) fail "unknown mode $mode" ;;
esac
