// Text from outside on its way to a terminal, a notification and a widget
// that guesses markup: what each shows of the characters that could act.
#include "reports/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OutsideTextTest, NothingActsOnATerminal) {
  const struct {
    const char* name;
    QString text;
    const char* shown;
  } cases[] = {
      {"a title set by OSC", QStringLiteral("\x1b]0;OWNED\x07"), R"(\x1B]0;OWNED\x07)"},
      {"the screen cleared", QStringLiteral("\x1b[2J"), R"(\x1B[2J)"},
      {"a line overwritten", QStringLiteral("ok\rfake"), R"(ok\x0Dfake)"},
      {"a line of its own", QStringLiteral("one\ntwo"), R"(one\x0Atwo)"},
      {"DEL", QStringLiteral("a\x7f"), R"(a\x7F)"},
      {"the C1 CSI", QStringLiteral("\u009b31m"), R"(\u009B31m)"},
      {"an OSC in C1", QStringLiteral("\u009d0;x\u009c"), R"(\u009D0;x\u009C)"},
      {"text turned around", QStringLiteral("\u202egpj.exe"), R"(\u202Egpj.exe)"},
      {"an isolate", QStringLiteral("\u2066x\u2069"), R"(\u2066x\u2069)"},
      {"letters, marks and places as they are", QStringLiteral("Ёлка «%1» %2B <b>&amp; 😀 \u00a0"),
       "Ёлка «%1» %2B <b>&amp; 😀 \u00a0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reports::ForTerminal(c.text).toStdString(), c.shown);
  }
}

TEST(OutsideTextTest, MarkupIsShownAsItsCharacters) {
  const QString text = QStringLiteral("<a href=\"http://127.0.0.2/\">Войдите</a> & <img src=x>");
  EXPECT_EQ(reports::ForNotification(text).toStdString(),
            "&lt;a href=&quot;http://127.0.0.2/&quot;&gt;Войдите&lt;/a&gt; &amp; &lt;img "
            "src=x&gt;");
  const QString rich = reports::ForGuessingWidget(QStringLiteral("<h1>  Большой</h1>"));
  EXPECT_TRUE(rich.startsWith(u'<'));  // read as markup, which shows the escapes as characters
  EXPECT_NE(rich.indexOf(QStringLiteral("&lt;h1&gt;  Большой&lt;/h1&gt;")), -1);
}

}  // namespace
