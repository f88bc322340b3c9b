// Whole-program runs over real archives: descriptions imported through
// dwvcmd's archiver stand-ins, archive comments set and removed, and the
// screen of such a run in tmux at 80x25.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen_rows.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPlaceholder = "Description is unknown at this time.";
const std::string kMore = std::string(31, ' ') + "| ";
const char* const kSampleFiles[] = {"BOTHDESC.ZIP", "GAMES.LZH", "NODESC.ZIP", "README.TXT",
                                    "SDIONLY.ZIP",  "TOOLKIT.ZIP", "UTILS.ARJ"};

// A copy of the sample file area, every file dated 1994-03-07.
void CopySampleArea(const std::string& area) {
  fs::create_directory(area);
  for (const char* name : kSampleFiles) {
    fs::copy_file(SourcePath(std::string("examples/files/") + name), area + "/" + name);
    SetFileDate(area + "/" + name, 1994, 3, 7);
  }
}

std::string Trim(std::string s) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// The description lines of one source text (LF line ends, as kept in
// examples/src/), as a directory file shows them: each cut to 50 characters,
// then trimmed; the text ends at a character 26.
std::vector<std::string> DescriptionLines(const std::string& sourceRel) {
  std::string text = ReadFile(SourcePath("examples/src/" + sourceRel));
  text = text.substr(0, text.find('\x1A'));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Trim(line.substr(0, 50)));
  return lines;
}

std::string Entry(const std::string& area, const std::string& name, const std::vector<std::string>& lines) {
  std::string size = std::to_string(fs::file_size(area + "/" + name));
  std::string out = name;
  out.resize(12, ' ');
  out += std::string(9 - size.size(), ' ') + size + "  03-07-94  ";
  if (lines.empty()) return out + kPlaceholder + "\r\n";
  out += lines[0] + "\r\n";
  for (std::size_t i = 1; i < lines.size(); ++i) out += kMore + lines[i] + "\r\n";
  return out;
}

std::string ExpectedSampleListing(const std::string& area) {
  return Entry(area, "BOTHDESC.ZIP", DescriptionLines("BOTHDESC/FILE_ID.DIZ")) +
         Entry(area, "GAMES.LZH", DescriptionLines("GAMES/FILE_ID.DIZ")) + Entry(area, "NODESC.ZIP", {}) +
         Entry(area, "README.TXT", {}) + Entry(area, "SDIONLY.ZIP", DescriptionLines("SDIONLY/DESC.SDI")) +
         Entry(area, "TOOLKIT.ZIP", DescriptionLines("TOOLKIT/FILE_ID.DIZ")) +
         Entry(area, "UTILS.ARJ", DescriptionLines("UTILS/FILE_ID.DIZ"));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Descriptions, EveryArchiveOfTheSampleAreaGivesItsOwnDescription) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  CopySampleArea(area);
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(tmp.path + "/FILES.LST"), ExpectedSampleListing(area));
  EXPECT_FALSE(Exists(tmp.path + "/DWVTEMP"));
  // Nothing of the archives was unpacked anywhere else.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"FILES.LST", "area"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(area), fs::directory_iterator()), 7);
}

// A relative /d: the archiver runs inside the scratch directory and is
// handed the path from there.
TEST(Descriptions, ARelativeDirectoryPathStillReachesTheArchives) {
  TempDir tmp;
  CopySampleArea(tmp.path + "/area");
  RunOptions options;
  options.args = {"/darea", "/fFILES.LST"};
  options.cwd = tmp.path;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(tmp.path + "/FILES.LST"), ExpectedSampleListing(tmp.path + "/area"));
}

std::string UnzipComment(const std::string& archive) {
  const RunResult r = RunProgram("unzip", RunOptions{{"-z", archive}, "", {}, {}, "", -1, 60000});
  return r.out;
}

// /cFILE and /cNONE on real ZIP and ARJ archives, proven with unzip and arj;
// the entry line keeps the size the archive had before its comment changed.
TEST(Descriptions, CommentsAreSetAndRemovedAndTheMembersStayIntact) {
  ASSERT_EQ(MissingProgram("arj"), "");
  ASSERT_EQ(MissingProgram("unzip"), "");
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  CopySampleArea(area);
  const std::string comment = "Downloaded from The Night Owl BBS\r\n\x1b[1;33m(c) 1994\x1b[0m \xB0\xB1\xB2\r\n";
  WriteFile(tmp.path + "/NOTE.TXT", comment);
  const auto zipSize = fs::file_size(area + "/TOOLKIT.ZIP");

  RunOptions set;
  set.args = {"/d" + area, "/fSET.LST", "/cnote.txt"};
  set.cwd = tmp.path;
  ASSERT_EQ(RunProgram(BinaryPath("dirweave"), set).exitCode, 0);
  EXPECT_NE(UnzipComment(area + "/TOOLKIT.ZIP").find("The Night Owl BBS"), std::string::npos);
  const RunResult test = RunProgram("unzip", RunOptions{{"-t", area + "/TOOLKIT.ZIP"}, "", {}, {}, "", -1, 60000});
  EXPECT_EQ(test.exitCode, 0) << test.out;
  const RunResult arjList = RunProgram("arj", RunOptions{{"l", area + "/UTILS.ARJ"}, "", {}, {}, "", -1, 60000});
  EXPECT_NE(arjList.out.find("The Night Owl BBS"), std::string::npos) << arjList.out;
  const RunResult arjTest = RunProgram("arj", RunOptions{{"t", area + "/UTILS.ARJ"}, "", {}, {}, "", -1, 60000});
  EXPECT_EQ(arjTest.exitCode, 0) << arjTest.out;
  // The listing shows the size from before the change, and the description
  // read from the changed archive.
  const std::string listed = ReadFile(tmp.path + "/SET.LST");
  std::string sizeColumn = std::to_string(zipSize);
  sizeColumn.insert(0, 9 - sizeColumn.size(), ' ');
  EXPECT_NE(listed.find("TOOLKIT.ZIP " + sizeColumn + "  03-07-94  SYSOP TOOLKIT"), std::string::npos) << listed;
  const auto commentedSize = fs::file_size(area + "/TOOLKIT.ZIP");
  EXPECT_EQ(commentedSize, zipSize + comment.size());

  RunOptions remove;
  remove.args = {"/d" + area, "/fDEL.LST", "/cNONE"};
  remove.cwd = tmp.path;
  ASSERT_EQ(RunProgram(BinaryPath("dirweave"), remove).exitCode, 0);
  EXPECT_EQ(UnzipComment(area + "/TOOLKIT.ZIP").find("Night Owl"), std::string::npos);
  EXPECT_EQ(fs::file_size(area + "/TOOLKIT.ZIP"), zipSize);
  const RunResult arjAfter = RunProgram("arj", RunOptions{{"l", area + "/UTILS.ARJ"}, "", {}, {}, "", -1, 60000});
  EXPECT_EQ(arjAfter.out.find("Night Owl"), std::string::npos) << arjAfter.out;
  const RunResult arjTest2 = RunProgram("arj", RunOptions{{"t", area + "/UTILS.ARJ"}, "", {}, {}, "", -1, 60000});
  EXPECT_EQ(arjTest2.exitCode, 0) << arjTest2.out;
  // This listing shows the size the archive had with its comment.
  std::string commentedColumn = std::to_string(commentedSize);
  commentedColumn.insert(0, 9 - commentedColumn.size(), ' ');
  EXPECT_NE(ReadFile(tmp.path + "/DEL.LST").find("TOOLKIT.ZIP " + commentedColumn + "  03-07-94  SYSOP TOOLKIT"),
            std::string::npos);
}

// Broken and hostile uploads: each gets the placeholder, the run goes on,
// and no scratch directory or unpacked file is left behind.
TEST(Descriptions, BrokenAndHostileUploadsGetThePlaceholderAndTheRunGoesOn) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  CopySampleArea(area);
  const std::string zip = ReadFile(area + "/TOOLKIT.ZIP");
  WriteFile(area + "/EMPTY.ZIP", "");
  WriteFile(area + "/TEXT.ZIP", "This is not an archive at all.\r\n");
  WriteFile(area + "/HALF.ZIP", zip.substr(0, zip.size() / 2));
  std::string corrupt = zip;
  for (std::size_t i = 40; i < corrupt.size() && i < 400; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  WriteFile(area + "/CORRUPT.ZIP", corrupt);
  WriteFile(area + "/MTREE.ZIP", "#mtree\nFILE_ID.DIZ type=file contents=/etc/passwd\n");
  for (const char* name : {"EMPTY.ZIP", "TEXT.ZIP", "HALF.ZIP", "CORRUPT.ZIP", "MTREE.ZIP"})
    SetFileDate(area + "/" + name, 1994, 3, 7);
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0);
  const std::string listed = ReadFile(tmp.path + "/FILES.LST");
  for (const char* name : {"EMPTY.ZIP", "TEXT.ZIP", "HALF.ZIP", "CORRUPT.ZIP", "MTREE.ZIP"}) {
    std::string head = name;
    head.resize(12, ' ');
    const std::size_t at = listed.find(head);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(listed.substr(at + 33, kPlaceholder.size()), kPlaceholder) << name;
  }
  EXPECT_EQ(listed.find("root:"), std::string::npos);
  // The good archives around them still gave their descriptions.
  EXPECT_NE(listed.find("SYSOP TOOLKIT v2.1"), std::string::npos);
  EXPECT_NE(listed.find("DISKMATE 3.0"), std::string::npos);
  EXPECT_FALSE(Exists(tmp.path + "/DWVTEMP"));
}

// The run log names every listed file with what its archivers did and how
// its description came about, then sums up; a command that hangs is ended
// by the time limit and logged, and the run goes on.
TEST(Descriptions, TheRunLogTellsWhatHappenedToEveryFile) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  CopySampleArea(area);
  WriteFile(area + "/TEXT.ZIP", "This is not an archive at all.\r\n");
  // A host arj that never ends: the ARJ archive's run meets the time limit.
  fs::create_directory(tmp.path + "/bin");
  WriteFile(tmp.path + "/bin/arj", "#!/bin/sh\nexec sleep 600\n");
  OpenToCommandIds({tmp.path, tmp.path + "/bin", tmp.path + "/bin/arj"});
  const char* path = std::getenv("PATH");
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", tmp.path + "/run.log"},
                 {"DWV_COMMAND_TIMEOUT", "1"},
                 {"PATH", tmp.path + "/bin:" + std::string(path != nullptr ? path : "/usr/bin:/bin")}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(tmp.path + "/run.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u) << ReadFile(tmp.path + "/run.log");
  const auto lineOf = [&](const std::string& name) {
    for (const std::string& l : lines)
      if (l.compare(0, name.size() + 2, name + "  ") == 0) return l;
    return std::string();
  };
  EXPECT_EQ(lineOf("BOTHDESC.ZIP"),
            "BOTHDESC.ZIP  pkunzip: FILE_ID.DIZ extracted, DESC.SDI extracted; description from FILE_ID.DIZ, 4 lines");
  EXPECT_EQ(lineOf("NODESC.ZIP"), "NODESC.ZIP  pkunzip: none in the archive; no description, placeholder");
  EXPECT_EQ(lineOf("README.TXT"), "README.TXT  no archive type, placeholder");
  EXPECT_EQ(lineOf("SDIONLY.ZIP"), "SDIONLY.ZIP  pkunzip: DESC.SDI extracted; description from DESC.SDI, 1 line");
  EXPECT_EQ(lineOf("TEXT.ZIP"), "TEXT.ZIP  pkunzip: archive unreadable or damaged; no description, placeholder");
  // The stand-in ended at once on the signal that the time limit sent.
  EXPECT_EQ(lineOf("UTILS.ARJ"), "UTILS.ARJ  command timed out; no description, placeholder");
  const std::string summary =
      "Listed 8 files: 4 with a description (3 from FILE_ID.DIZ, 1 from DESC.SDI), 4 with the placeholder in ";
  EXPECT_EQ(lines.back().substr(0, summary.size()), summary);
  // The ended archiver cleaned up after itself, so the scratch directory
  // went and descriptions stayed on for the files after it.
  EXPECT_FALSE(Exists(tmp.path + "/DWVTEMP"));
}

// The stand-ins' own lines scroll in the command window (rows 4-15), the
// progress lines fill the progress window (rows 17-25), and the screen on
// the terminal is the one the program drew.
TEST(Descriptions, TheArchiversPrintInTheCommandWindowOnARealTerminal) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  CopySampleArea(area);
  const std::string dump = tmp.path + "/screen.txt";
  TmuxSession session =
      StartInTmux({BinaryPath("dirweave"), "/d" + area, "/fFILES.LST"}, tmp.path, {{"DWV_SCREEN_DUMP", dump}});
  ASSERT_EQ(WaitForExit(session, 60000), 0);
  ASSERT_TRUE(WaitForText(session, "Done!", 10000));
  const TmuxScreen screen = FinalScreen(session);
  StopTmux(session);
  ASSERT_EQ(screen.rows.size(), 25u);
  EXPECT_EQ(screen.rows[2], SeparatorRow());
  EXPECT_EQ(screen.rows[15], SeparatorRow());
  std::string window;
  for (int row = 3; row < 15; ++row) window += screen.rows[static_cast<std::size_t>(row)] + "\n";
  EXPECT_NE(window.find("UTILS.ARJ"), std::string::npos) << window;
  // Nine rows: the first file's line has scrolled away under the last line
  // end.
  const std::vector<std::string> progress = {
      "Processing GAMES.LZH...Inserting FILE_ID.DIZ...Finished!",
      "Processing NODESC.ZIP...Finished!",
      "Processing README.TXT...Finished!",
      "Processing SDIONLY.ZIP...Inserting DESC.SDI...Finished!",
      "Processing TOOLKIT.ZIP...Inserting FILE_ID.DIZ...Finished!",
      "Processing UTILS.ARJ...Inserting FILE_ID.DIZ...Finished!",
      "",
      "Done!",
      "",
  };
  for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(screen.rows[16 + i], progress[i]) << "row " << 17 + i;
  // The terminal shows exactly what the program's own screen holds.
  std::istringstream dumped(ReadFile(dump));
  std::size_t row = 0;
  for (std::string line; std::getline(dumped, line); ++row) {
    ASSERT_LT(row, screen.rows.size());
    EXPECT_EQ(screen.rows[row], line) << "row " << row + 1;
  }
}

}  // namespace
}  // namespace dwv::e2e
