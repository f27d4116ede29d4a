// The program started with options, as a user runs it from a shell: its
// statuses, what it prints, and the data file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringEncoder>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/claim_server.h"
#include "app/single_copy.h"
#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "support/entries.h"
#include "support/lock_holder_process.h"
#include "support/record_images.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using phonebook::kDataFileName;
using phonebook::testing::KeepingFullNumber;
using phonebook::testing::ReadFile;
using phonebook::testing::RecordImage;
using phonebook::testing::WriteFile;

struct Outcome {
  int status;
  std::string out;  // standard output and standard error, in that order
};

// Runs the program with `arguments` (shell words) in the working directory,
// without a display, after the shell commands `before`.
Outcome Program(const std::string& arguments, const std::string& before = "") {
  const std::string command = before +
                              "env -u DISPLAY -u WAYLAND_DISPLAY '" PHONEBOOK_PROGRAM "' " +
                              arguments + " 2>.stderr";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  out += ReadFile(".stderr");
  fs::remove(".stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const std::string kTwoEntries = RecordImage({.phone = "8-(912)-345-67-",
                                             .mobile = 1,
                                             .first_name = "\xC8\xE2\xE0\xED",
                                             .surname = "\xCF\xE5\xF2\xF0\xEE\xE2",
                                             .address = "Lenina 5, flat 7"}) +
                                RecordImage({.phone = "8-(495)-000-11-", .first_name = "Anna"});

class CommandLineTest : public ::testing::Test {
 protected:
  phonebook::testing::TempWorkingDir dir_;
};

TEST_F(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  const Outcome help = Program("--help");
  EXPECT_EQ(help.status, 0) << help.out;
  for (const char* option : {"--export", "--import", "--format", "--sync", "--user", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Outcome help_all = Program("--help-all");
  EXPECT_EQ(help_all.status, 0) << help_all.out;
  EXPECT_NE(help_all.out.find("--import"), std::string::npos);
  const Outcome version = Program("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "phonebook 1.0.0\n");
  EXPECT_FALSE(fs::exists(kDataFileName));
}

// Qt's own texts of the help and of a wrong option are Russian too,
// whatever the locale.
TEST_F(CommandLineTest, HelpAndErrorsAreRussianUnderAnyLocale) {
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"}) {
    const std::string env = std::string("LANG=") + locale + " LC_ALL=" + locale + " ";
    const Outcome help = Program("--help", "export " + env + "; ");
    EXPECT_EQ(help.status, 0) << locale;
    for (const char* russian : {"Использование:", "Параметры:", "Вывод справки по параметрам"}) {
      EXPECT_NE(help.out.find(russian), std::string::npos) << locale << ": " << help.out;
    }
    for (const char* english : {"Usage:", "Options:", "Displays"}) {
      EXPECT_EQ(help.out.find(english), std::string::npos) << locale << ": " << help.out;
    }
    const Outcome wrong = Program("--bogus", "export " + env + "; ");
    EXPECT_EQ(wrong.status, 64) << locale;
    EXPECT_NE(wrong.out.find("Неизвестный параметр «bogus»."), std::string::npos)
        << locale << ": " << wrong.out;
  }
}

// Without options and without a display: a plain message and a status, not
// Qt's abort, and the data file untouched.
TEST_F(CommandLineTest, NoDisplayIsToldPlainly) {
  WriteFile(kDataFileName, kTwoEntries);
  const Outcome run = Program("", "QT_QPA_PLATFORM= ; unset QT_QPA_PLATFORM; ");
  EXPECT_EQ(run.status, 69) << run.out;
  EXPECT_NE(run.out.find("нет дисплея"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
}

TEST_F(CommandLineTest, UsageErrorsAreTold) {
  for (const char* arguments :
       {"--bogus", "--export", "--export a.txt", "--export - ", "--export a.vcf --import b.vcf",
        "--import a.vcf --format csv", "stray", "--import a.vcf --import b.vcf",
        "--export a.vcf --export b.vcf", "--export - --format csv --format vcf",
        "--sync http://127.0.0.1/a/ http://127.0.0.1/b/", "--user x --import a.vcf",
        "--sync --import a.vcf", "--sync http://127.0.0.1/a/ --user x --user y"}) {
    const Outcome run = Program(arguments);
    EXPECT_EQ(run.status, 64) << arguments << ": " << run.out;
    EXPECT_FALSE(run.out.empty()) << arguments;
  }
}

// Exported and imported into an empty folder, by file and through pipes,
// the entries come back byte for byte.
TEST_F(CommandLineTest, ExportThenImportGivesTheSameEntries) {
  WriteFile(kDataFileName, kTwoEntries);
  for (const char* format : {"vcf", "csv"}) {
    const std::string file = std::string("all.") + format;
    const Outcome exported = Program("--export " + file);
    EXPECT_EQ(exported.status, 0) << exported.out;
    EXPECT_NE(exported.out.find("2"), std::string::npos) << exported.out;
    const Outcome piped = Program(std::string("--export - --format ") + format + " > piped");
    EXPECT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(ReadFile("piped"), ReadFile(file)) << format;

    for (const std::string& way : {"--import ../" + file, std::string("--import - < ../piped")}) {
      fs::create_directory("empty");
      fs::current_path("empty");
      const Outcome imported = Program(way);
      EXPECT_EQ(imported.status, 0) << way << ": " << imported.out;
      EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries) << way;
      fs::current_path("..");
      fs::remove_all("empty");
    }
  }
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries) << "the export changed the data file";
}

// The export imported again adds nothing and says so once, not a line
// an entry.
TEST_F(CommandLineTest, ReimportingTheExportSaysItOnce) {
  WriteFile(kDataFileName, kTwoEntries);
  ASSERT_EQ(Program("--export all.vcf").status, 0);
  const Outcome again = Program("--import all.vcf");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Добавлено записей: 0. Пропущено: 2 (номер уже есть: 2)"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("записей уже есть в справочнике, с теми же номерами и именами: 2; "
                           "пропущены"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("пропущен «"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
}

// A person's numbers go out as one card with a TEL each, and come back in
// as the entries they were; CSV keeps a row an entry.
TEST_F(CommandLineTest, OnePersonsNumbersAreOneCardOutAndEachBackIn) {
  const auto ivan = [](const char* phone, std::uint8_t mobile) {
    return RecordImage({.phone = phone,
                        .mobile = mobile,
                        .first_name = "\xC8\xE2\xE0\xED",
                        .surname = "\xCF\xE5\xF2\xF0\xEE\xE2",
                        .address = "Lenina 5"});
  };
  const std::string book = ivan("8-(912)-345-67-", 1) + ivan("8-(495)-000-11-", 0) +
                           ivan("8-(812)-222-33-", 0) +
                           RecordImage({.phone = "8-(900)-111-22-", .first_name = "Anna"}) +
                           RecordImage({.phone = "8-(900)-111-23-", .first_name = "Boris"});
  WriteFile(kDataFileName, book);
  ASSERT_EQ(Program("--export all.vcf").status, 0);
  ASSERT_EQ(Program("--export all.csv").status, 0);
  const std::string cards = ReadFile("all.vcf");
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(cards, "BEGIN:VCARD"), 3u) << cards;
  const std::string first_card = cards.substr(0, cards.find("END:VCARD"));
  EXPECT_EQ(count(first_card, "\r\nTEL;"), 3u) << first_card;
  EXPECT_NE(first_card.find("TEL;TYPE=CELL:8-(912)-345-67-"), std::string::npos) << first_card;
  EXPECT_NE(first_card.find("TEL;TYPE=HOME,VOICE:8-(812)-222-33-"), std::string::npos)
      << first_card;
  EXPECT_EQ(count(ReadFile("all.csv"), "\r\n"), 6u) << "a header and a row an entry";
  for (const char* file : {"all.vcf", "all.csv"}) {
    fs::create_directory("empty");
    fs::current_path("empty");
    const Outcome imported = Program(std::string("--import ../") + file);
    EXPECT_EQ(imported.status, 0) << file << ": " << imported.out;
    EXPECT_EQ(ReadFile(kDataFileName), book) << file;
    fs::current_path("..");
    fs::remove_all("empty");
  }
}

// The program's peak memory (resident kilobytes) for `arguments`, its
// standard output thrown away. Forked, not spawned: a child that shares
// this process's memory until it starts the program would count this
// process's peak too.
long PeakKilobytes(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = {const_cast<char*>(PHONEBOOK_PROGRAM)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
    execv(PHONEBOOK_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

// The export reads the book a slice at a time: its peak memory is the
// same for a book ten times as large.
TEST_F(CommandLineTest, ExportMemoryDoesNotGrowWithTheBook) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
  const auto book_of = [](int entries) {
    std::string book;
    book.reserve(static_cast<std::size_t>(entries) * phonebook::kRecordSize);
    for (int i = 0; i < entries; ++i) {
      book += RecordImage({.phone = phonebook::testing::DistinctPhone(i),
                           .first_name = i % 2 ? "Ivan" : "Anna",
                           .surname = "Petrov"});
    }
    return book;
  };
  long peak[2] = {};
  const int sizes[2] = {100'000, 1'000'000};
  for (int i = 0; i < 2; ++i) {
    WriteFile(kDataFileName, book_of(sizes[i]));
    peak[i] = PeakKilobytes({"--export", "-", "--format", "vcf"});
    ASSERT_GT(peak[i], 0) << sizes[i] << " entries: the export failed";
  }
  // The book of a million entries alone is 131 MB.
  EXPECT_LT(peak[1], peak[0] * 3 / 2)
      << peak[0] << " kB for 100 000, " << peak[1] << " kB for 1 000 000";
}

// Every digit an entry keeps goes out, and comes back in, whole; an entry
// that keeps only its stored form (from an older file, from another
// program, or with its spare bytes damaged) goes out as it stands.
TEST_F(CommandLineTest, WholeNumbersGoOutAndComeBackWhole) {
  struct Case {
    const char* name;
    std::string image;  // in the data file
    const char* tel;    // the vCard's TEL value
    const char* cell;   // the CSV's number cell
    std::string back;   // the entry the import makes of them
  };
  const std::string whole = KeepingFullNumber(
      RecordImage({.phone = "8-(912)-345-67-", .mobile = 1, .first_name = "Ivan"}),
      "8-(912)-345-67-89");
  std::string damaged = KeepingFullNumber(
      RecordImage({.phone = "8-(913)-000-00-", .first_name = "Damaged"}), "8-(913)-000-00-12");
  damaged[128] = static_cast<char>(damaged[128] ^ 1);  // the address slot's packed digits
  // A number typed short of its last digit keeps the space it has there.
  const std::string one_short = KeepingFullNumber(
      RecordImage({.phone = "8-(914)-345-67-", .first_name = "Short"}), "8-(914)-345-67-8 ");
  const Case cases[] = {
      {"kept whole", whole, "+7 912 345-67-89", "8-(912)-345-67-89", whole},
      {"last digit not typed", one_short, "8-(914)-345-67-8 ", "8-(914)-345-67-8 ", one_short},
      {"older file", RecordImage({.phone = "8-(495)-000-11-", .first_name = "Anna"}),
       "8-(495)-000-11-", "8-(495)-000-11-",
       RecordImage({.phone = "8-(495)-000-11-", .first_name = "Anna"})},
      {"garbage behind values",
       RecordImage({.phone = "8-(496)-000-11-", .first_name = "Foreign", .filler = '\xB9'}),
       "8-(496)-000-11-", "8-(496)-000-11-",
       RecordImage({.phone = "8-(496)-000-11-", .first_name = "Foreign"})},
      {"damaged spare bytes", damaged, "8-(913)-000-00-", "8-(913)-000-00-",
       RecordImage({.phone = "8-(913)-000-00-", .first_name = "Damaged"})},
  };
  std::string book;
  std::string back;
  for (const Case& c : cases) {
    book += c.image;
    back += c.back;
  }
  WriteFile(kDataFileName, book);
  for (const char* format : {"vcf", "csv"}) {
    const std::string file = std::string("out.") + format;
    const Outcome exported = Program("--export " + file);
    ASSERT_EQ(exported.status, 0) << exported.out;
    const std::string text = ReadFile(file);
    for (const Case& c : cases) {
      const std::string expected = std::string(format) == "vcf" ? std::string(":") + c.tel + "\r\n"
                                                                : std::string(c.cell) + ",";
      EXPECT_NE(text.find(expected), std::string::npos) << c.name << " in " << file << ":\n"
                                                        << text;
    }
    fs::create_directory("empty");
    fs::current_path("empty");
    const Outcome imported = Program("--import ../" + file);
    EXPECT_EQ(imported.status, 0) << imported.out;
    EXPECT_EQ(ReadFile(kDataFileName), back) << file;
    fs::current_path("..");
    fs::remove_all("empty");
  }
}

// Texts longer than their slots are kept as far as they go, and said: the
// contact, the field and what the entry holds; the summary counts them,
// and names only the reasons of skips that occurred.
TEST_F(CommandLineTest, ImportSaysWhatItCutAndOnlyTheReasonsThatOccurred) {
  WriteFile("in.vcf",
            "BEGIN:VCARD\nVERSION:3.0\nN:Петрова;Александра-Виктория-Мария;;;\n"
            "TEL:+7 900 111 22 33\nADR:;;ул. Новосибирская-Заельцовская\\, дом 150\\, "
            "корпус 4\\, кв. 77;Екатеринбург;;;\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nN:Short;Ann;;;\nTEL:+7 900 222 33 44\nEND:VCARD\n");
  const Outcome run = Program("--import in.vcf");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 2. Пропущено: 0. Сокращено текстов: 2.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("нет номера"), std::string::npos) << "reasons at zero: " << run.out;
  EXPECT_NE(run.out.find("Александра-Виктория-Мария Петрова: имя длиннее 20 знаков; записано "
                         "«Александра-Виктория-»."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(": адрес длиннее 50 знаков; записано «"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Ann"), std::string::npos) << "a text that fits was told: " << run.out;
}

// A file of UTF-8 with a card in a code page (rows added by another
// program): each card is read in its own encoding, and the lines read in
// the code page are named; a file wholly in one code page is read without
// a word.
TEST_F(CommandLineTest, LinesInAnotherEncodingAreNamed) {
  const std::string utf8_card =
      "BEGIN:VCARD\nVERSION:3.0\nN:Петров;Кирилл;;;\nTEL:+7 912 000 00 11\nEND:VCARD\n";
  const std::string cp1251_card =
      "BEGIN:VCARD\nVERSION:3.0\nN:\xC8\xE2\xE0\xED\xEE\xE2;\xCF\xE5\xF2\xF0;;;\n"
      "FN:\xCF\xE5\xF2\xF0 \xC8\xE2\xE0\xED\xEE\xE2\nTEL:+7 913 000 00 12\nEND:VCARD\n";
  WriteFile("mixed.vcf", utf8_card + cp1251_card);
  const Outcome mixed = Program("--import mixed.vcf");
  EXPECT_EQ(mixed.status, 0) << mixed.out;
  EXPECT_NE(mixed.out.find("Добавлено записей: 2."), std::string::npos) << mixed.out;
  EXPECT_NE(mixed.out.find("mixed.vcf, строки 8–9: не в UTF-8, как остальные; прочитаны как "
                           "Windows-1251."),
            std::string::npos)
      << mixed.out;
  const Outcome csv = Program("--export - --format csv");
  EXPECT_NE(csv.out.find("Кирилл,,Петров"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("Петр,,Иванов"), std::string::npos) << csv.out;

  fs::remove(kDataFileName);
  WriteFile("old.vcf", cp1251_card);
  const Outcome old = Program("--import old.vcf");
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_EQ(old.out.find("UTF-8"), std::string::npos) << old.out;
}

// Each value in its own encoding, and each note true: a card whose line
// names KOI8-R is said to be read so beside one in Windows-1251; a line
// holding a UTF-8 value beside a Windows-1251 one reads both right and says
// which were not UTF-8; a UTF-8 line folded inside a letter is no note.
TEST_F(CommandLineTest, EachValueIsReadInItsOwnEncodingAndSaidSo) {
  const auto in = [](const char* code_page, const char* text) {
    QStringEncoder encoder(code_page);
    return QByteArray(encoder.encode(QString::fromUtf8(text))).toStdString();
  };
  const std::string file =
      "BEGIN:VCARD\nVERSION:3.0\nN:Петров;Кирилл;;;\nTEL:+7 912 000 00 11\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=KOI8-R:" +
      in("KOI8-R", "Сидорова;Анна;;;") +
      "\nTEL:+7 912 002 00 12\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nN:" +
      in("windows-1251", "Иванов;Пётр;;;") +
      "\nTEL:+7 912 003 00 13\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nN:" +
      in("windows-1251", "Орлов") +
      ";Кирилл;;;\nTEL:+7 912 004 00 14\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nN:Ольгина;Ольга;;;\nFN:Ольга \xD0\n "
      "\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0"
      "\xB8\xD0\xBD\xD0\xB0\nTEL:+7 912 005 00 15\nEND:VCARD\n";
  WriteFile("mixed.vcf", file);
  const Outcome run = Program("--import mixed.vcf");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 5."), std::string::npos) << run.out;
  for (const char* note :
       {"mixed.vcf, строка 8: не в UTF-8, как остальные; прочитана как KOI8-R.",
        "mixed.vcf, строка 13: не в UTF-8, как остальные; прочитана как Windows-1251.",
        "mixed.vcf, строка 18: часть значений не в UTF-8, как остальные; они прочитаны как "
        "Windows-1251."}) {
    EXPECT_NE(run.out.find(note), std::string::npos) << note << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("строка 2"), std::string::npos) << "the folded line: " << run.out;
  EXPECT_EQ(run.out.find("KOI8-R", run.out.find('\n', run.out.find("строка 8"))), std::string::npos)
      << run.out;
  const Outcome csv = Program("--export - --format csv");
  for (const char* row : {"Анна,,Сидорова", "Пётр,,Иванов", "Кирилл,,Орлов", "Ольга,,Ольгина"}) {
    EXPECT_NE(csv.out.find(row), std::string::npos) << row << "\n" << csv.out;
  }
}

// A file large enough to be read in parts, whose parts' memory is let go as
// they are taken: every row comes in, and a row in another encoding at its
// end is still named.
TEST_F(CommandLineTest, ALargeFileReadInPartsGivesEveryRow) {
  std::string table = "First Name,Mobile Phone,Address\n";
  constexpr int kRows = 80'000;  // some 5 MB: past the size worth reading in parts
  for (int i = 0; i < kRows; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "Имя%d,+7 9%02d %03d-%02d-%02d,ул. Ленина %d\n", i, i % 100,
                  i / 100 % 1000, i / 100000, i % 97, i);
    table += row;
  }
  table += "\xC8\xE2\xE0\xED,+7 999 999-99-99,\n";  // "Иван" in Windows-1251
  WriteFile("large.csv", table);
  const Outcome run = Program("--import large.csv");
  EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("Добавлено записей: " + std::to_string(kRows + 1) + "."),
            std::string::npos)
      << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("large.csv, строка " + std::to_string(kRows + 2) +
                         ": не в UTF-8, как остальные; прочитана как Windows-1251."),
            std::string::npos)
      << run.out.substr(0, 2000);
  EXPECT_EQ(ReadFile(kDataFileName).size(), (kRows + 1) * phonebook::kRecordSize);
}

TEST_F(CommandLineTest, ImportSkipsWithReasonsAndAddsTheRest) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("in.vcf",
            "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL;TYPE=CELL:+7 900 111 22 33\n"
            "TEL:+380 44 123 45 67\nTEL:8 912 345 67 00\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nFN:Nameless Person\nEND:VCARD\n");
  const Outcome run = Program("--import in.vcf");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 1. Пропущено: 3"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("+380 44 123 45 67: не российский номер"), std::string::npos) << run.out;
  // Named with the entry it is stored in (Иван Петров): numbers are told
  // apart by their first 13 digits.
  EXPECT_NE(run.out.find("8 912 345 67 00: номер уже есть: записан 8-(912)-345-67- «Иван Петров» "
                         "(номера сравниваются без двух последних цифр)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("«Nameless Person»: нет номера"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(kDataFileName),
            kTwoEntries +
                KeepingFullNumber(
                    RecordImage({.phone = "8-(900)-111-22-", .mobile = 1, .first_name = "Oleg"}),
                    "8-(900)-111-22-33"));
}

// A row whose number stands in a column not read as phones says where it
// is; a column named as phones are, in any words, is read.
TEST_F(CommandLineTest, ANumberOutsideThePhoneColumnsIsNamed) {
  WriteFile("in.csv",
            "Имя,Фамилия,Телефон (раб.),Заметки\n"
            "Анна,Иванова,8 (8352) 62-11-00,\n"
            "Борис,Петров,,+7 912 222 22 22\n"
            "Вера,Орлова,,\n");
  const Outcome run = Program("--import in.csv");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 1. Пропущено: 2 (нет номера: 2)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("«Борис Петров»: нет номера в столбцах телефонов; номер есть в столбце "
                         "«Заметки», который не читается как телефон"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("«Вера Орлова»: нет номера\n"), std::string::npos) << run.out;
}

// Every refusal leaves the data file byte for byte as it was.
TEST_F(CommandLineTest, RefusedImportsWriteNothing) {
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  WriteFile("bad.vcf", "VERSION:3.0\nN:;Oleg;;;\nEND:VCARD\n");  // no card begins
  const struct {
    const char* name;
    std::string arguments;
    int status;
    std::function<void()> before;
    std::function<void()> after;
  } cases[] = {
      {"malformed input", "--import bad.vcf", 65, [] {}, [] {}},
      {"binary input", "--import picture.png", 65,
       [] { WriteFile("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)); }, [] {}},
      {"missing input", "--import nowhere.vcf", 66, [] {}, [] {}},
      {"the data file itself", std::string("--import ") + kDataFileName, 66, [] {}, [] {}},
      {"a link to the data file", "--import book.vcf", 66,
       [] { fs::create_symlink(kDataFileName, "book.vcf"); }, [] { fs::remove("book.vcf"); }},
      {"read-only data file", "--import good.vcf", 74,
       [] { fs::permissions(kDataFileName, fs::perms::owner_read); },
       [] { fs::permissions(kDataFileName, fs::perms::owner_read | fs::perms::owner_write); }},
  };
  for (const auto& c : cases) {
    WriteFile(kDataFileName, kTwoEntries);
    c.before();
    const Outcome run = Program(c.arguments);
    c.after();
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.out;
    EXPECT_FALSE(run.out.empty()) << c.name;
    EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries) << c.name;
  }
  // Something that cannot be loaded where the data file belongs.
  fs::remove(kDataFileName);
  fs::create_directory(kDataFileName);
  const Outcome run = Program("--import good.vcf");
  EXPECT_EQ(run.status, 74) << run.out;
  EXPECT_TRUE(fs::is_directory(kDataFileName) && fs::is_empty(kDataFileName));
}

// Makes `folder`: on a small disk of its own (`disk`) where asked, which
// needs root; false, said, where it cannot be mounted.
bool MakeFolder(const fs::path& folder, bool small_disk,
                std::optional<phonebook::testing::SmallDisk>& disk) {
  if (!small_disk) return fs::create_directory(folder);
  disk.emplace(folder, 64 * 1024);
  if (disk->mounted()) return true;
  std::cout << "needs root to mount a tmpfs: the full disk is skipped\n";
  return false;
}

// A full disk or the file-size limit part-way through: the import is
// reported, nothing of it stays in the file, and the program is not killed.
TEST_F(CommandLineTest, ImportThatDoesNotFitWritesNothing) {
  std::string cards;
  for (int i = 0; i < 600; ++i) {  // 600 entries: 78 600 bytes
    // Numbers whose stored forms differ: their last two digits are not kept.
    cards +=
        "BEGIN:VCARD\nN:;N;;;\nTEL:8" + std::to_string(9000000000LL + i * 100LL) + "\nEND:VCARD\n";
  }
  WriteFile("many.vcf", cards);
  for (const bool full_disk : {true, false}) {
    const fs::path folder = dir_.path() / (full_disk ? "disk" : "limited");
    std::optional<phonebook::testing::SmallDisk> disk;
    if (!MakeFolder(folder, full_disk, disk)) continue;
    fs::current_path(folder);
    WriteFile(kDataFileName, kTwoEntries);
    // 64 blocks of at most 1 KiB, less than the import needs.
    const Outcome run = Program("--import ../many.vcf", full_disk ? "" : "ulimit -f 64; ");
    fs::current_path(dir_.path());
    EXPECT_EQ(run.status, 74) << run.out;
    EXPECT_NE(run.out.find("ничего не добавлено"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(folder / kDataFileName), kTwoEntries)
        << (full_disk ? "full disk" : "file-size limit");
  }
}

// An input without end is refused once it passes any address book's size,
// within a memory limit, instead of aborting when memory runs out.
// An import takes memory as its input needs, not as its bound: a small
// file imports within a gigabyte of address space, as on a machine with
// little memory and strict overcommit.
TEST_F(CommandLineTest, ImportNeedsNoMoreMemoryThanItsInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit";
#endif
  WriteFile("in.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:+7 900 111 22 33\nEND:VCARD\n");
  const Outcome run = Program("--import in.vcf", "ulimit -v 1000000; ");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 1."), std::string::npos) << run.out;
}

// Endless input, and a file of one line far longer than any reader takes:
// refused once a run without a line end passes every reader's limit,
// within a gigabyte of address space.
TEST_F(CommandLineTest, EndlessInputIsRefusedWithinAMemoryLimit) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("one-line.vcf", "BEGIN:VCARD\nNOTE:" + std::string(100 << 20, 'x'));
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;  // the sanitizer's shadow memory needs more than any limit
#else
  const std::string limit = "ulimit -v 1000000; ";  // 1 GB of address space
#endif
  for (const char* input : {"/dev/zero", "one-line.vcf"}) {
    SCOPED_TRACE(input);
    const Outcome run = Program(std::string("--import ") + input, limit);
    EXPECT_EQ(run.status, 65) << run.out;
    EXPECT_NE(run.out.find("больше 16 МБ без конца строки"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
  }
  fs::remove("one-line.vcf");
}

// Exporting only reads: a data file the user may not write exports all
// the same.
TEST_F(CommandLineTest, ReadOnlyDataFileExports) {
  WriteFile(kDataFileName, kTwoEntries);
  fs::permissions(kDataFileName, fs::perms::owner_read);
  const Outcome run = Program("--export all.csv");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(ReadFile("all.csv").find("8-(495)-000-11"), std::string::npos);
}

// A data file the export cannot read writes nothing to standard output,
// not even the table's header; an empty one writes the header alone.
TEST_F(CommandLineTest, ExportOfAnUnreadableDataFileWritesNothing) {
  fs::create_directory(kDataFileName);
  const Outcome refused = Program("--export - --format csv");
  EXPECT_EQ(refused.status, 74) << refused.out;
  EXPECT_EQ(refused.out, "myZelmo.dat: File access denied; ничего не выгружено.\n");
  fs::remove(kDataFileName);
  WriteFile(kDataFileName, "");
  const Outcome empty = Program("--export - --format csv");
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_EQ(empty.out.substr(0, empty.out.find('\n')),
            "№ телефона,Мобильный?,Имя,Отчество,Фамилия,Адрес\r");
}

// Every file in the working directory and its bytes (links as their text),
// to show that an export changed nothing but its target.
std::map<std::string, std::string> FilesHere() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadFile(entry.path());
    }
  }
  return files;
}

struct DestroyCase {
  const char* name;
  // Lays out the folder; false when this machine cannot.
  std::function<bool()> lay_out;
  std::string arguments;
  int status;
  const char* written;  // the one file the export may change, if any
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class ExportDestroysNothingTest : public CommandLineTest,
                                  public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(ExportDestroysNothingTest, OnlyItsTargetChanges) {
  const DestroyCase& c = GetParam();
  WriteFile("contacts.vcf", std::string(11'000, 'v'));
  if (!c.lay_out()) GTEST_SKIP() << "cannot be laid out here";
  const auto before = FilesHere();
  const Outcome run = Program(c.arguments);
  EXPECT_EQ(run.status, c.status) << run.out;
  if (c.status != 0) {
    EXPECT_NE(run.out.find("ничего не"), std::string::npos) << run.out;
  }
  auto after = FilesHere();
  if (c.written != nullptr) {
    EXPECT_NE(after[c.written].find("8-(495)-000-11"), std::string::npos) << "not exported";
    after.erase(c.written);
    auto expected = before;
    expected.erase(c.written);
    EXPECT_EQ(after, expected);
  } else {
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ExportDestroysNothingTest,
    ::testing::Values(DestroyCase{"TheDataFileItself",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    return true;
                                  },
                                  "--export myZelmo.dat --format csv", 73, nullptr},
                      DestroyCase{"ALinkToTheDataFile",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    fs::create_symlink(kDataFileName, "book.vcf");
                                    return true;
                                  },
                                  "--export book.vcf", 73, nullptr},
                      DestroyCase{"AHardLinkToTheDataFile",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    fs::create_hard_link(kDataFileName, "book.vcf");
                                    return true;
                                  },
                                  "--export book.vcf", 73, nullptr},
                      DestroyCase{"AFifo",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    return mkfifo("pipe.vcf", 0600) == 0;
                                  },
                                  "--export pipe.vcf", 73, nullptr},
                      DestroyCase{"ADeviceNode",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    return access("/dev/null", W_OK) == 0;
                                  },
                                  "--export /dev/null --format vcf", 73, nullptr},
                      DestroyCase{"ALinkToNothing",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    fs::create_symlink("nowhere/out.vcf", "out.vcf");
                                    return true;
                                  },
                                  "--export out.vcf", 73, nullptr},
                      DestroyCase{"NoDataFile", [] { return true; }, "--export contacts.vcf", 74,
                                  nullptr},
                      DestroyCase{"AFileWithOtherNames",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    WriteFile("out.vcf", "old");
                                    fs::create_hard_link("out.vcf", "out-too.vcf");
                                    return true;
                                  },
                                  "--export out.vcf", 73, nullptr},
                      DestroyCase{"AReadOnlyBook",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    fs::permissions(kDataFileName, fs::perms::owner_read);
                                    return true;
                                  },
                                  "--export out.csv", 0, "out.csv"},
                      DestroyCase{"AnExistingExport",
                                  [] {
                                    WriteFile(kDataFileName, kTwoEntries);
                                    WriteFile("out.csv", "old");
                                    return true;
                                  },
                                  "--export out.csv", 0, "out.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// In a folder others may write, another user's link is no place to export
// to: it may point at any of the user's files.
TEST_F(CommandLineTest, ExportRefusesAnotherUsersLinkInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("settings", "the user's own settings\n");
  fs::create_directory("shared");
  ASSERT_EQ(chmod("shared", 01777), 0);
  fs::create_symlink("../settings", "shared/book.vcf");
  ASSERT_EQ(lchown("shared/book.vcf", 65533, 65533), 0);
  const Outcome run = Program("--export shared/book.vcf");
  EXPECT_EQ(run.status, 73) << run.out;
  EXPECT_EQ(ReadFile("settings"), "the user's own settings\n");
  EXPECT_TRUE(fs::is_symlink("shared/book.vcf"));
}

// A replaced export keeps its mode, and its owner where the user may give
// it (root here).
TEST_F(CommandLineTest, ReplacedExportKeepsItsOwnerAndMode) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("out.vcf", "old");
  ASSERT_EQ(chmod("out.vcf", 0640), 0);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown("out.vcf", 65534, 65534), 0);
  }
  const Outcome run = Program("--export out.vcf");
  ASSERT_EQ(run.status, 0) << run.out;
  struct stat st;
  ASSERT_EQ(stat("out.vcf", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (as_root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_NE(ReadFile("out.vcf").find("BEGIN:VCARD"), std::string::npos);
}

// A book of `entries` entries, each a person of its own.
std::string BookOf(int entries) {
  std::string book;
  for (int i = 0; i < entries; ++i) {
    book += RecordImage(
        {.phone = phonebook::testing::DistinctPhone(i), .first_name = "Anna" + std::to_string(i)});
  }
  return book;
}

// The names in `folder`.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Shell words that preload the failing call `call` with `error` on the
// files of `folder` (support/failing_io.cpp).
std::string Failing(const char* call, int error, const fs::path& folder) {
  return "export LD_PRELOAD='" FAILING_IO
         "' ASAN_OPTIONS=verify_asan_link_order=0 "
         "FAILING_IO_CALL=" +
         std::string(call) + " FAILING_IO_ERRNO=" + std::to_string(error == 0 ? EIO : error) +
         " FAILING_IO_FOLDER='" + fs::absolute(folder).string() + "'; ";
}

// A full disk, a failing write and a failing flush under an export that
// replaces an earlier one: status 73 and the cause, the earlier export byte
// for byte, and nothing left beside it.
TEST_F(CommandLineTest, AnExportThatCannotBeWrittenLeavesTheEarlierOne) {
  WriteFile(kDataFileName, BookOf(20));
  const struct {
    const char* name;
    const char* call;  // nullptr: a real full disk
    int error;
    const char* cause;
  } faults[] = {
      {"full disk", nullptr, 0, "I/O error 112"},
      {"failing write", "write", EIO, "I/O error 1117"},
      {"no room at a write", "write", ENOSPC, "I/O error 112"},
      {"failing flush", "fdatasync", EIO, "I/O error 1117"},
  };
  for (const char* format : {"vcf", "csv"}) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(fault.name) + ", " + format);
      const fs::path folder = dir_.path() / (std::string("out-") + format + "-" + fault.name);
      std::optional<phonebook::testing::SmallDisk> disk;
      if (!MakeFolder(folder, fault.call == nullptr, disk)) continue;
      const std::string target = (folder / "all.").string() + format;
      const Outcome first = Program("--export '" + target + "'");
      ASSERT_EQ(first.status, 0) << first.out;
      const std::string earlier = ReadFile(target);
      ASSERT_GT(earlier.size(), 500u);
      std::string before;
      if (fault.call == nullptr) {
        // The disk filled up to the last few bytes.
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(512, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
      } else {
        before = Failing(fault.call, fault.error, folder);
      }
      const Outcome run = Program("--export '" + target + "'", before);
      EXPECT_EQ(run.status, 73) << run.out;
      EXPECT_NE(run.out.find(fault.cause), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("ничего не записано"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Выгружено"), std::string::npos) << run.out;
      EXPECT_TRUE(phonebook::testing::SameBytes(ReadFile(target), earlier));
      std::set<std::string> expected = {std::string("all.") + format};
      if (fault.call == nullptr) expected.insert("filler");
      EXPECT_EQ(NamesIn(folder), expected);
    }
  }
}

// One table of written numbers, through every format the import reads:
// a Russian number is stored only with exactly ten digits after its +7, 8,
// 7 or 00 7, and a number too short or too long is skipped with the count
// of its digits, never stored as another number.
TEST_F(CommandLineTest, AWrittenNumberIsReadTheSameInEveryFormat) {
  const struct {
    const char* written;
    const char* tel_uri;  // the same as a tel: URI
    const char* stored;   // nullptr: skipped
    const char* reason;
  } numbers[] = {
      {"+7 916 123-45-6", "tel:+7-916-123-45-6", nullptr, "номер короче российского: 9 цифр из 10"},
      {"+7 916 123-45-67-8", "tel:+7-916-123-45-67-8", nullptr,
       "номер длиннее российского: 11 цифр из 10"},
      {"+7 495 12345", "tel:+7-495-12345", nullptr, "номер короче российского: 8 цифр из 10"},
      {"8 916 123-45-6", "tel:8-916-123-45-6", nullptr, "номер короче российского: 9 цифр из 10"},
      {"+7 (4012) 55-66-7", "tel:+7-4012-55-66-7", nullptr,
       "номер короче российского: 9 цифр из 10"},
      {"00 7 916 123-45-67", "tel:00-7-916-123-45-67", "8-(916)-123-45-67", nullptr},
      {"8 (916) 123-45-67", "tel:8-916-123-45-67", "8-(916)-123-45-67", nullptr},
      {"+7 (495) 111-22-33", "tel:+7-495-111-22-33", "8-(495)-111-22-33", nullptr},
      {"+7 (4012) 55-66-77", "tel:+7-4012-55-66-77", "8-(401)-255-66-77", nullptr},
      {"+7 (34365) 2-11-22", "tel:+7-34365-2-11-22", "8-(343)-652-11-22", nullptr},
  };
  for (const auto& n : numbers) {
    const std::string files[][2] = {
        {"card.vcf",
         std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrov;Ivan;;;\r\nTEL;TYPE=CELL:") +
             n.written + "\r\nEND:VCARD\r\n"},
        {"uri.vcf", std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Petrov;Ivan;;;\r\nTEL;VALUE=uri;"
                                "TYPE=cell:") +
                        n.tel_uri + "\r\nEND:VCARD\r\n"},
        {"table.csv",
         std::string("First Name,Last Name,Mobile Phone\r\nIvan,Petrov,\"") + n.written + "\"\r\n"},
        {"book.ldif", std::string("dn: cn=Ivan Petrov\nobjectclass: inetOrgPerson\ncn: Ivan "
                                  "Petrov\ngivenName: Ivan\nsn: Petrov\nmobile: ") +
                          n.written + "\n"},
    };
    for (const auto& [name, text] : files) {
      SCOPED_TRACE(std::string(n.written) + " in " + name);
      fs::remove(kDataFileName);
      WriteFile(name, text);
      const Outcome run = Program("--import " + name);
      EXPECT_EQ(run.status, 0) << run.out;
      const std::string book = ReadFile(kDataFileName);
      if (n.stored != nullptr) {
        EXPECT_NE(run.out.find("Добавлено записей: 1."), std::string::npos) << run.out;
        EXPECT_NE(Program("--export - --format csv").out.find(n.stored), std::string::npos);
      } else {
        EXPECT_NE(run.out.find("Добавлено записей: 0."), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(n.reason), std::string::npos) << run.out;
      }
    }
  }
}

// A write that fails on a full disk is undone, and said so. A flush that
// fails on a full disk, and a cut back to the old length that fails too:
// both are named, and the import says that its entries may be in the file
// after all rather than that nothing was added.
TEST_F(CommandLineTest, AnImportWhoseUndoFailsNamesBothErrors) {
  fs::create_directory("book");
  WriteFile("book/" + std::string(kDataFileName), kTwoEntries);
  WriteFile("new.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:+7 900 111 22 33\nEND:VCARD\n");
  const struct {
    const char* name;
    const char* calls;
    const char* told;
  } cases[] = {
      {"undone", "write:28", "myZelmo.dat: I/O error 112; ничего не добавлено."},
      {"not undone", "fdatasync:28,ftruncate:5",
       "myZelmo.dat: I/O error 112; отменить запись тоже не удалось: I/O error 1117; новые "
       "записи могут остаться в файле."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("book/" + std::string(kDataFileName), kTwoEntries);
    const std::string failing = Failing(c.calls, 0, "book");
    fs::current_path("book");
    const Outcome run = Program("--import ../new.vcf", failing);
    fs::current_path(dir_.path());
    EXPECT_EQ(run.status, 74) << run.out;
    EXPECT_NE(run.out.find(c.told), std::string::npos) << run.out;
  }
}

// While a window holds the data file the import refuses: two writers would
// each keep only their own entries. The window is only asked whether it
// runs: it is not brought to the front. One that does not answer refuses
// the import as well.
TEST_F(CommandLineTest, ImportWhileAWindowHoldsTheFileIsRefused) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  for (const bool answering : {true, false}) {
    SCOPED_TRACE(answering ? "a window that answers" : "a window that does not answer");
    // As a running window holds it, answering from its event loop.
    const app::SingleCopy window(kDataFileName, app::Ask::kComeToFront);
    ASSERT_EQ(window.State(), app::Claim::kHeld);
    std::atomic<int> front_requests = 0;
    std::optional<app::ClaimServer> serving;
    if (answering) {
      serving.emplace(window.Sockets(), geteuid(), [&front_requests](app::Knock knock) {
        if (knock.kind == app::Knock::Kind::kFront) ++front_requests;
        app::SingleCopy::Reply(std::move(knock.connection), {});
      });
    }
    const Outcome run = Program("--import good.vcf");
    serving.reset();
    EXPECT_EQ(run.status, 75) << run.out;
    EXPECT_EQ(front_requests, 0) << "the import brought the window to the front";
    EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
  }
  // The export only reads: it goes on.
  EXPECT_EQ(Program("--export all.csv").status, 0);
}

// The lock of the data file held by another program (Python's lockf, as a
// script or a backup tool takes it): the import says who holds it at once,
// waits, and adds once it is free; or, past its limit, adds nothing and
// ends with the status of a busy file.
const std::vector<std::string> kPythonHoldingTheLock = {
    "python3", "-c",
    "import fcntl, os, sys, time\n"
    "fd = os.open('myZelmo.dat', os.O_RDWR)\n"
    "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
    "sys.stdout.write('L'); sys.stdout.flush()\n"
    "time.sleep(60)\n"};

TEST_F(CommandLineTest, ImportSaysWhoHoldsTheLockAndAddsOnceItIsFree) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  phonebook::testing::LockHolderProcess holder(kPythonHoldingTheLock);
  const std::string said = "Файл myZelmo.dat занят другой программой: «python3», процесс " +
                           std::to_string(holder.Pid()) + "; жду до 30 с, пока файл освободится.\n";
  Outcome run;
  std::thread import([&run] { run = Program("--import good.vcf"); });
  // Freed only once the import has said it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(fs::exists(".stderr") && ReadFile(".stderr") == said) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries) << "written through the lock";
  holder.Release();
  import.join();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Добавлено записей: 1."), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(said)) << run.out;
  EXPECT_EQ(ReadFile(kDataFileName).size(), 3 * phonebook::kRecordSize);
}

// Another program chooses its own name, and the import names it on the
// terminal: as text, whatever it holds. The data file may be readable by
// anyone who can name a process so.
TEST_F(CommandLineTest, ALockHoldersNameNeverActsOnTheTerminal) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  const struct {
    const char* name;
    const char* bytes;  // the process's name, as Python's bytes
    const char* shown;
  } cases[] = {
      {"a title set", R"(b"\x1b]0;OWNED\x07")", R"(«\x1B]0;OWNED\x07»)"},
      {"the screen cleared", R"(b"\x1b[2J")", R"(«\x1B[2J»)"},
      {"a line overwritten", R"(b"ok\rfake")", R"(«ok\x0Dfake»)"},
      {"the C1 CSI", R"("\u009b31m".encode())", R"(«\u009B31m»)"},
      {"text turned around", R"("\u202egpj".encode())", R"(«\u202Egpj»)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phonebook::testing::LockHolderProcess holder(
        {"python3", "-c",
         std::string("import ctypes, fcntl, os, sys, time\n"
                     "ctypes.CDLL(None).prctl(15, ") +
             c.bytes +
             ", 0, 0, 0)\n"
             "fd = os.open('myZelmo.dat', os.O_RDWR)\n"
             "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
             "sys.stdout.write('L'); sys.stdout.flush()\n"
             "time.sleep(60)\n"});
    Outcome run;
    std::thread import([&run] { run = Program("--import good.vcf"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(fs::exists(".stderr") && ReadFile(".stderr").find("жду") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    holder.Release();
    import.join();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    const QString out = QString::fromStdString(run.out);
    for (const QChar character : out) {
      const char16_t u = character.unicode();
      EXPECT_FALSE((u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F) ||
                   (u >= 0x202A && u <= 0x202E))
          << "U+" << std::hex << static_cast<unsigned>(u) << " reached the terminal";
    }
    WriteFile(kDataFileName, kTwoEntries);
  }
}

TEST_F(CommandLineTest, ImportGivesUpOnALockHeldPastItsLimit) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  phonebook::testing::LockHolderProcess holder(kPythonHoldingTheLock);
  const exchange::Outcome outcome =
      exchange::ImportContacts(QStringLiteral("good.vcf"), std::chrono::milliseconds(300));
  EXPECT_EQ(outcome.status, exchange::kDataFileInUse);
  ASSERT_EQ(outcome.problems.size(), 1);
  EXPECT_EQ(outcome.problems[0].toStdString(),
            "myZelmo.dat: Файл myZelmo.dat занят другой программой: «python3», процесс " +
                std::to_string(holder.Pid()) + "; ничего не добавлено.");
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
}

}  // namespace
