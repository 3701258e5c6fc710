#!/usr/bin/env bash
# Prints again, after CTest's summary, the end of what each failed test of the last run printed,
# so that a log read from its end (a CI page) shows why a test failed, an abort's message
# included, and not only its name.
# usage: failed-test-output.sh BUILD_DIR [LINES]
set -uo pipefail

dir="$1/Testing/Temporary"
lines="${2:-40}"
[ -f "$dir/LastTestsFailed.log" ] && [ -f "$dir/LastTest.log" ] || exit 0

while IFS= read -r entry; do
    name="${entry#*:}"
    echo
    echo "==== the end of what $name printed ===="
    # The test's block runs from its "Test:" line to its time; its output lies between "Output:"
    # (and the rule after it) and "<end of output>".
    awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == name); next }
        inside && $0 == "Output:" { out = 1; getline; next }
        inside && out && $0 == "<end of output>" { out = 0; inside = 0; next }
        inside && out { print }
    ' "$dir/LastTest.log" | tail -n "$lines"
done < "$dir/LastTestsFailed.log"
exit 0
