// The program started with options, as a user runs it from a shell: its
// statuses, what it prints, and the data file afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "phonebook/data_file.h"
#include "support/record_images.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "ui/single_copy.h"

namespace {

namespace fs = std::filesystem;
using phonebook::kDataFileName;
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
  for (const char* option : {"--export", "--import", "--format", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Outcome version = Program("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "phonebook 1.0.0\n");
  EXPECT_FALSE(fs::exists(kDataFileName));
}

TEST_F(CommandLineTest, UsageErrorsAreTold) {
  for (const char* arguments :
       {"--bogus", "--export", "--export a.txt", "--export - ", "--export a.vcf --import b.vcf",
        "--import a.vcf --format csv", "stray"}) {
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
  EXPECT_NE(run.out.find("8 912 345 67 00: номер уже есть"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("«Nameless Person»: нет номера"), std::string::npos) << run.out;
  EXPECT_EQ(
      ReadFile(kDataFileName),
      kTwoEntries + RecordImage({.phone = "8-(900)-111-22-", .mobile = 1, .first_name = "Oleg"}));
}

// Every refusal leaves the data file byte for byte as it was.
TEST_F(CommandLineTest, RefusedImportsWriteNothing) {
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  WriteFile("bad.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\n");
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
    if (full_disk) {
      disk.emplace(folder, 64 * 1024);
      if (!disk->mounted()) {
        std::cout << "needs root to mount a tmpfs: the full disk is skipped\n";
        continue;
      }
    } else {
      fs::create_directory(folder);
    }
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

// Exporting only reads: a data file the user may not write exports all
// the same.
TEST_F(CommandLineTest, ReadOnlyDataFileExports) {
  WriteFile(kDataFileName, kTwoEntries);
  fs::permissions(kDataFileName, fs::perms::owner_read);
  const Outcome run = Program("--export all.csv");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(ReadFile("all.csv").find("8-(495)-000-11"), std::string::npos);
}

// While a window holds the data file the import refuses: two writers would
// each keep only their own entries.
TEST_F(CommandLineTest, ImportWhileAWindowHoldsTheFileIsRefused) {
  WriteFile(kDataFileName, kTwoEntries);
  WriteFile("good.vcf", "BEGIN:VCARD\nVERSION:3.0\nN:;Oleg;;;\nTEL:9001112233\nEND:VCARD\n");
  const ui::SingleCopy window(kDataFileName);  // as a running window holds it
  ASSERT_TRUE(window.Held());
  const Outcome run = Program("--import good.vcf");
  EXPECT_EQ(run.status, 75) << run.out;
  EXPECT_EQ(ReadFile(kDataFileName), kTwoEntries);
  // The export only reads: it goes on.
  EXPECT_EQ(Program("--export all.csv").status, 0);
}

}  // namespace
