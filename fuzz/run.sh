#!/usr/bin/env bash
# Build the libFuzzer targets with clang and run each for a bounded time.
#
#   fuzz/run.sh [BUILD_DIR] [SECONDS_EACH]
#
# Replays fuzz/regressions first, then fuzzes from a copy of fuzz/corpus (the
# corpus in the repository is left as it is). A crash leaves its input in
# BUILD_DIR as <target>-crash-*; copy it to fuzz/regressions/<target>-NAME.
# Exit 77 (reported as skipped) when clang or its fuzzer runtime is missing.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
seconds=${2:-30}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "SKIPPED: clang++ is not installed (Debian package clang)"
    exit 77
fi
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    > "$probe_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe_dir/probe.cpp" -o "$probe_dir/probe" 2>/dev/null; then
    echo "SKIPPED: clang++ has no libFuzzer runtime (Debian package libclang-rt-14-dev)"
    exit 77
fi

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DKNITPACK_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target header_fuzzer restore_fuzzer -j2 >/dev/null

for target in header restore; do
    fuzzer="$build_dir/fuzz/${target}_fuzzer"
    shopt -s nullglob
    regressions=("$source_dir"/fuzz/regressions/"$target"-*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "== $target: replaying ${#regressions[@]} regression case(s)"
        "$fuzzer" "${regressions[@]}"
    fi
    corpus="$probe_dir/corpus-$target"
    mkdir -p "$corpus"
    cp "$source_dir/fuzz/corpus/$target/." "$corpus/" -r
    echo "== $target: fuzzing for $seconds s"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build_dir/${target}-" "$corpus" 2>&1 | tail -n 12
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
        echo "$target fuzzer failed with status $status; its input is in $build_dir/${target}-*"
        exit 1
    fi
done
echo "fuzzing found nothing"
