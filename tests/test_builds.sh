#!/usr/bin/env bash
# The builds some tests need besides the test build, made when the tests run,
# so a compiler or tool installed after configuring is used:
#
#   tests/test_builds.sh win32|win64 SOURCE_DIR FOLDER SKIP_LOG
#       KNITPACK.EXE, KNITSLICE.EXE and KNITINFO.EXE cross-built with
#       MinGW-w64, and the console probe
#   tests/test_builds.sh plain SOURCE_DIR FOLDER SKIP_LOG CXX
#       the three programs without sanitizers, for valgrind's memcheck
#       (which looks for valgrind itself) and the .deb
#
# Exit status 0 when built; 77 (reported as skipped, the reason appended to
# SKIP_LOG and, for the Windows builds, left in FOLDER/missing.txt for the
# tests that need the build) when the tool it is for is missing; 1 when the
# build fails. No `set -e`: each failure is reported here.
set -uo pipefail
kind=$1
source_dir=$2
folder=$3
skip_log=$4
test_name=windows_build_$kind
[ "$kind" = plain ] && test_name=plain_build

mkdir -p "$folder" || exit 1

skip() {
    echo "SKIPPED: $1"
    [ "$kind" != plain ] && printf '%s\n' "$1" > "$folder/missing.txt"
    [ -n "$skip_log" ] && printf '%s\t%s\n' "$test_name" "$1" >> "$skip_log"
    exit 77
}

log="$folder/test-build.log"
run() {
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log"
        echo "FAILED: $*"
        exit 1
    fi
}

case $kind in
win32)
    compilers=(i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
    package=g++-mingw-w64-i686-win32
    ;;
win64)
    compilers=(x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
    package=g++-mingw-w64-x86-64-win32
    ;;
plain)
    cxx=$5
    : >"$log"
    # Release as the README builds it (its warnings, as errors, fail here
    # too), with line numbers for valgrind's reports.
    run cmake -S "$source_dir" -B "$folder" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DKNITPACK_STRIP=OFF \
        -DKNITPACK_TESTS=OFF -DKNITPACK_SANITIZE=OFF
    # `all`: the programs and what the .deb packs beside them.
    run cmake --build "$folder" -j2
    echo "built knitpack, knitslice and knitinfo in $folder"
    exit 0
    ;;
*)
    echo "unknown build: $kind"
    exit 1
    ;;
esac

compiler=""
for name in "${compilers[@]}"; do
    if command -v "$name" >/dev/null 2>&1; then
        compiler=$(command -v "$name")
        break
    fi
done
programs=(KNITPACK.EXE KNITSLICE.EXE KNITINFO.EXE)
for program in "${programs[@]}"; do
    rm -f "$folder/$program"
done
rm -f "$folder/console_probe.exe"
if [ -z "$compiler" ]; then
    skip "no MinGW-w64 cross compiler for ${kind#win}-bit Windows (${compilers[*]}; Debian package $package)"
fi
rm -f "$folder/missing.txt"
: >"$log"
# The toolchain file names the compiler; the one found here is passed on.
run cmake -S "$source_dir" -B "$folder" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw${kind#win}.cmake" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
    -DKNITPACK_TESTS=OFF -DKNITPACK_SANITIZE=OFF
run cmake --build "$folder" -j2
# Drives the Windows backend's keys, TEMP lookup, drive types and start-up
# under Wine; built from the backend's own list of sources, which cmake
# reads out of platform/sources.cmake.
{
    lister="$folder/windows-platform-sources.cmake"
    printf '%s\n' "include(\"$source_dir/platform/sources.cmake\")" \
        'foreach(source IN LISTS KNITPACK_WINDOWS_PLATFORM_SOURCES)' \
        '    message(NOTICE "${source}")' 'endforeach()' > "$lister" || exit 1
    if ! listed=$(cmake -P "$lister" 2>&1) || [ -z "$listed" ]; then
        printf '%s\n' "$listed"
        echo "FAILED: no Windows platform sources from $source_dir/platform/sources.cmake"
        exit 1
    fi
    platform_sources=()
    while IFS= read -r source; do
        platform_sources+=("$source_dir/$source")
    done <<<"$listed"
    run "$compiler" -std=c++20 -Wall -Wextra -Werror -O2 -static -I"$source_dir" \
        "${platform_sources[@]}" \
        "$source_dir/tests/support/console_probe_windows_main.cpp" \
        -o "$folder/console_probe.exe"
}
# What knitslice copies to disk #1 from a build folder is what the zip ships:
# a Release program without its symbol table.
objdump="${compiler%-g++*}-objdump"
for program in "${programs[@]}"; do
    if [ ! -f "$folder/$program" ]; then
        echo "FAILED: the build made no $folder/$program"
        exit 1
    fi
    if ! symbols=$("$objdump" -t "$folder/$program" 2>&1) || ! grep -q 'no symbols' <<<"$symbols"; then
        echo "FAILED: $folder/$program is not stripped ($objdump -t)"
        exit 1
    fi
done
echo "built ${programs[*]} in $folder with $compiler"
exit 0
