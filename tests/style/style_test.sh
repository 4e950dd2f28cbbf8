#!/usr/bin/env bash
# The style check over the product must pass; over each plant it must fail
# with that plant's own complaint, and pass over clean.cpp.
#
#   tests/style/style_test.sh ROOT
set -uo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
check=$here/style_check.sh
"$check" "$root"
status=$?
[ $status -eq 77 ] && exit 77
failures=0
if [ $status -ne 0 ]; then
    echo "FAILED: the product is not in the style"
    failures=1
fi
expect() {
    local plant=$1 message=$2 output
    output=$("$check" "$root" "$here/plants/$plant" 2>&1)
    if [ $? -eq 0 ] || ! grep -qF "$message" <<<"$output"; then
        printf 'FAILED: %s was not refused with "%s":\n%s\n' "$plant" "$message" "$output"
        failures=1
    fi
}
expect one_line.cpp "Layout differs from .clang-format"
expect null.cpp "NULL where the style writes nullptr"
expect anonymous.cpp "not in an anonymous namespace"
if ! output=$("$check" "$root" "$here/plants/clean.cpp" 2>&1); then
    printf 'FAILED: clean.cpp was refused:\n%s\n' "$output"
    failures=1
fi
[ $failures -eq 0 ] && echo "the product is in the style; 3 plants refused, clean.cpp passed"
exit $failures
