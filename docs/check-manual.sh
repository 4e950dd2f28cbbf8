#!/usr/bin/env bash
# Lint the manual pages (knitpack.1, knitslice.1, knitinfo.1) as mandoc and
# groff read them.
#
#   docs/check-manual.sh [VERSION]
#
# Fails on any message of `mandoc -Tlint` or `groff -ww -man -z` (with and
# without the tbl preprocessor the page asks for), on a .TH date that is no
# date or a .TH that names another version than VERSION, and on a "?", "..."
# or an ellipsis that groff took for the end of a sentence in mid-sentence
# (it then sets two spaces after it). Exit 77 (skipped) when mandoc or groff
# is missing.
set -uo pipefail
docs=$(cd "$(dirname "$0")" && pwd)
version=${1:-}

for tool in mandoc groff; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (Debian packages mandoc, groff-base)"
        exit 77
    fi
done

failures=0
report() {
    local what=$1 output=$2
    if [ -n "$output" ]; then
        echo "FAILED: $what:"
        echo "$output"
        failures=$((failures + 1))
    fi
}

for name in knitpack.1 knitslice.1 knitinfo.1; do
    page=$docs/$name
    report "$name: mandoc -Tlint" "$(mandoc -Tlint "$page" 2>&1)"
    report "$name: groff -ww -man -z" "$(groff -ww -man -z "$page" 2>&1)"
    report "$name: groff -ww -t -man -z" "$(groff -ww -t -man -z "$page" 2>&1)"

    th=$(grep -m1 '^\.TH ' "$page")
    date=$(sed -E 's/^\.TH +[^ ]+ +[^ ]+ +("([^"]*)"|([^ ]*)).*/\2\3/' <<<"$th")
    [[ $date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && date -d "$date" >/dev/null 2>&1 ||
        report "$name: .TH date" "'$date' in: $th"
    if [ -n "$version" ] && ! grep -qF "\"KNITPACK $version\"" <<<"$th"; then
        report "$name: .TH version" "not KNITPACK $version in: $th"
    fi

    # One paragraph a line, unadjusted: every run of two spaces is a sentence end.
    text=$(groff -t -man -Tutf8 -P-cbou -rLL=5000n "$page" 2>/dev/null)
    report "$name: two spaces after '?', '...' or an ellipsis" \
           "$(grep -noE ".{0,30}(\?|\.\.\.|…)  +[^ ].{0,30}" <<<"$text")"
done

if [ $failures -gt 0 ]; then
    exit 1
fi
echo "the manual pages lint clean"
