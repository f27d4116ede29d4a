/*
 * Turns a sync request and a sync outcome into text and back, checks that every compared field
 * returns as it was, and that malformed text gives no value at all.
 */
#include "sync/relay.h"

#include <gtest/gtest.h>

namespace carddav {
namespace {

// Whatever a user may type as a password or a server may say goes to the
// window and back unchanged: spaces, line ends, percent signs, Cyrillic.
TEST(RelayTest, RequestAndOutcomeComeThroughWhatever) {
  // The null string stands for fields left empty, which must keep their place among the others.
  for (const QString& odd : {QString(), QStringLiteral("a b\nc%20d\r"), QStringLiteral("пароль ё"),
                             QStringLiteral("%%\t\\")}) {
    // The added characters make most fields differ, so values swapped on the way would show.
    const RelayedSync sent{
        {QUrl(QStringLiteral("https://dav.example.org/u/книга/?a=1&b= 2")), odd, odd + u'/', {}},
        {odd + u'@', odd}};
    const std::string text = RequestText(sent);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "the request is one line";
    const auto got = ReadRequestText(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->target.url, sent.target.url);
    EXPECT_EQ(got->target.user, odd);
    EXPECT_EQ(got->target.ca_file, odd + u'/');
    EXPECT_EQ(got->credentials.user, odd + u'@');
    EXPECT_EQ(got->credentials.password, odd);

    const exchange::Outcome outcome{77, odd, {odd, QStringLiteral("второй\nи третий")}};
    const auto back = ReadOutcomeText(OutcomeText(outcome));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 77);
    EXPECT_EQ(back->summary, odd);
    EXPECT_EQ(back->problems, outcome.problems);
  }
}

TEST(RelayTest, GarbledTextsAreNoRequestAndNoOutcome) {
  // None, one, four and six words are each turned down whole.
  for (const std::string_view text : {"", "one", "a b c d", "a b c d e f"}) {
    EXPECT_FALSE(ReadRequestText(text)) << text;
  }
  // First a status that is no number, then a number with no line after it.
  for (const std::string_view text : {"", "x\nsummary", "0"}) {
    EXPECT_FALSE(ReadOutcomeText(text)) << text;
  }
}

}  // namespace
}  // namespace carddav
