// The sentences the user reads when the data file is refused or busy,
// written out as they must read.
#include "reports/data_file_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "phonebook/data_file.h"

namespace {

using phonebook::WriteRefusal;

// Takes the error by its base class, so ErrorText has to tell the kinds apart at run time.
// toStdString gives UTF-8, which is what the Russian literals below must be compiled to for the
// comparison to match.
std::string Said(const std::exception& error) { return reports::ErrorText(error).toStdString(); }

// The comparison is exact, so a changed space or full stop fails too. Adjacent literals join into
// one sentence, which is why the pieces end in a space.
TEST(DataFileReportsTest, EachRefusalSaysWhyInWords) {
  const struct {
    WriteRefusal reason;
    const char* said;
  } cases[] = {
      {WriteRefusal::kReadOnly,
       "Файл myZelmo.dat открыт только для чтения: записи в нём можно смотреть, но добавить "
       "новые нельзя."},
      {WriteRefusal::kNotPhoneBook,
       "Файл myZelmo.dat — не файл телефонного справочника: программа ничего в него не "
       "записывает."},
      {WriteRefusal::kSwapped,
       "Файл myZelmo.dat в папке, открытой другим пользователям, подменили, пока программа его "
       "открывала: она в него ничего не записала."},
      {WriteRefusal::kStrangersFile,
       "Файл myZelmo.dat в папке, открытой другим пользователям, принадлежит другому "
       "пользователю: программа его не читает и не записывает."},
  };
  for (const auto& [reason, said] : cases) {
    EXPECT_EQ(Said(phonebook::DataFileRefused(reason)), said);
  }
}

// A pid of 0 and an empty name stand for unknown. The sentence shrinks with them: name and
// process, then process alone, then no colon at all.
TEST(DataFileReportsTest, BusyFileNamesWhatIsKnownOfItsHolder) {
  const struct {
    phonebook::LockHolder holder;
    const char* said;
  } cases[] = {
      {{4242, "abook"}, "Файл myZelmo.dat занят другой программой: «abook», процесс 4242"},
      {{4242, ""}, "Файл myZelmo.dat занят другой программой: процесс 4242"},
      {{0, ""}, "Файл myZelmo.dat занят другой программой"},
  };
  for (const auto& [holder, said] : cases) {
    EXPECT_EQ(Said(phonebook::DataFileBusy(holder)), said) << holder.pid;
  }
}

TEST(DataFileReportsTest, OtherErrorsKeepTheirCodesText) {
  EXPECT_EQ(Said(phonebook::IoError(phonebook::kFileNotFound)), "File not found");
  // This code has no wording of its own here, so its number, 112, is shown.
  EXPECT_EQ(Said(phonebook::IoError(phonebook::kNoRoomOnDisk)), "I/O error 112");
}

}  // namespace
