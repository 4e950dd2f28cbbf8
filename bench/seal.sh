#!/usr/bin/env bash
# seal.sh -- what the seal costs: a sealed 1 GiB set restored against the
# same set with its seal cleared and against cp of the original, and
# knitslice cutting 1 GiB sealed against the same data cut unsealed.
#
# usage: bench/seal.sh
# Environment: KNITPACK_BENCH_DIR  where the work folder knitpack-seal is made
#                                  (default /tmp; needs 7 GiB free)
#              KNITPACK_BENCH_RUNS rounds (default 7); each round runs every
#                                  command of a part once, in a rotating order
#              KNITPACK_BENCH_KEEP set: keep the work folder afterwards
#              KNITPACK_BIN, KNITSLICE_BIN, KNITINFO_BIN
#                                  the programs to measure (default: a Release
#                                  build made here from this checkout)
# Prints Markdown tables; per-run figures are in knitpack-seal/runs.tsv.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_BENCH_DIR:-/tmp}/knitpack-seal
runs=${KNITPACK_BENCH_RUNS:-7}
timeout_s=1800
need_kib=$((7 * 1024 * 1024))
# 11 MiB pieces for knitslice, as in slice_run.sh: 1 GiB in 94 slices.
piece=11534336
# Seal bytes of a header: the mark in the reserved bytes, and the seal after
# the name.
mark_at=33 mark_bytes=4 seal_at=287 seal_bytes=22

say() { printf '%s\n' "$*" >&2; }
die() { say "seal.sh: $*"; exit 1; }

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "KNITPACK_BENCH_RUNS must be a positive number"
for tool in cmake cp cmp dd df awk tail sync head grep; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"

rm -rf "$work"
mkdir -p "$work/orig" "$work/out"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( free_kib < need_kib )); then
    die "$work has $((free_kib / 1024)) MiB free; the benchmark needs $((need_kib / 1024)) MiB"
fi
if [[ -z ${KNITPACK_BENCH_KEEP:-} ]]; then
    trap 'rm -rf "$work"' EXIT
fi

say "== 1 GiB of random data, cut sealed, and a copy with the seal cleared"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/orig/BIG.DAT"
# A name of 250 bytes leaves no room for a seal; knitslice cuts the same data
# unsealed, along the same path otherwise. A hard link: one file, one cache.
long_name=$(printf 'L%.0s' {1..246}).DAT
ln "$work/orig/BIG.DAT" "$work/orig/$long_name"

seal_line() {  # folder -> knitinfo's line about the seal
    "$knitinfo" "$1" | grep -E '^Whole|^Seal:' | tr '\n' ' '
}

# name|title|slice data bytes
sets=(
    "g1s10|1 GiB in 10 slices|$(( (1073741824 + 9) / 10 ))"
    "g1s100|1 GiB in 100 slices|$(( (1073741824 + 99) / 100 ))"
)
for entry in "${sets[@]}"; do
    IFS='|' read -r name title slice_bytes <<<"$entry"
    # Both copied from one cut, so that neither lies on the disk as knitslice
    # left it and the other as cp did.
    mkdir -p "$work/$name.cut"
    "$knitslice" -s $((slice_bytes + 309)) "$work/orig/BIG.DAT" "$work/$name.cut" >/dev/null
    cp -r "$work/$name.cut" "$work/$name.sealed"
    cp -r "$work/$name.cut" "$work/$name.unsealed"
    rm -rf "$work/$name.cut"
    for f in "$work/$name.unsealed/"*; do
        dd if=/dev/zero of="$f" bs=1 seek=$mark_at count=$mark_bytes conv=notrunc status=none
        dd if=/dev/zero of="$f" bs=1 seek=$seal_at count=$seal_bytes conv=notrunc status=none
    done
    line=$(seal_line "$work/$name.sealed")
    [[ $line == *'sealed: every byte checked'* ]] || die "$title is not sealed: $line"
    line=$(seal_line "$work/$name.unsealed")
    [[ $line == *'carries no seal'* && $line == *Whole* ]] \
        || die "$title with its seal cleared is not a whole unsealed set: $line"
    say "   $title: $(find "$work/$name.sealed" -type f | wc -l) slices, and an unsealed copy"
done

declare -A label=(
    [sealed]="knitpack, sealed set"
    [unsealed]="knitpack, same set unsealed"
    [cp]="cp of the original (floor)"
    [cut_sealed]="knitslice -s $piece, sealed"
    [cut_unsealed]="knitslice -s $piece, unsealed (250-byte name)"
)
restore_tools=(sealed unsealed cp)
cut_tools=(cut_sealed cut_unsealed)

# Before every run: nothing dirty left by the run before, and every input
# dropped from this machine's page cache.
evict() {
    local f
    for f; do dd if="$f" iflag=nocache count=0 status=none; done
}
prepare() {
    local name=$1
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    if [[ $name == cut ]]; then
        evict "$work/orig/BIG.DAT"
    else
        evict "$work/$name.sealed/"* "$work/$name.unsealed/"* "$work/orig/BIG.DAT"
    fi
}

run_tool() {
    local tool=$1 name=$2 result=$3
    case $tool in
        sealed)       "$measure" "$result" "$timeout_s" "$knitpack" "$work/$name.sealed" "$work/out" ;;
        unsealed)     "$measure" "$result" "$timeout_s" "$knitpack" "$work/$name.unsealed" "$work/out" ;;
        cp)           "$measure" "$result" "$timeout_s" cp -- "$work/orig/BIG.DAT" "$work/out/BIG.DAT" ;;
        cut_sealed)   "$measure" "$result" "$timeout_s" "$knitslice" -s "$piece" "$work/orig/BIG.DAT" "$work/out" ;;
        cut_unsealed) "$measure" "$result" "$timeout_s" "$knitslice" -s "$piece" "$work/orig/$long_name" "$work/out" ;;
    esac </dev/null >/dev/null
}

check_output() {
    local tool=$1 round=$2
    case $tool in
        cut_*)
            local f
            for f in "$work/out/"*; do tail -c +310 -- "$f"; done | cmp -s - "$work/orig/BIG.DAT" \
                || die "$tool's slices do not join to the original"
            # Once for each: the set is as sealed as its label says.
            if (( round == 1 )); then
                local line want='sealed: every byte checked'
                line=$(seal_line "$work/out")
                [[ $tool == cut_unsealed ]] && want='carries no seal'
                [[ $line == *"$want"* ]] || die "$tool made a set that knitinfo judges: $line"
            fi
            ;;
        *)
            cmp -s "$work/orig/BIG.DAT" "$work/out/BIG.DAT" || die "$tool did not restore identically"
            ;;
    esac
}

# Check once that eviction works here, so the README can say what it means.
sync
evict "$work/orig/BIG.DAT"
if command -v fincore >/dev/null; then
    cached=$(fincore -nb -o RES "$work/orig/BIG.DAT" | awk '{ print $1 }')
    say "== page cache: $cached bytes of the 1 GiB original left cached after eviction"
fi

printf 'part\ttool\trun\twall_s\tuser_s\tsys_s\trss_kib\n' > "$work/runs.tsv"
measure_part() {  # name title tool...
    local name=$1 title=$2
    shift 2
    local tools=("$@") run k tool wall user sys rss _
    say "== $title"
    for ((run = 1; run <= runs; run++)); do
        # Rotate the order so no command always follows the same one.
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool=${tools[$(( (k + run - 1) % ${#tools[@]} ))]}
            prepare "$name"
            run_tool "$tool" "$name" "$work/result" || die "$tool failed on $title: $(cat "$work/result")"
            check_output "$tool" "$run"
            read -r wall user sys rss _ < "$work/result"
            printf '%s\t%s\t%d\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$run" \
                "$wall" "$user" "$sys" "$rss" >> "$work/runs.tsv"
            say "   run $run $tool: wall ${wall}s cpu $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')s rss ${rss}KiB"
        done
    done
}
for entry in "${sets[@]}"; do
    IFS='|' read -r name title slice_bytes <<<"$entry"
    measure_part "$name" "$title" "${restore_tools[@]}"
done
measure_part cut "knitslice, 1 GiB in 11 MiB slices" "${cut_tools[@]}"
rm -rf "$work/out"

# Per part and command: median wall and CPU time, largest peak RSS, and the
# median, smallest and largest of the sealed run's ratio to the other
# command's in the same round.
summary=$(awk -F'\t' '
    function median(arr, key, count,    i, j, t, v) {
        for (i = 1; i <= count; i++) v[i] = arr[key, i]
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    function low(arr, key, count,    i, m) {
        m = arr[key, 1]; for (i = 2; i <= count; i++) if (arr[key, i] < m) m = arr[key, i]; return m
    }
    function high(arr, key, count,    i, m) {
        m = arr[key, 1]; for (i = 2; i <= count; i++) if (arr[key, i] > m) m = arr[key, i]; return m
    }
    NR > 1 {
        key = $1 "\t" $2
        n[key]++
        wall[key, n[key]] = $4
        cpu[key, n[key]] = $5 + $6
        if ($7 > rss[key]) rss[key] = $7
        w[$1, $2, $3] = $4; c[$1, $2, $3] = $5 + $6
    }
    END {
        for (key in n) {
            split(key, kt, "\t")
            sealed = kt[1] == "cut" ? "cut_sealed" : "sealed"
            for (i = 1; i <= n[key]; i++) {
                rw[key, i] = w[kt[1], sealed, i] / w[kt[1], kt[2], i]
                rc[key, i] = c[kt[1], sealed, i] / c[kt[1], kt[2], i]
            }
            printf "%s\t%.3f\t%.3f\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\n", key,
                median(wall, key, n[key]), median(cpu, key, n[key]), rss[key],
                median(rw, key, n[key]), low(rw, key, n[key]), high(rw, key, n[key]),
                median(rc, key, n[key]), low(rc, key, n[key]), high(rc, key, n[key])
        }
    }' "$work/runs.tsv")
field() {  # part tool column(3 wall, 4 cpu, 5 rss, 6-8 wall ratio, 9-11 cpu ratio)
    awk -F'\t' -v s="$1" -v t="$2" -v c="$3" '$1 == s && $2 == t { print $c }' <<<"$summary"
}
ratios() {  # part tool sealed_tool: "ratio of medians | median of pairs (low – high)" for wall, CPU
    local w c
    w=$(awk -v a="$(field "$1" "$3" 3)" -v b="$(field "$1" "$2" 3)" 'BEGIN { printf "%.2f×", a / b }')
    c=$(awk -v a="$(field "$1" "$3" 4)" -v b="$(field "$1" "$2" 4)" 'BEGIN { printf "%.2f×", a / b }')
    printf '| %s; %s (%s – %s) | %s; %s (%s – %s) ' "$w" "$(field "$1" "$2" 6)" "$(field "$1" "$2" 7)" \
        "$(field "$1" "$2" 8)" "$c" "$(field "$1" "$2" 9)" "$(field "$1" "$2" 10)" "$(field "$1" "$2" 11)"
}
row() {  # part title tool sealed_tool
    local r="| | "
    [[ $3 != "$4" ]] && r=$(ratios "$1" "$3" "$4")
    awk -v s="$2" -v t="${label[$3]}" -v w="$(field "$1" "$3" 3)" -v c="$(field "$1" "$3" 4)" \
        -v r="$(field "$1" "$3" 5)" -v ratios="$r" \
        'BEGIN { printf "| %s | %s | %.3f | %.3f | %.2f %s|\n", s, t, w, c, r / 1024, ratios }'
}
verdict() {  # part title sealed_tool unsealed_tool
    awk -v s="$2" -v sw="$(field "$1" "$3" 3)" -v sc="$(field "$1" "$3" 4)" -v sr="$(field "$1" "$3" 5)" \
        -v uw="$(field "$1" "$4" 3)" -v uc="$(field "$1" "$4" 4)" 'BEGIN {
            wr = sw / uw; cr = sc / uc
            printf "| %s | %.2f× %s | %.2f× %s | %.2f MiB %s |\n", s,
                wr, (wr <= 1.10 ? "met" : "MISSED"), cr, (cr <= 1.50 ? "met" : "MISSED"),
                sr / 1024, (sr < 4096 ? "met" : "MISSED") }'
}

echo
echo "Machine: $(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }'), $(nproc) CPUs;" \
     "$(df -PT "$work" | awk 'NR == 2 { print $1 " (" $2 ")" }') under $work; kernel $(uname -r)"
echo "Rounds: $runs (medians; peak RSS is the largest seen); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Ratios: of the medians; then the median of the same round's pairs, smallest – largest."
echo
echo "| set | command | wall s | CPU s (user+sys) | peak RSS MiB | sealed ÷ this: wall | sealed ÷ this: CPU |"
echo "|---|---|---:|---:|---:|---|---|"
for entry in "${sets[@]}"; do
    IFS='|' read -r name title slice_bytes <<<"$entry"
    for tool in "${restore_tools[@]}"; do row "$name" "$title" "$tool" sealed; done
done
for tool in "${cut_tools[@]}"; do row cut "1 GiB cut" "$tool" cut_sealed; done
echo
echo "| sealed ÷ unsealed | wall (target ≤ 1.10) | CPU (target ≤ 1.50) | sealed peak RSS (target < 4 MiB) |"
echo "|---|---|---|---|"
for entry in "${sets[@]}"; do
    IFS='|' read -r name title slice_bytes <<<"$entry"
    verdict "$name" "knitpack, $title" sealed unsealed
done
verdict cut "knitslice, 1 GiB in 94 slices" cut_sealed cut_unsealed
