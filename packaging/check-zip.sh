#!/usr/bin/env bash
# Pack a built 32-bit Windows tree as its zip and check what the zip holds.
#
#   packaging/check-zip.sh BUILD_DIR OUT_DIR [VERSION]
#
# BUILD_DIR is a knitpack tree built with cmake/toolchain-mingw32.cmake; the
# zip lands in OUT_DIR. Checks: exactly KNITPACK.EXE, KNITSLICE.EXE,
# KNITINFO.EXE, README.TXT and LICENSE.TXT at the root; the two texts with
# CRLF line ends and otherwise the repository's README.md and LICENSE; three
# stripped 32-bit executables, KNITPACK.EXE with a version resource that
# names the product, its description and VERSION. Prints
# `unzip -l` and the version resource as windres decompiles it. Exit 0 when
# all holds, 1 when a check failed, 77 (skipped) when the build or a tool is
# missing.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
out_dir=$2
version=${3:-}
cpack=${CPACK:-cpack}  # another CMake's cpack, when set
objdump=i686-w64-mingw32-objdump
windres=i686-w64-mingw32-windres

if [ ! -f "$build_dir/CPackConfig.cmake" ]; then
    echo "SKIPPED: no 32-bit Windows build in $build_dir (the MinGW-w64 cross compiler" \
         "g++-mingw-w64-i686-win32 was missing when the tests were configured)"
    exit 77
fi
for tool in "$cpack" unzip "$objdump" "$windres"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (Debian packages cmake, unzip, binutils-mingw-w64-i686)"
        exit 77
    fi
done
build_dir=$(cd "$build_dir" && pwd)

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$out_dir"
mkdir -p "$out_dir"
if ! (cd "$out_dir" && "$cpack" --config "$build_dir/CPackConfig.cmake" -G ZIP >cpack.log 2>&1); then
    cat "$out_dir/cpack.log"
    echo "FAILED: cpack"
    exit 1
fi
shopt -s nullglob
zips=("$out_dir"/knitpack-*-win32.zip)
shopt -u nullglob
if [ ${#zips[@]} -ne 1 ]; then
    echo "FAILED: cpack made ${#zips[@]} win32 zip files in $out_dir"
    exit 1
fi
zip=${zips[0]}
[ -z "$version" ] || [ "$(basename "$zip")" = "knitpack-$version-win32.zip" ] ||
    fail "$(basename "$zip") is not named for version $version"
echo "== unzip -l $(basename "$zip")"
unzip -l "$zip"
names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$names" = "KNITINFO.EXE KNITPACK.EXE KNITSLICE.EXE LICENSE.TXT README.TXT " ] ||
    fail "the zip holds '$names', not KNITPACK.EXE, KNITSLICE.EXE, KNITINFO.EXE," \
         "LICENSE.TXT and README.TXT at its root"

tree="$out_dir/tree"
unzip -q "$zip" -d "$tree"
for pair in README.TXT:README.md LICENSE.TXT:LICENSE; do
    text="$tree/${pair%%:*}"
    source="$source_dir/${pair##*:}"
    [ -f "$text" ] || continue
    grep -qv $'\r$' "$text" && fail "${pair%%:*} has a line without CRLF"
    [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' \n')" = 0d0a ] ||
        fail "${pair%%:*} does not end with CRLF"
    tr -d '\r' <"$text" | cmp -s - "$source" || fail "${pair%%:*} is not ${pair##*:}"
done

for name in KNITPACK.EXE KNITSLICE.EXE KNITINFO.EXE; do
    [ -f "$tree/$name" ] || continue
    headers=$("$objdump" -f "$tree/$name")
    grep -q 'file format pei-i386' <<<"$headers" || fail "$name is not a 32-bit PE image"
    symbols=$("$objdump" -t "$tree/$name")
    grep -q 'no symbols' <<<"$symbols" || fail "$name is not stripped"
done

exe="$tree/KNITPACK.EXE"
if [ -f "$exe" ]; then
    echo "== version resource of KNITPACK.EXE ($windres -J coff -O rc)"
    resource=$("$windres" -J coff -O rc -i "$exe" 2>&1)
    echo "$resource"
    expect() {
        grep -qF "$1" <<<"$resource" || fail "the version resource lacks: $1"
    }
    if [ -n "$version" ]; then
        numbers=${version//./, }
        expect "FILEVERSION $numbers"
        expect "PRODUCTVERSION $numbers"
        expect "VALUE \"FileVersion\", \"$version\""
        expect "VALUE \"ProductVersion\", \"$version\""
    fi
    expect 'VALUE "ProductName", "KNITPACK"'
    expect 'VALUE "FileDescription", "KNITPACK - restores one file from its slice set"'
    expect 'VALUE "OriginalFilename", "KNITPACK.EXE"'
    expect 'VALUE "LegalCopyright", "Copyright (c) 2026 The KNITPACK developers"'
fi

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the zip passes every check"
