/*
 * Runs the description import against real files in a temporary folder and compares the exact
 * bytes it writes to the directory file. Each test builds an Import, puts description files into
 * its scratch folder and calls Run, which opens the list, enters the scratch folder, imports and
 * closes the list. The progress message is then read from row 0 of the in-memory screen. The list
 * file, the screen and the current directory are process-wide state.
 */
#include "driver/description_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console_services.h"
#include "driver/listing_builder.h"
#include "dos/dos_test_folder.h"
#include "runtime/text_file.h"
#include "pc/video_adapter.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

// Leads every description line after the first; the first is expected without it.
const std::string kMore = std::string(31, ' ') + "| ";

// Imports from a scratch folder holding the given description files and
// returns what was written to the directory file.
struct Import {
  TempDir folder;
  // Declared after the folder, so it is destroyed first: the process leaves the scratch folder
  // before that is removed.
  CwdGuard cwd;
  std::string scratch = folder / "DWVTEMP";
  std::string list = folder / "LIST.TXT";

  Import() {
    VideoPowerOn();
    ConsoleStartup();
    ::mkdir(scratch.c_str(), 0755);
  }
  // The list is closed before it is read back, so the comparison sees the finished file. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string Run() {
    EXPECT_EQ(TextCreate(ListFile(), list), 0);
    EXPECT_EQ(chdir(scratch.c_str()), 0);
    ImportDescription();
    EXPECT_EQ(TextClose(ListFile()), 0);
    return ReadBytes(list);
  }
  static std::string Progress() {
    std::string row;
    for (int c = 0; c < kVideoColumns; ++c) row += static_cast<char>(Adapter().screen.At(0, c).code);
    // On a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the result is "".
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }
};

TEST(ImportDescription, LinesOfTheDescriptionFile) {
  struct Case {
    const char* name;
    std::string diz;
    std::string written;
  };
  std::string tenLines, tenExpected;
  for (int i = 1; i <= 10; ++i) {
    tenLines += "Line " + std::to_string(i) + "\r\n";
    tenExpected += (i == 1 ? "" : kMore) + "Line " + std::to_string(i) + "\r\n";
  }
  const std::string sixty = std::string(45, 'a') + "bbbbbXXXXXXXXXX";
  // A line is cut to 50 characters first, then trimmed: 48 c's, two blanks and "dd" become 48 c's
  // and two blanks, and the blanks go. Trimming first would leave them at the end.
  const Case cases[] = {
      {"ten lines", tenLines, tenExpected},
      {"sixty characters cut to fifty", sixty + "\r\nnext\r\n", std::string(45, 'a') + "bbbbb\r\n" + kMore + "next\r\n"},
      {"cut before trimming", std::string(48, 'c') + "  dd\r\n", std::string(48, 'c') + "\r\n"},
      {"leading blanks and tabs go", "   \tIndented  \r\n", "Indented\r\n"},
      {"blank-only line", "First\r\n      \r\nLast", "First\r\n" + kMore + "\r\n" + kMore + "Last\r\n"},
      {"empty last line", "First\r\n\r\n", "First\r\n" + kMore + "\r\n"},
      {"last line with CR LF and a mark", "One\r\nTwo\r\n\x1A", "One\r\n" + kMore + "Two\r\n"},
      {"nothing after the mark", "One\x1A" "Secret\r\n", "One\r\n"},
      {"empty file", "", "\r\n"},
      {"only the mark", "\x1A", "\r\n"},
      {"LF alone ends a line", "a\nb\r\nc\n", "a\r\n" + kMore + "b\r\n" + kMore + "c\r\n"},
      {"CR alone ends a line", "a\rb", "a\r\n" + kMore + "b\r\n"},
      {"LF CR ends one line", "x\n\ry\n\r", "x\r\n" + kMore + "y\r\n"},
      {"LF CR LF ends one line", "x\n\r\ny\n\r\n\n\r\nz", "x\r\n" + kMore + "y\r\n" + kMore + "\r\n" + kMore + "z\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no description file carries over.
    Import t;
    WriteBytes(t.scratch + "/FILE_ID.DIZ", c.diz);
    EXPECT_EQ(t.Run(), c.written);
    EXPECT_EQ(Import::Progress(), "Inserting FILE_ID.DIZ...");
    EXPECT_FALSE(Exists(t.scratch + "/FILE_ID.DIZ"));
  }
}

TEST(ImportDescription, FileIdDizWinsAndBothFilesAreDeleted) {
  Import t;
  WriteBytes(t.scratch + "/file_id.diz", "From the DIZ\r\n");
  WriteBytes(t.scratch + "/desc.sdi", "From the SDI\r\n");
  // The losing file adds nothing to the list, yet it is deleted too.
  EXPECT_EQ(t.Run(), "From the DIZ\r\n");
  EXPECT_EQ(Import::Progress(), "Inserting FILE_ID.DIZ...");
  EXPECT_FALSE(Exists(t.scratch + "/file_id.diz"));
  EXPECT_FALSE(Exists(t.scratch + "/desc.sdi"));
}

TEST(ImportDescription, DescSdiAlone) {
  Import t;
  WriteBytes(t.scratch + "/DESC.SDI", "Only the SDI\r\n");
  EXPECT_EQ(t.Run(), "Only the SDI\r\n");
  EXPECT_EQ(Import::Progress(), "Inserting DESC.SDI...");
  EXPECT_FALSE(Exists(t.scratch + "/DESC.SDI"));
}

TEST(ImportDescription, NeitherFileGivesThePlaceholder) {
  Import t;
  EXPECT_EQ(t.Run(), "Description is unknown at this time.\r\n");
  // The placeholder comes without a progress message.
  EXPECT_EQ(Import::Progress(), "");
}

// A description file planted as a symbolic link is neither read nor
// followed when it is deleted: the entry gets the placeholder, the link goes,
// the file it points at stays as it was.
TEST(ImportDescription, SymbolicLinkIsNeverFollowed) {
  Import t;
  WriteBytes(t.folder / "secret.txt", "password=hunter2\r\n");
  ASSERT_EQ(symlink((t.folder / "secret.txt").c_str(), (t.scratch + "/FILE_ID.DIZ").c_str()), 0);
  EXPECT_EQ(t.Run(), "Description is unknown at this time.\r\n");
  // Exists uses lstat, so this checks the link itself, not its target.
  EXPECT_FALSE(Exists(t.scratch + "/FILE_ID.DIZ"));
  EXPECT_EQ(ReadBytes(t.folder / "secret.txt"), "password=hunter2\r\n");
}

}  // namespace
}  // namespace dwv
