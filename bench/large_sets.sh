#!/usr/bin/env bash
# large_sets.sh -- restore sets of more than 2 GiB and of 4 GiB - 1 bytes (the
# largest total a header can hold) and check every byte, the size, the times
# and the read-only bit. Slow (minutes) and not part of ctest.
#
# usage: bench/large_sets.sh
# Environment: KNITPACK_LARGE_DIR where the work folder knitpack-large is made
#                                 (default /tmp; needs 9 GiB free)
#              KNITPACK_BIN       the knitpack to check (default: a Release
#                                 build made here from this checkout)
#              KNITSLICE_BIN      the knitslice that makes the sets (likewise)
#
# Originals are sparse with random data at the start, around 2 GiB, at the
# end and around every slice boundary, so a misplaced slice shows; cmp still
# compares every byte, holes included. knitslice cuts each one with the
# times and the write permission the case gives it; its slices hold every
# byte, holes too.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${KNITPACK_LARGE_DIR:-/tmp}/knitpack-large
timeout_s=3600
margin_kib=$((256 * 1024))

say() { printf '%s\n' "$*" >&2; }
die() { say "large_sets.sh: $*"; exit 1; }
free_kib() { df -Pk "$work" | awk 'NR == 2 { print $4 }'; }
need_space() {  # bytes, what for
    local need=$(( $1 / 1024 + margin_kib )) have
    have=$(free_kib)
    if (( have < need )); then
        die "$work has $((have / 1024)) MiB free; $2 needs $((need / 1024)) MiB"
    fi
}

for tool in cmake cmp dd truncate stat df du timeout awk touch chmod; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done
say "== building (Release, no sanitizers)"
# shellcheck source=bench/build.sh
source "$here/build.sh"

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
need_space $((8 * 1024 * 1024 * 1024)) "a 4 GiB set and its restore"

GiB=$((1024 * 1024 * 1024))
# label | total bytes | data bytes of every slice but the last | source form |
# last-access time | last-write time | attribute
cases=(
    "over 2 GiB, first slice file over 2 GiB|2300000007|2200000000|folder|1234567890.1234567|1500000000.7654321|-"
    "4 GiB - 1 in 100 slices, slice 99 last|4294967295|42949673|first slice|4102444800.0000001|4102444799.9999999|-"
    "4 GiB - 1, first slice file exactly 4 GiB - 1|4294967295|4294966986|original name|946684800.5|315532800.0000099|read-only"
)

# Random bytes at [offset, offset + length), kept inside the file.
put_data() {
    local file=$1 total=$2 offset=$3 length=$4
    if (( length > total )); then length=$total; fi
    if (( offset < 0 )); then offset=0; fi
    if (( offset + length > total )); then offset=$((total - length)); fi
    dd if=/dev/urandom of="$file" bs="$length" count=1 iflag=fullblock \
       oflag=seek_bytes seek="$offset" conv=notrunc status=none
}

failures=0
results=()
for entry in "${cases[@]}"; do
    IFS='|' read -r label total sizes form atime mtime attribute <<<"$entry"
    say "== $label"
    rm -rf "$work/case"
    mkdir -p "$work/case/orig" "$work/case/set" "$work/case/out"
    name=LARGE.BIN
    orig=$work/case/orig/$name

    truncate -s "$total" "$orig"
    put_data "$orig" "$total" 0 $((1024 * 1024))
    if (( total > 2 * GiB )); then
        put_data "$orig" "$total" $((2 * GiB - 512 * 1024)) $((1024 * 1024))
    fi
    put_data "$orig" "$total" $((total - 1024 * 1024)) $((1024 * 1024))
    # Around every slice boundary.
    for ((b = sizes; b < total; b += sizes)); do
        put_data "$orig" "$total" $((b - 65536)) 131072
    done
    [[ $(stat -c %s "$orig") == "$total" ]] || die "the original is not $total bytes"
    used_kib=$(du -k "$orig" | awk '{ print $1 }')
    if (( used_kib > 64 * 1024 )); then
        say "   this filesystem keeps no holes: the original takes real space"
    fi
    need_space $((2 * total)) "the slice set and the restore"

    touch -a -d "@$atime" "$orig"
    touch -m -d "@$mtime" "$orig"
    [[ $attribute == read-only ]] && chmod a-w "$orig"
    "$knitslice" -s $((sizes + 309)) "$orig" "$work/case/set" >"$work/case/cut" 2>&1 ||
        die "knitslice could not cut $label: $(tail -n 2 "$work/case/cut")"
    count=$(find "$work/case/set" -type f | wc -l)
    slices=("$work/case/set/"*)
    first=${slices[0]##*/}
    say "   $count slices; $first holds $(stat -c %s "$work/case/set/$first") bytes"
    need_space "$total" "the restore"

    case $form in
        folder)          source=$work/case/set ;;
        "first slice")   source=$work/case/set/$first ;;
        "original name") source=$work/case/set/$name ;;
    esac
    problems=()
    start=$SECONDS
    set +e
    timeout "$timeout_s" "$knitpack" "$source" "$work/case/out" </dev/null >"$work/case/log" 2>&1
    status=$?
    set -e
    elapsed=$((SECONDS - start))
    restored=$work/case/out/$name
    if (( status != 0 )); then
        problems+=("exit status $status: $(tail -n 2 "$work/case/log" | tr '\n' ' ')")
    fi
    if [[ ! -f $restored ]]; then
        problems+=("nothing restored")
    else
        size=$(stat -c %s "$restored")
        [[ $size == "$total" ]] || problems+=("size $size, not $total")
        # The header keeps 100 ns; the file's last two digits must be zero.
        want_atime=$(awk -F. '{ printf "%s.%-7s00", $1, $2 }' <<<"$atime" | tr ' ' 0)
        want_mtime=$(awk -F. '{ printf "%s.%-7s00", $1, $2 }' <<<"$mtime" | tr ' ' 0)
        got_atime=$(stat -c %.9X "$restored")
        got_mtime=$(stat -c %.9Y "$restored")
        [[ $got_atime == "$want_atime" ]] || problems+=("last access $got_atime, not $want_atime")
        [[ $got_mtime == "$want_mtime" ]] || problems+=("last write $got_mtime, not $want_mtime")
        # Only after the times: reading may move the last-access time.
        if ! timeout "$timeout_s" cmp "$orig" "$restored" >"$work/case/cmp" 2>&1; then
            problems+=("content differs: $(head -c 200 "$work/case/cmp")")
        fi
        mode=$(stat -c %a "$restored")
        if [[ $attribute == read-only ]]; then
            (( (8#$mode & 8#222) == 0 )) || problems+=("mode $mode keeps write permission")
        else
            (( (8#$mode & 8#200) != 0 )) || problems+=("mode $mode lost write permission")
        fi
    fi
    if (( ${#problems[@]} == 0 )); then
        results+=("PASS  $label: $total bytes, $count slices, source as $form, restored in ${elapsed}s; every byte, size, times and mode right")
    else
        failures=$((failures + 1))
        results+=("FAIL  $label: $(printf '%s; ' "${problems[@]}")")
    fi
    rm -rf "$work/case"
done

printf '%s\n' "${results[@]}"
if (( failures > 0 )); then
    echo "$failures of ${#cases[@]} large sets FAILED"
    exit 1
fi
echo "all ${#cases[@]} large sets restored exactly"
