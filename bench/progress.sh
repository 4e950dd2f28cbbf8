#!/usr/bin/env bash
# progress.sh -- what the progress line costs: the same restore of a 1 GiB
# set with standard error a terminal (the line drawn) and redirected (no
# line), in turn, each inside script(1)'s pseudo-terminal so both pay the
# same for it.
#
# usage: bench/progress.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder knitpack-progress is
#                                  made (default /tmp; needs 3 GiB free)
#              KNITPACK_BENCH_RUNS pairs of runs (default 7)
#              KNITPACK_BIN        the knitpack to measure (default: a Release
#                                  build made here from this checkout)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/knitpack-progress
runs=${KNITPACK_BENCH_RUNS:-7}
timeout_s=600
need_kib=$((3 * 1024 * 1024))

say() { printf '%s\n' "$*" >&2; }
die() { say "progress.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
for tool in cmake script cmp df awk head; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"

rm -rf "$work"
mkdir -p "$work"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    die "$work has $((free_kib / 1024)) MiB free; the benchmark needs $((need_kib / 1024)) MiB"
fi
trap 'rm -rf "$work"' EXIT

say "== making a 1 GiB set in 10 slices with knitslice"
mkdir -p "$work/orig" "$work/set" "$work/out"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/orig/BIG.DAT"
"$knitslice" -s $(( (1073741824 + 9) / 10 + 309 )) "$work/orig/BIG.DAT" "$work/set" >/dev/null

# terminal: standard error is script's pty; redirected: it is /dev/null.
run_variant() {
    local variant=$1 result=$2 screen=$3 redirect=""
    [[ $variant == redirected ]] && redirect=" 2>/dev/null"
    rm -f "$work/out/BIG.DAT"
    sync
    "$measure" "$result" "$timeout_s" script -q -e -c \
        "'$knitpack' '$work/set' '$work/out'$redirect" /dev/null </dev/null >"$screen"
}

say "== warm-up pair, not counted"
for variant in terminal redirected; do
    run_variant "$variant" "$work/result" "$work/screen" || die "warm-up $variant run failed"
done

printf 'variant\trun\twall_s\tcpu_s\tlines\n' > "$work/runs.tsv"
for ((run = 1; run <= runs; run++)); do
    # Each goes first in every other pair; nothing dirty is left for the next run.
    order=(terminal redirected)
    (( run % 2 == 0 )) && order=(redirected terminal)
    for variant in "${order[@]}"; do
        run_variant "$variant" "$work/result" "$work/screen" \
            || die "$variant run $run failed: $(cat "$work/result")"
        cmp -s "$work/orig/BIG.DAT" "$work/out/BIG.DAT" || die "$variant run $run: not restored identically"
        lines=$(tr '\r' '\n' < "$work/screen" | grep -c '^Slice' || true)
        read -r wall user sys _ < "$work/result"
        cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
        printf '%s\t%d\t%s\t%s\t%s\n' "$variant" "$run" "$wall" "$cpu" "$lines" >> "$work/runs.tsv"
        say "   run $run $variant: wall ${wall}s cpu ${cpu}s, $lines progress lines drawn"
    done
done

awk -F'\t' 'NR > 1 {
        n[$1]++; wall[$1, n[$1]] = $3; cpu[$1, n[$1]] = $4; lines[$1] += $5
    }
    function median(arr, key, count,    i, j, t, v) {
        for (i = 1; i <= count; i++) v[i] = arr[key, i]
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    END {
        print ""
        print "| standard error | runs | median wall s | median CPU s | progress lines drawn per run |"
        print "|---|---:|---:|---:|---:|"
        for (k = 1; k <= 2; k++) {
            v = k == 1 ? "terminal" : "redirected"
            printf "| %s | %d | %.3f | %.3f | %.1f |\n", v, n[v], median(wall, v, n[v]),
                   median(cpu, v, n[v]), lines[v] / n[v]
        }
        printf "\nterminal / redirected, medians: wall %.3f, CPU %.3f\n",
               median(wall, "terminal", n["terminal"]) / median(wall, "redirected", n["redirected"]),
               median(cpu, "terminal", n["terminal"]) / median(cpu, "redirected", n["redirected"])
    }' "$work/runs.tsv"
