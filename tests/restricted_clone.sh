#!/usr/bin/env bash
# restricted_clone.sh -- the fast tier again, with the clone and the build
# folder each shown as a folder only its owner may enter, as a clone in
# root's home folder or in a folder from mktemp -d lies: a test that runs the
# program as another user must still be able to. The folders are shown so in
# a mount namespace of this run's own; the real ones are left as they are.
#
#   tests/restricted_clone.sh SOURCE_DIR BUILD_DIR
#
# CTEST names ctest, else it is looked up on PATH. Ends with the inner run's status, or 77 after "SKIPPED: reason" where it
# cannot be done here.
set -uo pipefail
source_dir=$(cd "$1" && pwd -P)
build_dir=$(cd "$2" && pwd -P)

skip() {
    printf 'SKIPPED: %s\n' "$1"
    exit 77
}

if [ -z "${KNITPACK_IN_RESTRICTED_CLONE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root to show the clone's folder with mode 0700 in a mount namespace"
    command -v unshare >/dev/null || skip "unshare is not installed (Debian package util-linux)"
    command -v "${CTEST:-ctest}" >/dev/null || skip "ctest is not on PATH"
    hold=$(mktemp -d /tmp/knitpack-restricted-XXXXXX) || exit 1
    KNITPACK_IN_RESTRICTED_CLONE=$hold unshare --mount --propagation private \
        "$0" "$source_dir" "$build_dir"
    status=$?
    rmdir "$hold" 2>/dev/null
    exit "$status"
fi

# In the namespace: nothing mounted here is seen outside it.
hold=$KNITPACK_IN_RESTRICTED_CLONE
unset KNITPACK_IN_RESTRICTED_CLONE
mount -t tmpfs -o mode=0700 tmpfs "$hold" || exit 1

# show_restricted FOLDER NAME [LEFT_OUT...] -- FOLDER becomes a folder of
# mode 0700 holding its own entries, all but the LEFT_OUT ones.
show_restricted() {
    local folder=$1 name=$2
    shift 2
    mkdir "$hold/$name" && mount --bind "$folder" "$hold/$name" || return 1
    mount -t tmpfs -o mode=0700 tmpfs "$folder" || return 1
    local entry base left
    for entry in "$hold/$name"/* "$hold/$name"/.[!.]* "$hold/$name"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        base=${entry##*/}
        for left in "$@"; do
            [ "$base" = "$left" ] && continue 2
        done
        if [ -L "$entry" ]; then
            cp -P "$entry" "$folder/$base" || return 1
        elif [ -d "$entry" ]; then
            mkdir "$folder/$base" && mount --bind "$entry" "$folder/$base" || return 1
        else
            touch "$folder/$base" && mount --bind "$entry" "$folder/$base" || return 1
        fi
    done
}

show_restricted "$source_dir" source || { echo "cannot restrict $source_dir"; exit 1; }
# The inner run keeps its own skip log and test log: the outer run is still
# writing to the real ones.
show_restricted "$build_dir" build Testing skipped-parts.log ||
    { echo "cannot restrict $build_dir"; exit 1; }

# The setup must really have locked another user out.
if command -v runuser >/dev/null && getent passwd nobody >/dev/null; then
    if runuser -u nobody -- test -x "$build_dir/knitpack"; then
        echo "the user nobody can still reach $build_dir/knitpack: the folders were not restricted"
        exit 1
    fi
fi
echo "the clone and the build folder are now mode 0700; the fast tier:"
cd "$build_dir" && "${CTEST:-ctest}" -L fast --output-on-failure
