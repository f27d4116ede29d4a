/*
 * Checks which login is picked for a host from netrc text. FromNetrc is given a file name and also
 * judges the file's mode, while NetrcEntryFor is handed the bytes alone. The files go by relative
 * names, so each test that needs one makes its TempWorkingDir before writing. In an answer `found`
 * and `refused` are separate: with neither set, nothing matched or there was no file.
 */
#include "sync/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace carddav {
namespace {

using phonebook::testing::WriteFile;

// With no user asked for, the first entry of the host wins, so dav.example gives alice, not carol.
// A named user passes over entries with another login and gets the default entry only if its login
// is the same: guest does, dave gets nothing.
TEST(NetrcTest, FindsTheServersLoginAsCurlDoes) {
  const phonebook::testing::TempWorkingDir dir;
  WriteFile("netrc",
            "machine other.example login bob password one\n"
            "machine dav.example\n  login alice\n  password two\n"
            "machine dav.example login carol password three\n"
            "default login guest password four\n");
  // Set outright, since the mode a new file gets depends on the umask, and one open to others
  // would be refused in each row.
  ASSERT_EQ(chmod("netrc", 0600), 0);
  const struct {
    const char* host;
    const char* user;
    std::string login, password;  // empty: nothing found
  } cases[] = {
      {"dav.example", "", "alice", "two"},       {"dav.example", "carol", "carol", "three"},
      {"dav.example", "guest", "guest", "four"},  // no machine entry for that login
      {"nowhere.example", "", "guest", "four"},  {"nowhere.example", "dave", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const NetrcAnswer answer =
          FromNetrc(QStringLiteral("netrc"), QString::fromUtf8(c.host), QString::fromUtf8(c.user));
      EXPECT_FALSE(answer.refused) << c.host << " " << c.user;
      if (c.login.empty()) {
        EXPECT_FALSE(answer.found) << c.host << " " << c.user;
        return;
      }
      ASSERT_TRUE(answer.found) << c.host << " " << c.user;
      EXPECT_EQ(answer.found->user.toStdString(), c.login);
      EXPECT_EQ(answer.found->password.toStdString(), c.password);
    }();
  }
}

// Tokens in double quotes, with curl's escapes, as curl reads them.
TEST(NetrcTest, QuotedTokensAreReadWhole) {
  // The literals are escaped once for C++ as well: the second row's password stands in the text as
  // "a\"b\\c" and is read as a"b\c. The third row has the password before the login and no line
  // end; the last one's open quote runs to the end of the text.
  const struct {
    const char* text;
    const char* login;
    const char* password;
  } cases[] = {
      {"machine dav.example login alice password \"two words\"\n", "alice", "two words"},
      {"machine dav.example login \"al ice\" password \"a\\\"b\\\\c\"\n", "al ice", "a\"b\\c"},
      {"machine dav.example password \"tab\\there\\nline\" login bob", "bob", "tab\there\nline"},
      {"machine \"dav.example\" login carol password x", "carol", "x"},
      {"machine dav.example login dave password \"unclosed", "dave", "unclosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const auto entry = NetrcEntryFor(QByteArray(c.text), QStringLiteral("dav.example"), {});
      ASSERT_TRUE(entry) << c.text;
      EXPECT_EQ(entry->user.toStdString(), c.login) << c.text;
      EXPECT_EQ(entry->password.toStdString(), c.password) << c.text;
    }();
  }
}

TEST(NetrcTest, AFileOthersMayReadIsRefusedAndNoneFindsNothing) {
  const phonebook::testing::TempWorkingDir dir;
  // The entry matches the host asked for, so an empty `found` below comes from the refusal and not
  // from a failed search.
  WriteFile("netrc", "machine dav.example login alice password secret\n");
  // Each mode adds something to 0600 for the group or for others. 0620 lets the group write but
  // not read, and is refused as well.
  for (const mode_t mode : {0644, 0640, 0606, 0620}) {
    ASSERT_EQ(chmod("netrc", mode), 0);
    const NetrcAnswer answer =
        FromNetrc(QStringLiteral("netrc"), QStringLiteral("dav.example"), {});
    EXPECT_TRUE(answer.refused) << std::oct << mode;
    EXPECT_FALSE(answer.found) << std::oct << mode;
  }
  const NetrcAnswer none = FromNetrc(QStringLiteral("missing"), QStringLiteral("dav.example"), {});
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.refused);
}

}  // namespace
}  // namespace carddav
