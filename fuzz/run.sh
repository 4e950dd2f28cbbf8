#!/usr/bin/env bash
# Build the libFuzzer targets with clang and run each for a bounded time.
#
#   fuzz/run.sh [BUILD_DIR] [SECONDS_EACH] [SKIP_LOG]
#
# Replays fuzz/regressions first, then fuzzes from a copy of fuzz/corpus (the
# corpus in the repository is left as it is). A finding leaves its input in
# BUILD_DIR as <target>-crash-*, -leak-* or -timeout-*; copy it to
# fuzz/regressions/<target>-NAME.
#
# Exit status: 0 when nothing was found; 77 (reported as skipped, the reason
# also appended to SKIP_LOG when given) only when clang or its fuzzer runtime
# is missing; 1 for anything else: a finding, or a build that failed.
#
# No `set -e`: every failure is caught where it happens and reported here,
# with the fuzzer's last lines.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
seconds=${2:-30}
skip_log=${3:-}

# libFuzzer's own defaults (77 for a crash, leak or abort, 70 for a time-out)
# would collide with the skip status; these collide with nothing.
FOUND_STATUS=86
TIMEOUT_STATUS=87

skip() {
    echo "SKIPPED: $1"
    if [ -n "$skip_log" ]; then
        printf 'fuzz_briefly\t%s\n' "$1" >> "$skip_log"
    fi
    exit 77
}

fail() {
    echo "FAILED: $1"
    exit 1
}

if ! command -v clang++ >/dev/null 2>&1; then
    skip "clang++ is not installed (Debian package clang)"
fi
work_dir=$(mktemp -d) || fail "cannot make a temporary folder"
trap 'rm -rf "$work_dir"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    > "$work_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$work_dir/probe.cpp" -o "$work_dir/probe" 2>/dev/null; then
    skip "clang++ has no libFuzzer runtime (Debian package libclang-rt-14-dev)"
fi

build_log="$work_dir/build.log"
if ! cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DKNITPACK_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_log" 2>&1 ||
   ! cmake --build "$build_dir" --target header_fuzzer restore_fuzzer recovery_fuzzer repair_fuzzer -j2 >>"$build_log" 2>&1; then
    tail -n 30 "$build_log"
    fail "the fuzzers could not be built in $build_dir"
fi

# Runs one fuzzer with its output in a log; on any status but 0 shows the
# log's end and ends the script.
run_fuzzer() {
    local target=$1 what=$2
    shift 2
    local log="$work_dir/$target.log"
    "$build_dir/fuzz/${target}_fuzzer" -error_exitcode=$FOUND_STATUS \
        -timeout_exitcode=$TIMEOUT_STATUS "$@" >"$log" 2>&1
    local status=$?
    if [ "$status" -eq 0 ]; then
        grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log"
        return
    fi
    tail -n 40 "$log"
    local meaning="it ended with status $status"
    [ "$status" -eq $FOUND_STATUS ] && meaning="it found a crash, a leak or an abort (status $status)"
    [ "$status" -eq $TIMEOUT_STATUS ] && meaning="it found an input that runs too long (status $status)"
    fail "$target fuzzer, $what: $meaning; its input is in $build_dir/${target}-*"
}

for target in header restore recovery repair; do
    shopt -s nullglob
    regressions=("$source_dir"/fuzz/regressions/"$target"-*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "== $target: replaying ${#regressions[@]} regression case(s)"
        run_fuzzer "$target" "replaying fuzz/regressions" \
            -artifact_prefix="$build_dir/${target}-" "${regressions[@]}"
    fi
    corpus="$work_dir/corpus-$target"
    mkdir -p "$corpus"
    cp -r "$source_dir/fuzz/corpus/$target/." "$corpus/"
    echo "== $target: fuzzing for $seconds s"
    run_fuzzer "$target" "fuzzing from the corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build_dir/${target}-" "$corpus"
done
echo "fuzzing found nothing"
exit 0
