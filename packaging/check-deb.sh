#!/usr/bin/env bash
# Pack a built Linux tree as a .deb and check it as a Debian packager would.
#
#   packaging/check-deb.sh BUILD_DIR OUT_DIR [VERSION]
#
# BUILD_DIR is a configured and built (`all`) knitpack tree, best a Release
# or RelWithDebInfo one; the package lands in OUT_DIR. Checks: the control
# fields, root ownership and permissions of every entry, the copyright file,
# the changelog and the manual pages as `gzip -9n` writes them, the hardening
# of the three programs (knitpack, knitslice, knitinfo), and lintian, whose output is printed and must hold no error
# and no warning. Exit 0 when all holds, 1 when a check failed, 77 (skipped)
# when a tool is missing.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd) || exit 1
out_dir=$2
version=${3:-}
cpack=${CPACK:-cpack}  # another CMake's cpack, when set

for tool in "$cpack" dpkg-deb lintian gzip readelf; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (Debian package: cmake, dpkg, lintian, gzip, binutils)"
        exit 77
    fi
done

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$out_dir"
mkdir -p "$out_dir"
if ! (cd "$out_dir" && "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB >cpack.log 2>&1); then
    cat "$out_dir/cpack.log"
    echo "FAILED: cpack"
    exit 1
fi
shopt -s nullglob
debs=("$out_dir"/knitpack_*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
    echo "FAILED: cpack made ${#debs[@]} .deb files in $out_dir"
    exit 1
fi
deb=${debs[0]}
echo "== $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ -z "$version" ] || [ "$(field Version)" = "$version" ] ||
    fail "Version is '$(field Version)', not $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] ||
    fail "Maintainer '$(field Maintainer)' is no name with a mail address"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
[ "$(field Description | sed -n '2,$p' | wc -l)" -ge 2 ] ||
    fail "the Description has no extended lines"
[ -n "$(field Depends)" ] || fail "no Depends"
description=$(field Description)
for program in knitpack knitslice knitinfo; do
    grep -qiw "$program" <<<"$description" || fail "the Description does not mention $program"
done

# Every entry root's, folders and the programs 755, everything else 644.
while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || fail "$path belongs to $owner"
    case "$mode:$path" in
        d*) [ "$mode" = drwxr-xr-x ] || fail "folder $path has mode $mode" ;;
        *:./usr/bin/knitpack | *:./usr/bin/knitslice | *:./usr/bin/knitinfo)
            [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
    esac
done < <(dpkg-deb -c "$deb")

tree="$out_dir/tree"
dpkg-deb -x "$deb" "$tree"
doc="$tree/usr/share/doc/knitpack"
programs=(knitpack knitslice knitinfo)
expected=(usr/share/doc/knitpack/copyright usr/share/doc/knitpack/changelog.gz)
for program in "${programs[@]}"; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
for path in "${expected[@]}"; do
    [ -f "$tree/$path" ] || fail "the package lacks /$path"
done
[ -f "$doc/copyright" ] && head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
cmp -s "$doc/copyright" "$source_dir/packaging/debian/copyright" ||
    fail "copyright differs from packaging/debian/copyright"

# gzip -n leaves the name out (flag bit 3) and the time stamp zero.
check_gzip() {
    local file=$1 source=$2
    [ -f "$file" ] || return
    gzip -t "$file" || fail "$file is no gzip file"
    local header
    header=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
    [ "${header:6:2}" = 00 ] || fail "$file carries a name (gzip flags ${header:6:2}): not made with -n"
    [ "${header:8:8}" = 00000000 ] || fail "$file carries a time stamp: not made with -n"
    gzip -dc "$file" | cmp -s - "$source" || fail "$file does not hold $source"
}
for program in "${programs[@]}"; do
    check_gzip "$tree/usr/share/man/man1/$program.1.gz" "$source_dir/docs/$program.1"
done
check_gzip "$doc/changelog.gz" "$source_dir/packaging/debian/changelog"
if command -v dpkg-parsechangelog >/dev/null 2>&1 && [ -f "$doc/changelog.gz" ]; then
    changelog_version=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
    [ "$changelog_version" = "$(field Version)" ] ||
        fail "the changelog's last entry is for $changelog_version, the package is $(field Version)"
fi

# Hardening: PIE, read-only relocations bound at start-up, stack protector
# and fortified calls; and no symbol table left.
for program in "${programs[@]}"; do
    [ -f "$tree/usr/bin/$program" ] || continue
    # Captured first: grep -q ending a pipe early would fail it under pipefail.
    elf=$(readelf -hldSW --dyn-syms "$tree/usr/bin/$program")
    grep -q 'Type: *DYN' <<<"$elf" || fail "$program is not position-independent"
    grep -q GNU_RELRO <<<"$elf" || fail "$program has no RELRO segment"
    grep -Eq 'FLAGS.*(BIND_NOW|NOW)' <<<"$elf" || fail "$program is not bound now"
    grep -q __stack_chk_fail <<<"$elf" || fail "$program has no stack protector"
    grep -Eq '__[a-z]+_chk@' <<<"$elf" || fail "$program calls no fortified function"
    grep -q '\.symtab' <<<"$elf" && fail "$program is not stripped"
done

echo "== lintian $(lintian --version | sed 's/^Lintian v//')"
lintian_output=$(lintian --fail-on error,warning "$deb" 2>/dev/null)
lintian_status=$?
if [ -n "$lintian_output" ]; then
    echo "$lintian_output"
else
    echo "(no tags)"
fi
[ $lintian_status -eq 0 ] || fail "lintian exited with $lintian_status"
grep -q '^[EW]:' <<<"$lintian_output" && fail "lintian reports errors or warnings"

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package passes every check"
