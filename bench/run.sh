#!/usr/bin/env bash
# run.sh -- time knitpack against the joins a user would make instead.
#
# usage: bench/run.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder knitpack-bench is made
#                                  (default /tmp; needs 6 GiB free)
#              KNITPACK_BENCH_RUNS runs per set and tool (default 5)
#              KNITPACK_BENCH_KEEP set: keep the work folder afterwards
#              KNITPACK_BIN        the knitpack to measure (default: a Release
#                                  build made here from this checkout)
# Prints a Markdown table; per-run figures are kept in knitpack-bench/runs.tsv
# when KNITPACK_BENCH_KEEP is set.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/knitpack-bench
runs=${KNITPACK_BENCH_RUNS:-5}
timeout_s=1800
need_kib=$((6 * 1024 * 1024))

say() { printf '%s\n' "$*" >&2; }
die() { say "run.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
for tool in cmake tail sync cp cmp dd df awk; do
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
if [[ -z ${KNITPACK_BENCH_KEEP:-} ]]; then
    trap 'rm -rf "$work"' EXIT
fi

say "== making slice sets with knitslice"
mkdir -p "$work/orig" "$work/out"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/orig/BIG.DAT"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/orig/MID.DAT"
# name|title|original|slice data bytes
sets=(
    "g1s100|1 GiB in 100 slices|BIG.DAT|$(( (1073741824 + 99) / 100 ))"
    "g1s10|1 GiB in 10 slices|BIG.DAT|$(( (1073741824 + 9) / 10 ))"
    "m1s100|100 slices of 1 MiB|MID.DAT|1048576"
)
for entry in "${sets[@]}"; do
    IFS='|' read -r name title original slice_bytes <<<"$entry"
    mkdir -p "$work/$name"
    "$knitslice" -s $((slice_bytes + 309)) "$work/orig/$original" "$work/$name" >/dev/null
    count=$(find "$work/$name" -type f | wc -l)
    say "   $title: $count slices of $slice_bytes data bytes"
done

# The joins a user would type instead; slices sort by name in index order.
# shellcheck disable=SC2016
join_plain='out=$1; shift; for f; do tail -c +310 -- "$f" >> "$out" || exit 1; done'
# shellcheck disable=SC2016
join_flush='out=$1; shift; for f; do tail -c +310 -- "$f" >> "$out" && sync -- "$out" || exit 1; done'
tools=(knitpack join_plain join_flush cp)
declare -A label=(
    [knitpack]="knitpack"
    [join_plain]="tail -c +310 join, no flush"
    [join_flush]="tail -c +310 join + sync per slice"
    [cp]="cp of the original (floor)"
)

# Same for every tool before every run: nothing dirty left behind by the run
# before, and the inputs out of this machine's page cache.
prepare() {
    local set=$1 original=$2
    rm -f "$work/out/"*
    sync
    local f
    for f in "$work/$set/"* "$work/orig/$original"; do
        dd if="$f" iflag=nocache count=0 status=none
    done
}

run_tool() {
    local tool=$1 set=$2 original=$3 result=$4
    local slices=("$work/$set/"*)
    local out="$work/out/$original"
    case $tool in
        knitpack)   "$measure" "$result" "$timeout_s" "$knitpack" "$work/$set" "$work/out" ;;
        join_plain) "$measure" "$result" "$timeout_s" bash -c "$join_plain" join "$out" "${slices[@]}" ;;
        join_flush) "$measure" "$result" "$timeout_s" bash -c "$join_flush" join "$out" "${slices[@]}" ;;
        cp)         "$measure" "$result" "$timeout_s" cp -- "$work/orig/$original" "$out" ;;
    esac </dev/null >/dev/null
}

# Check once that eviction works here, so the README can say what it means.
sync
dd if="$work/orig/MID.DAT" iflag=nocache count=0 status=none
if command -v fincore >/dev/null; then
    cached=$(fincore -nb -o RES "$work/orig/MID.DAT" | awk '{ print $1 }')
    say "== page cache: $cached bytes of a 100 MiB input left cached after eviction"
fi

printf 'set\ttool\trun\twall_s\tuser_s\tsys_s\trss_kib\n' > "$work/runs.tsv"
for entry in "${sets[@]}"; do
    IFS='|' read -r name title original slice_bytes <<<"$entry"
    say "== $title"
    for ((run = 1; run <= runs; run++)); do
        # Rotate the order so no tool always follows the same one.
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool=${tools[$(( (k + run - 1) % ${#tools[@]} ))]}
            prepare "$name" "$original"
            if ! run_tool "$tool" "$name" "$original" "$work/result"; then
                die "$tool failed on $title: $(cat "$work/result")"
            fi
            cmp -s "$work/orig/$original" "$work/out/$original" \
                || die "$tool did not restore $title identically"
            read -r wall user sys rss _ < "$work/result"
            printf '%s\t%s\t%d\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$run" \
                "$wall" "$user" "$sys" "$rss" >> "$work/runs.tsv"
            say "   run $run $tool: wall ${wall}s cpu $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')s rss ${rss}KiB"
        done
    done
done
rm -f "$work/out/"*

# Medians of wall and CPU time; the largest peak RSS seen.
summary=$(awk -F'\t' 'NR > 1 {
        key = $1 "\t" $2
        n[key]++
        wall[key, n[key]] = $4
        cpu[key, n[key]] = $5 + $6
        if ($7 > rss[key]) rss[key] = $7
    }
    function median(arr, key, count,    i, j, t, v) {
        for (i = 1; i <= count; i++) v[i] = arr[key, i]
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    END { for (key in n) printf "%s\t%.3f\t%.3f\t%d\n", key, median(wall, key, n[key]), median(cpu, key, n[key]), rss[key] }' \
    "$work/runs.tsv")

field() {  # set tool column(3 wall, 4 cpu, 5 rss)
    awk -F'\t' -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t { print $c }' <<<"$summary"
}

echo
echo "Machine: $(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }'), $(nproc) CPUs;" \
     "$(df -PT "$work" | awk 'NR == 2 { print $1 " (" $2 ")" }') under $work; kernel $(uname -r)"
echo "Runs per set and tool: $runs (medians; peak RSS is the largest seen)"
echo
echo "| set | tool | wall s | CPU s (user+sys) | peak RSS MiB | knitpack ÷ this: wall | knitpack ÷ this: CPU |"
echo "|---|---|---:|---:|---:|---:|---:|"
for entry in "${sets[@]}"; do
    IFS='|' read -r name title original slice_bytes <<<"$entry"
    kw=$(field "$name" knitpack 3)
    kc=$(field "$name" knitpack 4)
    for tool in "${tools[@]}"; do
        w=$(field "$name" "$tool" 3)
        c=$(field "$name" "$tool" 4)
        r=$(field "$name" "$tool" 5)
        if [[ $tool == knitpack ]]; then
            ratios="| | "
        else
            ratios=$(awk -v kw="$kw" -v kc="$kc" -v w="$w" -v c="$c" \
                'BEGIN { printf "| %.2f× | %.2f× ", (w > 0 ? kw / w : 0), (c > 0 ? kc / c : 0) }')
        fi
        awk -v s="$title" -v t="${label[$tool]}" -v w="$w" -v c="$c" -v r="$r" -v ratios="$ratios" \
            'BEGIN { printf "| %s | %s | %.3f | %.3f | %.2f %s|\n", s, t, w, c, r / 1024, ratios }'
    done
done

echo
echo "| set | wall ÷ join with sync (target ≤ 1.10) | CPU ÷ plain join (target ≤ 1.10) | knitpack peak RSS (target < 4 MiB) |"
echo "|---|---|---|---|"
for entry in "${sets[@]}"; do
    IFS='|' read -r name title original slice_bytes <<<"$entry"
    awk -v s="$title" -v kw="$(field "$name" knitpack 3)" -v kc="$(field "$name" knitpack 4)" \
        -v kr="$(field "$name" knitpack 5)" -v fw="$(field "$name" join_flush 3)" \
        -v pc="$(field "$name" join_plain 4)" 'BEGIN {
            wr = kw / fw; cr = kc / pc
            printf "| %s | %.2f× %s | %.2f× %s | %.2f MiB %s |\n", s,
                wr, (wr <= 1.10 ? "met" : "MISSED"), cr, (cr <= 1.10 ? "met" : "MISSED"),
                kr / 1024, (kr < 4096 ? "met" : "MISSED") }'
done
