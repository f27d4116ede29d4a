// The settings file as this program writes it, read back by QSettings as
// it was given: any text, in any group.
#include "sync/ini_text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>

#include "support/temp_dir.h"

namespace carddav {
namespace {

// Each value is written under each group, then read through QSettings itself, so the escaping is
// judged by the reader it is meant for.
TEST(IniTextTest, QSettingsReadsBackEveryValueAsWritten) {
  // The name is also the key, so spaces and a comma are tried in keys too. The control characters'
  // literals are split because a C++ \x escape takes in all the hex digits after it.
  const struct {
    const char* name;
    QString value;
  } cases[] = {
      {"plain", QStringLiteral("https://dav.example/alice/book/")},
      {"a comma, which would make a list", QStringLiteral("Получено записей: 1, отправлено: 2")},
      {"semicolon and equals", QStringLiteral("a;b=c")},
      {"spaces at its ends", QStringLiteral("  spaced  ")},
      {"quotes and backslashes", QStringLiteral(R"(say "hi" \ C:\dir\)")},
      {"line ends and tabs", QStringLiteral("one\ntwo\r\n\tthree")},
      {"a control before hex digits", QStringLiteral("\x1b"
                                                     "bad\x01"
                                                     "1F")},
      {"an at sign first", QStringLiteral("@Variant(nothing)")},
      {"percent places", QStringLiteral("%1 %2B urn%3Auuid")},
      {"Cyrillic and beyond", QStringLiteral("Синхронизация удалась 😀")},
      {"empty", QString()},
  };
  // Groups named as the data files are: a full path with "/" as "|".
  const QString groups[] = {QStringLiteral("|home|alice|myZelmo.dat"),
                            QStringLiteral("|home|алиса|мои файлы,2|myZelmo.dat"), QString()};
  // The empty group name stands for keys outside any group.
  IniGroups written;
  for (const QString& group : groups) {
    for (const auto& c : cases) written[group][QString::fromUtf8(c.name)] = c.value;
  }
  phonebook::testing::TempWorkingDir dir;
  QFile file(QStringLiteral("sync.ini"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(IniText(written));
  // Closed before QSettings opens the file, so that nothing is left in the buffer.
  file.close();

  QSettings read(QStringLiteral("sync.ini"), QSettings::IniFormat);
  for (const QString& group : groups) {
    // Keys without a group are read from the top level, so no group is entered for them.
    if (!group.isEmpty()) read.beginGroup(group);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in group " + group.toStdString());
      const QVariant value = read.value(QString::fromUtf8(c.name));
      // The text alone would not do: a missing key also gives an empty string, which would pass
      // for the "empty" row, and an unquoted comma would give a string list.
      EXPECT_EQ(value.typeId(), QMetaType::QString);
      EXPECT_EQ(value.toString(), c.value);
    }
    if (!group.isEmpty()) read.endGroup();
  }
  // The third group is the empty one, whose keys make no child group. Both lists are sorted, as
  // the order of groups is not what is checked.
  QStringList expected_groups = {groups[0], groups[1]};
  QStringList read_groups = read.childGroups();
  read_groups.sort();
  expected_groups.sort();
  EXPECT_EQ(read_groups, expected_groups);
}

}  // namespace
}  // namespace carddav
