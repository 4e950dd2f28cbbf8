#!/usr/bin/env bash
# Runs a check script for ctest and, when it skips (status 77), writes its
# "SKIPPED: reason" line to the run's skip log, so the end of the run names it.
#
#   tests/skip_logged.sh TEST_NAME SKIP_LOG COMMAND [ARGS...]
set -uo pipefail
name=$1
log=$2
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 77 ] && [ -n "$log" ]; then
    reason=$(printf '%s\n' "$output" | sed -n 's/^SKIPPED: //p' | head -n 1)
    printf '%s\t%s\n' "$name" "${reason:-skipped without a reason}" >> "$log"
fi
exit "$status"
