// A table test as this tree writes them: each row in a call of its own,
// under SCOPED_TRACE of its name, so that a failing ASSERT ends that row
// alone. This one is made to fail on its second of four rows; it is run on
// purpose (it is disabled in every other run) by table_rows.sh, which
// checks that the failure names the row and that the rows after it ran.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(TableRowsTest, DISABLED_FailsOnItsSecondRowAndRunsTheRest) {
  const struct {
    const char* name;
    int value;
  } rows[] = {{"row one", 1}, {"row two", -2}, {"row three", 3}, {"row four", 4}};
  for (const auto& row : rows) {
    [&] {
      SCOPED_TRACE(row.name);
      ASSERT_GT(row.value, 0);
      std::printf("%s ran to its end\n", row.name);
    }();
  }
}

}  // namespace
