#!/usr/bin/env bash
# Runs the table test made to fail on its second row: it must fail, name
# that row in its report, and still run the other three to their end.
#
#   table_rows.sh TEST_BINARY
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
status=0
out=$("$1" --gtest_also_run_disabled_tests --gtest_filter='TableRowsTest.*' 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "the failing row did not fail the test: $out"
grep -A3 "Failure" <<<"$out" | grep -q "Expected: (row.value) > (0)" || fail "no failure told: $out"
grep -q "^Google Test trace:" <<<"$out" && grep -q ": row two$" <<<"$out" ||
  fail "the failure does not name its row: $out"
for row in "row one" "row three" "row four"; do
  grep -q "^$row ran to its end$" <<<"$out" || fail "$row did not run: $out"
done
! grep -q "^row two ran to its end$" <<<"$out" || fail "the failing row went on past its ASSERT"
echo "table_rows: the second row's failure named, the other three run"
