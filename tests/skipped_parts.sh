#!/usr/bin/env bash
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): names every test
# that was skipped in this run, grouped by the reason it gave, so the reason
# shows in the test command's output and not only in LastTest.log.
#
#   tests/skipped_parts.sh SKIP_LOG
#
# Each line of SKIP_LOG is "TEST<tab>REASON". Always ends with status 0.
log=${1:-}
if [ -z "$log" ] || [ ! -s "$log" ]; then
    echo "Skipped parts: none."
    exit 0
fi
echo "Skipped parts of this run, and why:"
awk -F '\t' '
    {
        if (!($2 in count)) order[++reasons] = $2
        count[$2]++
        names[$2] = names[$2] (count[$2] > 1 ? ", " : "") $1
    }
    END {
        for (i = 1; i <= reasons; i++) {
            reason = order[i]
            printf "  %s\n      %d test%s: %s\n", reason, count[reason],
                   (count[reason] > 1 ? "s" : ""), names[reason]
        }
    }' "$log"
exit 0
