// Whole-program runs of dirweave on a file area whose folder and file names
// hold national letters and box characters, in UTF-8 and as raw CP437 bytes:
// the directory file holds CP437, the screen shows the right glyphs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

const std::string kPlaceholder = "Description is unknown at this time.";

void MakeFile(const std::string& path, off_t size) {
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
  SetFileDate(path, 2026, 12, 18);
}

// An entry line of the directory file: `name` in CP437, padded to 12.
std::string Entry(std::string name, int size) {
  name.resize(12, ' ');
  std::string sizeColumn = std::to_string(size);
  sizeColumn.insert(0, 9 - sizeColumn.size(), ' ');
  return name + sizeColumn + "  12-18-26  " + kPlaceholder + "\r\n";
}

std::vector<std::string> ScreenRows(const std::string& dumpFile) {
  std::vector<std::string> rows;
  std::istringstream in(ReadFile(dumpFile));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// A file area "Bücher" beside a working folder.
struct Area {
  TempDir tmp;
  std::string area = tmp.path + "/B\xC3\xBC" "cher";
  std::string work = tmp.path + "/work";
  std::string dump = tmp.path + "/screen.txt";
  Area() {
    mkdir(area.c_str(), 0755);
    mkdir(work.c_str(), 0755);
  }
  RunResult Run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work;
    options.env.emplace_back("DWV_SCREEN_DUMP", dump);
    return RunProgram(BinaryPath("dirweave"), options);
  }
};

struct HostFile {
  std::string hostName;
  int size;
};

const HostFile kFiles[] = {
    {"ZERO.TXT", 1},
    {"lower.txt", 2},
    {"ALPHA.TXT", 3},
    {"CAF\xC3\x89.TXT", 4},                            // CAFÉ.TXT
    {"b\xC3\xBC\x63her.zip", 5},                        // bücher.zip
    {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.TXT", 6},    // ╔═╗.TXT
    {"\x84rger.txt", 7},                                // ärger.txt in raw CP437
    {"na\xC3\xAFve.txt", 8},                            // naïve.txt
    {"foo.zip", 9},                                     // one DOS name with FOO.ZIP
    {"FOO.ZIP", 10},
    {"\xE2\x82\xAC" "uro.txt", 11},                     // € has no CP437 code
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 12},               // nor has 日本
};

// The directory file: CP437 names as the listing writes them, in order.
std::string ExpectedListing() {
  return Entry("ALPHA.TXT", 3) + Entry("B\x9A" "CHER.ZIP", 5) + Entry("CAF\x90.TXT", 4) +
         Entry("FOO.ZIP", 10) + Entry("LOWER.TXT", 2) + Entry("NAIVE.TXT", 8) + Entry("ZERO.TXT", 1) +
         Entry("\x8ERGER.TXT", 7) + Entry("\xC9\xCD\xBB.TXT", 6);
}

// The progress lines: the DOS names the entries get, as glyphs.
const char* const kProgress[] = {
    "ALPHA.TXT", "B\xC3\x9C\x43HER.ZIP", "CAF\xC3\x89.TXT", "FOO.ZIP", "LOWER.TXT", "NAIVE.TXT",
    "ZERO.TXT", "\xC3\x84RGER.TXT", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.TXT",
};

TEST(CodePage, NationalNamesAreFoundListedInCp437AndShownAsTheirGlyphs) {
  struct Case {
    std::string folder;    // the /d value below the temporary folder
    std::string listName;  // the /f value
    std::string hostList;  // the directory file's name on the host
  };
  const Case cases[] = {
      {"/B\xC3\xBC" "cher", "liste-\xC3\xA4.lst", "LISTE-\xC3\x84.LST"},     // UTF-8 as stored
      {"/B\xC3\x9C" "CHER", "Z\x84.lst", "Z\xC3\x84.LST"},                   // upper case; raw CP437 ä
      {"/b\xC3\xBC" "cher/", "\xE2\x95\x94.lst", "\xE2\x95\x94.LST"},         // lower case; a box
      {"\\b\x81" "cher", "FILES.LST", "FILES.LST"},                           // raw CP437 ü
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Area t;
    for (const HostFile& f : kFiles) MakeFile(t.area + "/" + f.hostName, f.size);
    const RunResult r = t.Run({"/d" + t.tmp.path + c.folder, "/f" + c.listName, "/i"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(t.work + "/" + c.hostList), ExpectedListing());

    const std::vector<std::string> rows = ScreenRows(t.dump);
    ASSERT_EQ(rows.size(), 25u);
    const std::size_t first = 3;  // with /i the progress window starts at row 4
    for (std::size_t i = 0; i < std::size(kProgress); ++i) {
      EXPECT_EQ(rows[first + i], std::string("Processing ") + kProgress[i] + "...Finished!");
    }
    EXPECT_EQ(rows[first + std::size(kProgress)], "");
    EXPECT_EQ(rows[first + std::size(kProgress) + 1], "Done!");
  }
}

TEST(CodePage, AnInvalidOptionIsShownInItsOwnGlyphs) {
  Area t;
  const RunResult r = t.Run({"/i", "/x\xC3\xA9\xE2\x95\x90"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> rows = ScreenRows(t.dump);
  ASSERT_EQ(rows.size(), 25u);
  bool shown = false;
  for (const std::string& row : rows) shown = shown || row == "/x\xC3\xA9\xE2\x95\x90 is an invalid option.";
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace dwv::e2e
