# shellcheck shell=bash disable=SC2034
# build.sh -- sourced by run.sh and large_sets.sh: a Release knitpack built
# from this checkout (no sanitizers) and the bench tools, each in bench/build/.
# Sets: knitpack (or $KNITPACK_BIN), knitslice (or $KNITSLICE_BIN), which
# also makes every set the benchmarks use, knitinfo (or $KNITINFO_BIN), and
# measure.
bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench_root=$(dirname "$bench_here")
cmake -S "$bench_root" -B "$bench_here/build/release" -DCMAKE_BUILD_TYPE=Release \
      -DKNITPACK_TESTS=OFF -DKNITPACK_SANITIZE=OFF >/dev/null
cmake --build "$bench_here/build/release" --target knitpack knitslice knitinfo -j >/dev/null
cmake -S "$bench_here" -B "$bench_here/build/tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_here/build/tools" -j >/dev/null
knitpack=${KNITPACK_BIN:-$bench_here/build/release/knitpack}
knitslice=${KNITSLICE_BIN:-$bench_here/build/release/knitslice}
knitinfo=${KNITINFO_BIN:-$bench_here/build/release/knitinfo}
measure=$bench_here/build/tools/measure
for program in "$knitpack" "$knitslice" "$knitinfo"; do
    if [[ ! -x $program ]]; then
        printf 'no program at %s\n' "$program" >&2
        exit 1
    fi
done
