#!/usr/bin/env bash
# Checks C++ files against the product's one style: the layout .clang-format
# gives, nullptr in place of NULL, and no function in an anonymous namespace
# (file-local functions are static). With no FILE, checks every product file
# under ROOT.
#
#   tests/style/style_check.sh ROOT [FILE...]
set -uo pipefail
root=$1
shift
if ! command -v clang-format >/dev/null 2>&1; then
    echo "SKIPPED: clang-format is not installed"
    exit 77
fi
cd "$root" || exit 2
if [ $# -eq 0 ]; then
    mapfile -t files < <(find format console recovery restore knitpack knitslice knitinfo platform \
        -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
else
    files=("$@")
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "no files to check under $root"
    exit 2
fi
status=0
if ! clang-format --style=file:"$root/.clang-format" --dry-run --Werror "${files[@]}" 2>/tmp/style.$$; then
    grep -E '^[^ ].*(warning|error):' /tmp/style.$$ | head -n 20
    echo "Layout differs from .clang-format: run clang-format -i on the files named."
    status=1
fi
rm -f /tmp/style.$$
if grep -n -w NULL "${files[@]}"; then
    echo "NULL where the style writes nullptr."
    status=1
fi
# A function definition at the top level of an anonymous namespace: its
# signature line starts at column 0 and its brace stands on the next line.
if ! awk '
    /^namespace \{/ { inside = 1; next }
    /^\}  \/\/ namespace/ { inside = 0; next }
    inside && previous ~ /^[A-Za-z_].*\)( const)?$/ && $0 == "{" {
        printf "%s:%d: function in an anonymous namespace: %s\n", FILENAME, FNR - 1, previous
        found = 1
    }
    { previous = $0 }
    ENDFILE { inside = 0 }
    END { exit found }' "${files[@]}"; then
    echo "A file-local function is static, not in an anonymous namespace."
    status=1
fi
exit $status
