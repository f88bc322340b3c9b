// Whole-program runs of dirweave without a terminal, on real folders: the
// directory file it writes, its standard output and its final screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen_rows.h"

namespace dwv::e2e {
namespace {

// Builds a small file area in a temporary folder, runs the program on it, and compares the
// directory file byte for byte and the screen dump row by row with text put together here. A test
// fills the area with MakeFile, calls Run on its Listing, then reads the files back or asks Screen
// for the rows that run left. Entry gives the line a listed file should produce. The two tests
// that need an unusual standard output start the program through /bin/sh, and so set the working
// folder and the dump variable themselves.
const std::string kPlaceholder = "Description is unknown at this time.";

// The size comes from truncate, so a file of 5 GiB is a hole and needs no such room on the disk.
// The date is set last because writing and truncating both change the modification time. A failed
// ASSERT leaves only this function, not the calling test.
void MakeFile(const std::string& path, off_t size, int year = 2026, int month = 12, int day = 1) {
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  SetFileDate(path, year, month, day);
}

// One line of the listing: the name padded to 12, the size column, two blanks, the date, two
// blanks, the description, CR LF. The caller passes the size already padded to nine characters.
// With the placeholder's 36 characters a line is 12 + 9 + 2 + 8 + 2 + 36 + 2 = 71 bytes, whatever
// the name, a length the disk-full test relies on.
std::string Entry(const std::string& name, const std::string& sizeColumn, const std::string& date,
                  const std::string& description = kPlaceholder) {
  std::string line = name;
  line.resize(12, ' ');
  return line + sizeColumn + "  " + date + "  " + description + "\r\n";
}

// Blank rows are kept, so an index is the screen row counted from 0, and the size tells whether
// the whole screen of 25 was dumped. Tests assert that size before they index.
std::vector<std::string> ScreenRows(const std::string& dumpFile) {
  std::vector<std::string> rows;
  std::istringstream in(ReadFile(dumpFile));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// "Runtime error NNN at XXXX:XXXX." and CR LF, the place in upper-case hex.
bool IsRunTimeErrorReport(const std::string& text, const std::string& number) {
  const std::string head = "Runtime error " + number + " at ";
  // Nine characters for the place and three for the full stop, CR and LF. Comparing the whole
  // length first keeps the indexing below in range and rejects reports with text before or after.
  if (text.size() != head.size() + 9 + 3 || text.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = text[head.size() + i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // Position 4 of the nine is the colon; the other eight must be hex digits, and lower-case ones
    // do not count.
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return text.compare(head.size() + 9, 3, ".\r\n") == 0;
}

// The folders and file names of one test. tmp has to stay the first member: the paths below are
// built from it, and members are initialised in the order they are declared.
struct Listing {
  TempDir tmp;
  std::string area = tmp.path + "/area";
  std::string work = tmp.path + "/work";
  std::string dump = tmp.path + "/screen.txt";
  Listing() {
    mkdir(area.c_str(), 0755);
    mkdir(work.c_str(), 0755);
  }
  // Takes the options by value, so the caller's copy stays as it was. Any args already in them are
  // replaced, and an empty cwd becomes the work folder, which is where a relative /f name ends up.
  RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    options.args = std::move(args);
    if (options.cwd.empty()) options.cwd = work;
    options.env.emplace_back("DWV_SCREEN_DUMP", dump);
    return RunProgram(BinaryPath("dirweave"), options);
  }
  std::vector<std::string> Screen() const { return ScreenRows(dump); }
};

// The edges of the columns. 999999999 still fits the nine places, while 1000000000 and 5 GiB need
// ten digits and show as nine asterisks. A date before 1980, the first year a DOS date can hold,
// shows as 01-01-80.
TEST(Listing, EntryColumnsForSizesDatesAndNames) {
  Listing t;
  MakeFile(t.area + "/empty.txt", 0, 1980, 1, 1);
  MakeFile(t.area + "/SMALL.ZIP", 1234, 1992, 3, 7);
  MakeFile(t.area + "/NINE.ARJ", 999999999, 1999, 12, 31);
  MakeFile(t.area + "/TEN.LZH", 1000000000, 2000, 1, 1);
  MakeFile(t.area + "/HUGE.ZIP", 5LL * 1024 * 1024 * 1024, 2026, 12, 18);
  MakeFile(t.area + "/OLD.TXT", 10, 1975, 6, 1);
  MakeFile(t.area + "/TWELVECH.ZIP", 123456789, 2026, 2, 28);

  const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST", "/i"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // In the order of the names as listed: "empty.txt" sorts as EMPTY.TXT.
  const std::string expected = Entry("EMPTY.TXT", "        0", "01-01-80") +
                               Entry("HUGE.ZIP", "*********", "12-18-26") +
                               Entry("NINE.ARJ", "999999999", "12-31-99") +
                               Entry("OLD.TXT", "       10", "01-01-80") +
                               Entry("SMALL.ZIP", "     1234", "03-07-92") +
                               Entry("TEN.LZH", "*********", "01-01-00") +
                               Entry("TWELVECH.ZIP", "123456789", "02-28-26");
  EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), expected);
}

// Names that do not fit 8.3 are left out: a leading dot, a base of ten letters, two dots, a blank,
// a semicolon. Links are followed, so LINK.ZIP appears with the size and date of GOOD.ZIP, while
// links to a folder or to nothing do not appear.
TEST(Listing, OnlyRegularFilesWithDosNamesAreListed) {
  Listing t;
  MakeFile(t.area + "/GOOD.ZIP", 1);
  MakeFile(t.area + "/.hidden", 1);
  MakeFile(t.area + "/longername.zip", 1);
  MakeFile(t.area + "/two.dots.zip", 1);
  MakeFile(t.area + "/with blank.zip", 1);
  MakeFile(t.area + "/semi;colon", 1);
  mkdir((t.area + "/SUBDIR").c_str(), 0755);
  mkdir((t.area + "/DWVTEMP").c_str(), 0755);
  ASSERT_EQ(symlink("GOOD.ZIP", (t.area + "/LINK.ZIP").c_str()), 0);
  ASSERT_EQ(symlink("SUBDIR", (t.area + "/DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (t.area + "/DANGLING").c_str()), 0);

  const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST", "/i"});
  ASSERT_EQ(r.exitCode, 0);
  const std::string list = ReadFile(t.work + "/FILES.LST");
  EXPECT_EQ(list, Entry("GOOD.ZIP", "        1", "12-01-26") + Entry("LINK.ZIP", "        1", "12-01-26"));
}

TEST(Listing, ExistingDirectoryFileIsExtendedAfterItsEndOfFileMark) {
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  const std::string older = Entry("OLD.ZIP", "        5", "01-01-95");
  const std::string farMark = "\x1A" + std::string(200, 'x') + "\r\n";
  const Case cases[] = {
      {"no mark", older, older},
      {"trailing mark", older + "\x1A", older},
      {"text after the mark", older + "\x1A" + "junk\r\n", older},
      {"mark before the last 128 bytes", older + farMark, older + farMark},
      // A last line without a line end gets one, so the first new entry
      // is a line of its own, never glued to it under the wrong name.
      {"no line end", older + "NOEOL", older + "NOEOL\r\n"},
      {"no line end before the mark", older + "NOEOL\x1A", older + "NOEOL\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listing t;
    MakeFile(t.area + "/NEW.ZIP", 42, 2026, 12, 18);
    WriteFile(t.work + "/files.lst", c.before);
    const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST", "/i"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(t.work + "/files.lst"), c.kept + Entry("NEW.ZIP", "       42", "12-18-26"));
  }
}

// A folder whose path DOS cannot hold is refused with a line that says so
// (on the screen and in the run log), and nothing is listed or made; the
// same folder reached by a drive letter is listed.
TEST(Listing, AFolderPathTooLongForDosIsRefusedAndReachedByADrive) {
  Listing t;
  std::string deep = t.area;
  while (deep.size() < 100) {
    deep += "/SUBFOLDER";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  MakeFile(deep + "/DEEP.ZIP", 7, 2026, 12, 18);
  RunOptions logged;
  logged.env = {{"DWV_RUN_LOG", t.tmp.path + "/run.log"}};
  const RunResult refused = t.Run({"/d" + deep, "/fFILES.LST", "/i"}, logged);
  EXPECT_EQ(refused.exitCode, 0);
  struct stat made {};
  EXPECT_NE(stat((t.work + "/FILES.LST").c_str(), &made), 0) << "no directory file is made";
  const std::string reason = "The /d path is too long for DOS: " + std::to_string(deep.size() + 1) +
                             " characters with its closing \\, at most 76.";
  const std::vector<std::string> screen = t.Screen();
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(screen[3], reason);
  EXPECT_EQ(ReadFile(t.tmp.path + "/run.log"),
            reason + "\n" + deep + "\nReach its folder by a drive letter: DWV_DRIVE_X=<host folder> and /dX:\\<rest>.\n");

  RunOptions mapped;
  mapped.env = {{"DWV_DRIVE_X", deep.substr(0, deep.rfind('/'))}};
  ASSERT_EQ(t.Run({"/dX:\\SUBFOLDER", "/fFILES.LST", "/i"}, mapped).exitCode, 0);
  EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), Entry("DEEP.ZIP", "        7", "12-18-26"));
}

TEST(Listing, EmptyAndMissingDirectoriesGiveNoEntries) {
  for (const char* sub : {"/area", "/missing"}) {
    Listing t;
    WriteFile(t.work + "/FILES.LST", "kept\r\n\x1A");
    const RunResult r = t.Run({"/d" + t.tmp.path + sub, "/fFILES.LST", "/i"});
    ASSERT_EQ(r.exitCode, 0);
    // The end-of-file mark goes even when there is no entry to add.
    EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), "kept\r\n");
    const auto rows = t.Screen();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[4], "Done!");
  }
  Listing t;
  ASSERT_EQ(t.Run({"/d" + t.area, "/fNEW.LST", "/i"}).exitCode, 0);
  EXPECT_EQ(ReadFile(t.work + "/NEW.LST"), "");
}

// The directory file exists by the time the folder is read, so it turns up in its own listing.
// Only the name columns are compared; the second entry starts just after the first CR LF.
TEST(Listing, DirectoryFileInsideTheListedDirectoryIsListedToo) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  const RunResult r = t.Run({"/d" + t.area, "/f" + t.area + "/Z.LST", "/i"}, RunOptions{});
  ASSERT_EQ(r.exitCode, 0);
  const std::string list = ReadFile(t.area + "/Z.LST");
  ASSERT_EQ(list.substr(0, 12), "A.ZIP       ");
  EXPECT_EQ(list.substr(list.find("\r\n") + 2, 12), "Z.LST       ");
}

TEST(Listing, WithoutImportTheScratchDirectoryComesAndGoes) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  MakeFile(t.area + "/B.TXT", 4, 2026, 12, 18);
  const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(t.work + "/FILES.LST"),
            Entry("A.ZIP", "        3", "12-18-26") + Entry("B.TXT", "        4", "12-18-26"));
  struct stat st;
  // A failing stat shows that the scratch directory is gone after the run.
  EXPECT_NE(stat((t.work + "/DWVTEMP").c_str(), &st), 0);
  const auto rows = t.Screen();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2], SeparatorRow());
  EXPECT_EQ(rows[15], SeparatorRow());
  // Without /i, rows 3 to 14 lie between the two separators, so the processing lines begin at row
  // 16 instead of row 3.
  EXPECT_EQ(rows[16], "Processing A.ZIP...Finished!");
  EXPECT_EQ(rows[17], "Processing B.TXT...Finished!");
  EXPECT_EQ(rows[18], "");
  EXPECT_EQ(rows[19], "Done!");
}

TEST(Listing, LeftoverScratchDirectoryTurnsImportOffAndStays) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  mkdir((t.work + "/DWVTEMP").c_str(), 0755);
  // A file of someone else's in the folder: it must survive, which shows that the run neither
  // empties nor removes a directory it did not make.
  WriteFile(t.work + "/DWVTEMP/keep.me", "x");
  const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(t.work + "/FILES.LST"), Entry("A.ZIP", "        3", "12-18-26"));
  EXPECT_EQ(ReadFile(t.work + "/DWVTEMP/keep.me"), "x");
}

TEST(Listing, EmptyListFileNameWritesToStandardOutput) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  RunOptions options;
  options.stdoutFile = t.tmp.path + "/out.txt";
  const RunResult r = t.Run({"/d" + t.area, "/f", "/i"}, options);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(t.tmp.path + "/out.txt"), Entry("A.ZIP", "        3", "12-18-26"));
  const auto rows = t.Screen();
  // The progress lines are on the screen only; the comparison above would fail if any of them had
  // reached standard output.
  EXPECT_EQ(rows[3], "Processing A.ZIP...Finished!");
  EXPECT_EQ(rows[5], "Done!");
}

// Started with standard output closed, the program does not hand that
// handle number to a file it opens later: the listing meant for standard
// output goes nowhere, and nothing else is written in its place.
TEST(Listing, ClosedStandardOutputIsNotReused) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  RunOptions shell;
  // The shell takes the program's path as $0 and the rest as "$@", closes its standard output and
  // execs, so the exit code read below is the program's own.
  shell.args = {"-c", "exec \"$0\" \"$@\" >&-", BinaryPath("dirweave"), "/d" + t.area, "/f", "/i"};
  shell.cwd = t.work;
  shell.env.emplace_back("DWV_SCREEN_DUMP", t.dump);
  const RunResult closed = RunProgram("/bin/sh", shell);
  EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
  const auto rows = t.Screen();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[3], "Processing A.ZIP...Finished!");
  EXPECT_EQ(rows[5], "Done!");
}

// The messages show the name in upper case however it was typed, and the run still exits with 0.
// Row 15 is blank because the second separator is not drawn when the run stops this early.
TEST(Listing, DirectoryFileErrorsStandOnRowFourAndEndOrderly) {
  struct Case {
    const char* name;
    std::string listFile;
    std::string line;
  };
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3);
  WriteFile(t.work + "/RO.LST", "old\r\n");
  chmod((t.work + "/RO.LST").c_str(), 0444);
  mkdir((t.work + "/ADIR").c_str(), 0755);
  const Case cases[] = {
      {"read-only", "ro.lst", "Error opening file (RO.LST).  Aborting..."},
      {"missing folder", "nofolder/x.lst", "Error creating file (NOFOLDER/X.LST).  Aborting..."},
      {"a directory", "adir", "Error creating file (ADIR).  Aborting..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = t.Run({"/d" + t.area, "/f" + c.listFile});
    EXPECT_EQ(r.exitCode, 0);
    const auto rows = t.Screen();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
    EXPECT_EQ(rows[2], SeparatorRow());
    EXPECT_EQ(rows[3], c.line);
    EXPECT_EQ(rows[15], "");
  }
  // The refused file keeps its content.
  EXPECT_EQ(ReadFile(t.work + "/RO.LST"), "old\r\n");
}

TEST(Listing, FullDiskIsRunTimeError101AndKeepsEarlierContent) {
  Listing t;
  for (int i = 0; i < 300; ++i) MakeFile(t.area + "/F" + std::to_string(i) + ".ZIP", i);
  // The full device as standard output (a named directory file must be a
  // regular file): the listing's write fails.
  RunOptions toFull;
  toFull.stdoutFile = "/dev/full";
  const RunResult full = t.Run({"/d" + t.area, "/f", "/i"}, toFull);
  EXPECT_EQ(full.exitCode, 101);
  // Standard output cannot take the report either: it is on the screen, in
  // the progress window below the last progress line.
  const auto fullRows = t.Screen();
  ASSERT_EQ(fullRows.size(), 25u);
  const auto reported = [](const std::vector<std::string>& rows) {
    return std::count_if(rows.begin(), rows.end(),
                         [](const std::string& row) { return IsRunTimeErrorReport(row + "\r\n", "101"); });
  };
  EXPECT_EQ(reported(fullRows), 1);

  const std::string earlier = Entry("OLD.ZIP", "        5", "01-01-95");
  WriteFile(t.work + "/FILES.LST", earlier + "\x1A");
  RunOptions limited;
  limited.fileSizeLimit = 4096;
  const RunResult r = t.Run({"/d" + t.area, "/fFILES.LST", "/i"}, limited);
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_TRUE(IsRunTimeErrorReport(r.out, "101")) << r.out;
  // Standard output took it: the screen is as it was without the report.
  EXPECT_EQ(reported(t.Screen()), 0);
  const std::string list = ReadFile(t.work + "/FILES.LST");
  ASSERT_GE(list.size(), earlier.size());
  EXPECT_EQ(list.substr(0, earlier.size()), earlier);
  // Only complete entries follow.
  EXPECT_EQ((list.size() - earlier.size()) % earlier.size(), 0u);
  EXPECT_EQ(list.back(), '\n');

  // A disk that fills while the last buffer is written out at the end.
  Listing few;
  for (int i = 0; i < 10; ++i) MakeFile(few.area + "/F" + std::to_string(i) + ".ZIP", i);
  WriteFile(few.work + "/FILES.LST", earlier);
  RunOptions tight;
  tight.fileSizeLimit = 400;
  const RunResult atClose = few.Run({"/d" + few.area, "/fFILES.LST", "/i"}, tight);
  EXPECT_EQ(atClose.exitCode, 101);
  EXPECT_EQ(ReadFile(few.work + "/FILES.LST"), earlier);
}

// Standard output is a pipe nobody reads any more: writing the listing there
// fails, and so does writing the report after it. The run still ends with
// its error number, not killed by SIGPIPE on the way out.
TEST(Listing, ReportOnAPipeWithoutReaderStillEndsWithTheErrorNumber) {
  Listing t;
  MakeFile(t.area + "/A.ZIP", 3, 2026, 12, 18);
  RunOptions shell;
  // The FIFO is first held open both ways, so opening it for writing does
  // not wait; then its only reader is closed.
  shell.args = {"-c", "mkfifo pipe && exec 4<>pipe && exec 1>pipe && exec 4<&- && exec \"$0\" \"$@\"",
                BinaryPath("dirweave"), "/d" + t.area, "/f", "/i"};
  shell.cwd = t.work;
  shell.env.emplace_back("DWV_SCREEN_DUMP", t.dump);
  const std::string log = t.tmp.path + "/run.log";
  shell.env.emplace_back("DWV_RUN_LOG", log);
  const RunResult r = RunProgram("/bin/sh", shell);
  EXPECT_EQ(r.exitCode, 101) << r.err;
  const auto rows = t.Screen();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[3], "Processing A.ZIP...Finished!");
  // The dead pipe cannot take the report: the screen and the run log have
  // it, the screen's on the line after the last progress line.
  EXPECT_TRUE(IsRunTimeErrorReport(rows[4] + "\r\n", "101")) << rows[4];
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.find("\n" + rows[4] + "\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace dwv::e2e
