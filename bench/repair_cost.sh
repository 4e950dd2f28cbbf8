#!/usr/bin/env bash
# repair_cost.sh -- what recovery files cost knitpack: 1 GiB in 100 slices
# with 10 recovery files, restored whole with the recovery files beside it,
# whole without them, and with one data slice missing (rebuilt from them).
#
# usage: bench/repair_cost.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder repair-bench is made
#                                  (default /tmp; needs 3.5 GiB free)
#              KNITPACK_BENCH_RUNS rounds (default 5); each round runs the
#                                  three once, in a rotating order
#              KNITPACK_BIN, KNITSLICE_BIN
#                                  the programs to measure and to cut with
#                                  (default: a Release build made here)
# Prints a Markdown table of medians and the ratios taken round by round.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/repair-bench
runs=${KNITPACK_BENCH_RUNS:-5}
need_kib=$((7 * 512 * 1024))
# 1 GiB in exactly 100 slices.
size=$((1073741824 / 100 + 1 + 309))
# The data slice the repair goes without.
lost=BIG.D42

say() { printf '%s\n' "$*" >&2; }
die() { say "repair_cost.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed"
for tool in cmake cmp sync dd df awk sort; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"

rm -rf "$work"
mkdir -p "$work/set" "$work/aside" "$work/out"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
(( free_kib >= need_kib )) || die "$work has $((free_kib / 1024)) MiB free; needs $((need_kib / 1024)) MiB"
trap 'rm -rf "$work"' EXIT

say "== 1 GiB of random data, cut into 100 slices and 10 recovery files"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/BIG.DAT"
"$knitslice" -s "$size" -r 10 "$work/BIG.DAT" "$work/set" >/dev/null
(( $(find "$work/set" -name 'BIG.D[0-9][0-9]' | wc -l) == 100 )) || die "the cut made no 100 slices"
mapfile -t recovery < <(find "$work/set" -name 'BIG.D[A-Z][A-Z]' | sort)
(( ${#recovery[@]} == 10 )) || die "the cut made no 10 recovery files"

evict() {
    for f; do dd if="$f" iflag=nocache count=0 status=none; done
}

# One restore of the set as it stands: its wall, user and system seconds
# and peak RSS in KiB; the output compared with the original afterwards.
run_once() {
    rm -f "$work"/out/*
    sync
    evict "$work"/set/* "$work/BIG.DAT"
    local status=0
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$knitpack" "$work/set" "$work/out" \
        >"$work/said" 2>&1 || status=$?
    (( status == 0 )) || die "knitpack ended with $status: $(tail -3 "$work/said")"
    cmp -s "$work/BIG.DAT" "$work/out/BIG.DAT" || die "the restore differs from the original"
    cat "$work/time"
}

# Each variant sets the folder up, runs once and puts it back.
run_present() {
    run_once
}
run_without() {
    mv "${recovery[@]}" "$work/aside/"
    run_once
    mv "$work"/aside/* "$work/set/"
}
run_repair() {
    mv "$work/set/$lost" "$work/aside/"
    run_once
    grep -q "$lost" "$work/said" || die "knitpack did not say it rebuilt $lost"
    mv "$work/aside/$lost" "$work/set/"
}

variants=(without present repair)
for variant in "${variants[@]}"; do
    : > "$work/$variant"
done
say "== one warm-up round"
for variant in "${variants[@]}"; do
    "run_$variant" > /dev/null
done
for ((i = 0; i < runs; i++)); do
    say "== round $((i + 1)) of $runs (load $(cut -d' ' -f1 /proc/loadavg))"
    for ((j = 0; j < 3; j++)); do
        variant=${variants[$(((i + j) % 3))]}
        "run_$variant" >> "$work/$variant"
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$1" '{ print $c }' "$work/$2" | median; }
cpu_median() { awk '{ print $2 + $3 }' "$work/$1" | median; }
largest_rss() { awk '{ print $4 }' "$work/$1" | sort -n | tail -1; }
# The ratio of two variants' wall times round by round: median (smallest - largest).
ratios() {
    paste -d' ' "$work/$1" "$work/$2" | awk '{ print $1 / $5 }' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.2f (%.2f - %.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

printf '| 1 GiB in 100 slices, 10 recovery files | median wall s | median CPU s | largest peak RSS MiB |\n|---|---:|---:|---:|\n'
for variant in "${variants[@]}"; do
    case $variant in
        without) label='whole set, recovery files moved away' ;;
        present) label='whole set, recovery files beside it' ;;
        repair) label="$lost missing, rebuilt from the recovery files" ;;
    esac
    printf '| %s | %s | %s | %.1f |\n' "$label" "$(column_median 1 "$variant")" \
        "$(cpu_median "$variant")" "$(awk -v k="$(largest_rss "$variant")" 'BEGIN { print k / 1024 }')"
done
printf '\nwall, round by round: repair / whole without recovery files %s (target <= 1.5);\n' \
    "$(ratios repair without)"
printf 'whole with recovery files / whole without %s (target: the same)\n' \
    "$(ratios present without)"
