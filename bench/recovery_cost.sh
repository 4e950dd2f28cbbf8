#!/usr/bin/env bash
# recovery_cost.sh -- what -r costs knitslice: 1 GiB cut into 100 slices,
# without recovery files and with 10, in turn.
#
# usage: bench/recovery_cost.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder recovery-bench is made
#                                  (default /tmp; needs 2.5 GiB free)
#              KNITPACK_BENCH_RUNS runs of each (default 5)
#              KNITSLICE_BIN       the knitslice to measure (default: a Release
#                                  build made here from this checkout)
# Prints a Markdown table of the median wall time and the largest peak RSS of
# each, and the ratios to the targets (wall <= 1.25x, RSS <= 32 MiB): of the
# medians, and the median of the ratios taken round by round.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/recovery-bench
runs=${KNITPACK_BENCH_RUNS:-5}
need_kib=$((5 * 512 * 1024))
# 1 GiB in exactly 100 slices.
size=$((1073741824 / 100 + 1 + 309))

say() { printf '%s\n' "$*" >&2; }
die() { say "recovery_cost.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed"
for tool in cmake sync dd df awk sort; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"

rm -rf "$work"
mkdir -p "$work/out"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
(( free_kib >= need_kib )) || die "$work has $((free_kib / 1024)) MiB free; needs $((need_kib / 1024)) MiB"
trap 'rm -rf "$work"' EXIT

say "== 1 GiB of random data"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/BIG.DAT"

# One run: its wall seconds and peak RSS in KiB, from GNU time.
run_once() {
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$knitslice" -s "$size" "$@" "$work/BIG.DAT" \
        "$work/out" >/dev/null
    cat "$work/time"
}

declare -A wall rss
for variant in plain r10; do
    : > "$work/$variant"
done
# The two in turn, each first in every other round.
for ((i = 1; i <= runs; i++)); do
    say "== run $i of $runs (load $(cut -d' ' -f1 /proc/loadavg))"
    (( i % 2 == 0 )) || run_once >> "$work/plain"
    run_once -r 10 >> "$work/r10"
    (( $(find "$work/out" -name 'BIG.D??' | wc -l) == 110 )) || die "-r 10 made no 110 files"
    (( i % 2 == 1 )) || run_once >> "$work/plain"
done
for variant in plain r10; do
    wall[$variant]=$(awk '{ print $1 }' "$work/$variant" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    rss[$variant]=$(awk '{ print $2 }' "$work/$variant" | sort -n | tail -1)
done
printf '| knitslice -s %s | median wall s | largest peak RSS MiB |\n|---|---|---|\n' "$size"
printf '| without -r | %s | %.1f |\n' "${wall[plain]}" "$(awk -v k="${rss[plain]}" 'BEGIN { print k / 1024 }')"
printf '| -r 10 | %s | %.1f |\n' "${wall[r10]}" "$(awk -v k="${rss[r10]}" 'BEGIN { print k / 1024 }')"
awk -v a="${wall[r10]}" -v b="${wall[plain]}" -v r="${rss[r10]}" 'BEGIN {
    printf "\nwall ratio %.2fx (target <= 1.25x); peak RSS with -r 10 %.1f MiB (target <= 32 MiB)\n", a / b, r / 1024 }'
paste -d' ' "$work/r10" "$work/plain" | awk '{ print $1 / $3 }' | sort -n |
    awk '{ v[NR] = $1 } END { printf "wall ratio round by round: %.2f (%.2f - %.2f)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
