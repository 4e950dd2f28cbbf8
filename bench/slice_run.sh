#!/usr/bin/env bash
# slice_run.sh -- time knitslice against split -b of the same piece size.
#
# usage: bench/slice_run.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder knitslice-bench is made
#                                  (default /tmp; needs 3 GiB free)
#              KNITPACK_BENCH_RUNS runs per tool (default 5)
#              KNITSLICE_BIN       the knitslice to measure (default: a Release
#                                  build made here from this checkout)
# Prints a Markdown table of medians and knitslice's ratios to the targets.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/knitslice-bench
runs=${KNITPACK_BENCH_RUNS:-5}
timeout_s=1800
need_kib=$((3 * 1024 * 1024))
# 11 MiB pieces: 1 GiB in 94 slices, within a set's 100.
piece=11534336

say() { printf '%s\n' "$*" >&2; }
die() { say "slice_run.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
for tool in cmake split sync cat dd df awk cmp tail; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"
[[ -x $knitslice ]] || die "no knitslice at $knitslice"

rm -rf "$work"
mkdir -p "$work/out"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
(( free_kib >= need_kib )) || die "$work has $((free_kib / 1024)) MiB free; needs $((need_kib / 1024)) MiB"
trap 'rm -rf "$work"' EXIT

say "== 1 GiB of random data"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/BIG.DAT"

tools=(knitslice split_plain split_sync)
declare -A label=(
    [knitslice]="knitslice -s $piece"
    [split_plain]="split -b $piece"
    [split_sync]="split -b $piece, sync per piece"
)

# Nothing dirty left by the run before, and the input out of the page cache.
prepare() {
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    dd if="$work/BIG.DAT" iflag=nocache count=0 status=none
}

run_tool() {
    local tool=$1 result=$2
    case $tool in
        knitslice)   "$measure" "$result" "$timeout_s" "$knitslice" -s "$piece" "$work/BIG.DAT" "$work/out" ;;
        split_plain) "$measure" "$result" "$timeout_s" split -b "$piece" "$work/BIG.DAT" "$work/out/BIG.D" ;;
        # shellcheck disable=SC2016
        split_sync)  "$measure" "$result" "$timeout_s" split -b "$piece" \
                         --filter='cat > "$FILE" && sync "$FILE"' "$work/BIG.DAT" "$work/out/BIG.D" ;;
    esac </dev/null >/dev/null
}

# knitslice's slices carry their headers; split's pieces are the bare data.
check_output() {
    local tool=$1
    if [[ $tool == knitslice ]]; then
        for f in "$work/out/"*; do tail -c +310 -- "$f"; done | cmp -s - "$work/BIG.DAT"
    else
        cat "$work/out/"* | cmp -s - "$work/BIG.DAT"
    fi
}

printf 'tool\trun\twall_s\tuser_s\tsys_s\trss_kib\n' > "$work/runs.tsv"
for ((run = 1; run <= runs; run++)); do
    for ((k = 0; k < ${#tools[@]}; k++)); do
        tool=${tools[$(( (k + run - 1) % ${#tools[@]} ))]}
        prepare
        run_tool "$tool" "$work/result" || die "$tool failed: $(cat "$work/result")"
        check_output "$tool" || die "$tool's pieces do not join to the original"
        read -r wall user sys rss _ < "$work/result"
        printf '%s\t%d\t%s\t%s\t%s\t%s\n' "$tool" "$run" "$wall" "$user" "$sys" "$rss" >> "$work/runs.tsv"
        say "   run $run $tool: wall ${wall}s cpu $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')s rss ${rss}KiB"
    done
done

summary=$(awk -F'\t' 'NR > 1 {
        n[$1]++; wall[$1, n[$1]] = $3; cpu[$1, n[$1]] = $4 + $5
        if ($6 > rss[$1]) rss[$1] = $6
    }
    function median(arr, key, count,    i, j, t, v) {
        for (i = 1; i <= count; i++) v[i] = arr[key, i]
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    END { for (key in n) printf "%s\t%.3f\t%.3f\t%d\n", key, median(wall, key, n[key]), median(cpu, key, n[key]), rss[key] }' \
    "$work/runs.tsv")
field() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t { print $c }' <<<"$summary"; }

echo
echo "Machine: $(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }'), $(nproc) CPUs;" \
     "$(df -PT "$work" | awk 'NR == 2 { print $1 " (" $2 ")" }') under $work; kernel $(uname -r); $runs runs"
echo
echo "| tool | wall s | CPU s (user+sys) | peak RSS MiB |"
echo "|---|---:|---:|---:|"
for tool in "${tools[@]}"; do
    awk -v t="${label[$tool]}" -v w="$(field "$tool" 2)" -v c="$(field "$tool" 3)" -v r="$(field "$tool" 4)" \
        'BEGIN { printf "| %s | %.3f | %.3f | %.2f |\n", t, w, c, r / 1024 }'
done
echo
awk -v kw="$(field knitslice 2)" -v kc="$(field knitslice 3)" -v kr="$(field knitslice 4)" \
    -v sw="$(field split_sync 2)" -v pc="$(field split_plain 3)" 'BEGIN {
        wr = kw / sw; cr = kc / pc
        print "| CPU ÷ plain split (target ≤ 1.10) | wall ÷ syncing split (target ≤ 1.10) | peak RSS (target < 4 MiB) |"
        print "|---|---|---|"
        printf "| %.2f× %s | %.2f× %s | %.2f MiB %s |\n", cr, (cr <= 1.10 ? "met" : "MISSED"),
            wr, (wr <= 1.10 ? "met" : "MISSED"), kr / 1024, (kr < 4096 ? "met" : "MISSED") }'
