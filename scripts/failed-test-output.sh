#!/usr/bin/env bash
# Prints again, after CTest's summary, why the tests of the last run failed, so that a log read
# from its end (a CI page) shows it: the end of what each failed test printed, an abort's message
# included; then one line for each fixture that failed, with every test that was not run for it;
# last, each failed test with how it ended (Failed, Timeout, ...).
# usage: failed-test-output.sh BUILD_DIR [LINES]
# BUILD_DIR/ctest-output.log, CTest's own output (--output-log), gives how each test ended.
set -uo pipefail

dir="$1/Testing/Temporary"
summary="$1/ctest-output.log"
lines="${2:-40}"
[ -f "$dir/LastTestsFailed.log" ] && [ -f "$dir/LastTest.log" ] || exit 0

# How each failed test ended, from the list that closes CTest's output ("  12 - Name (Timeout)").
declare -A ended=()
if [ -f "$summary" ]; then
    while IFS=$'\t' read -r name how; do
        ended["$name"]="$how"
    done < <(sed -n '/^The following tests FAILED:/,$p' "$summary" |
             sed -n -E 's/^[[:space:]]*[0-9]+ - (.*) \(([^()]*)\)$/\1\t\2/p')
fi

# The tests that were not run because a fixture they need failed: CTest's log names the fixture's
# setup test on the line before the test's own block.
declare -A waited=()
while IFS=$'\t' read -r name setup; do
    waited["$name"]="$setup"
done < <(awk '
    /^Failed test dependencies: / { setup = $0; sub(/^Failed test dependencies: /, "", setup); next }
    setup != "" && /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); print $0 "\t" setup; setup = "" }
' "$dir/LastTest.log")

failed=()
while IFS= read -r entry; do
    failed+=("${entry#*:}")
done < "$dir/LastTestsFailed.log"

ran=()
for name in "${failed[@]}"; do
    [ -z "${waited[$name]:-}" ] && ran+=("$name")
done
for name in "${ran[@]}"; do
    echo
    echo "==== the end of what $name printed (${ended[$name]:-Failed}) ===="
    # The test's block runs from its "Test:" line to its time; its output lies between "Output:"
    # (and the rule after it) and "<end of output>".
    awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == name); next }
        inside && $0 == "Output:" { out = 1; getline; next }
        inside && out && $0 == "<end of output>" { out = 0; inside = 0; next }
        inside && out { print }
    ' "$dir/LastTest.log" | tail -n "$lines"
done

# One line for each failed fixture.
declare -A notRun=() notRunCount=()
for name in "${failed[@]}"; do
    setup="${waited[$name]:-}"
    [ -n "$setup" ] || continue
    notRun["$setup"]+=" $name"
    notRunCount["$setup"]=$(( ${notRunCount["$setup"]:-0} + 1 ))
done
for setup in "${!notRun[@]}"; do
    echo
    echo "not run, because ${setup} failed: ${notRunCount[$setup]} tests:${notRun[$setup]}"
done

if [ ${#ran[@]} -gt 0 ]; then
    echo
    echo "failed:"
    for name in "${ran[@]}"; do
        echo "  $name (${ended[$name]:-Failed})"
    done
fi
exit 0
