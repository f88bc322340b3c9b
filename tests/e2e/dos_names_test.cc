// Whole-program runs over host files whose names are not spelled as DOS
// spells them: the progress line, the archiver command lines and the run
// log name each file by the DOS name its entry gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file area of real archives under host names in every case: the host
// name, the DOS name the entry gets (as UTF-8) and what the run log says
// the archiver found.
struct NamedFile {
  const char* sample;
  const char* hostName;
  const char* dosName;
  const char* logged;
};

const NamedFile kNamedFiles[] = {
    {"SDIONLY.ZIP", "B\xC3\xBC" "cher.zip", "B\xC3\x9C" "CHER.ZIP", "pkunzip: DESC.SDI extracted"},
    {"README.TXT", "caf\xC3\xA9.txt", "CAFE.TXT", "no archive type"},
    {"BOTHDESC.ZIP", "lower.zip", "LOWER.ZIP", "pkunzip: FILE_ID.DIZ extracted, DESC.SDI extracted"},
    {"UTILS.ARJ", "Mixed.Arj", "MIXED.ARJ", "arj: FILE_ID.DIZ extracted"},
    {"NODESC.ZIP", "UPPER.ZIP", "UPPER.ZIP", "pkunzip: none in the archive"},
};

struct NamedArea {
  TempDir tmp;
  std::string area = tmp.path + "/area";
  NamedArea() {
    fs::create_directory(area);
    for (const NamedFile& f : kNamedFiles) {
      fs::copy_file(SourcePath(std::string("examples/files/") + f.sample), area + "/" + f.hostName);
    }
  }
};

TEST(DosNames, ProgressLinesAndRunLogNameTheDosNameTheEntryGets) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  NamedArea t;
  const std::string dump = t.tmp.path + "/screen.txt";
  const std::string log = t.tmp.path + "/run.log";
  RunOptions options;
  options.args = {"/d" + t.area, "/fFILES.LST"};
  options.cwd = t.tmp.path;
  options.env = {{"DWV_SCREEN_DUMP", dump}, {"DWV_RUN_LOG", log}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  // The progress window (rows 17-25) holds one line per file, in order.
  const std::vector<std::string> rows = Lines(ReadFile(dump));
  ASSERT_GE(rows.size(), 17 + std::size(kNamedFiles));
  const std::vector<std::string> logLines = Lines(ReadFile(log));
  ASSERT_EQ(logLines.size(), std::size(kNamedFiles) + 1) << ReadFile(log);
  for (std::size_t i = 0; i < std::size(kNamedFiles); ++i) {
    const NamedFile& f = kNamedFiles[i];
    const std::string progress = std::string("Processing ") + f.dosName + "...";
    EXPECT_EQ(rows[16 + i].substr(0, progress.size()), progress) << f.hostName;
    EXPECT_EQ(rows[16 + i].substr(rows[16 + i].size() - 9), "Finished!") << f.hostName;
    // The entry line of the run log starts with the same name; the archiver
    // found the file by it.
    const std::string head = std::string(f.dosName) + "  " + f.logged;
    EXPECT_EQ(logLines[i].substr(0, head.size()), head) << logLines[i];
  }
  EXPECT_EQ(logLines.back().substr(0, 16), "Listed 5 files: ");
}

TEST(DosNames, ArchiverCommandLinesNameTheDosName) {
  NamedArea t;
  // A command interpreter that only writes down the command it was given.
  const std::string record = t.tmp.path + "/commands.txt";
  const std::string comspec = t.tmp.path + "/record.sh";
  WriteFile(comspec, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record + "'\n");
  fs::permissions(comspec, fs::perms::owner_all);
  WriteFile(t.tmp.path + "/CMT.TXT", "A comment\r\n");
  RunOptions options;
  options.args = {"/d" + t.area, "/fFILES.LST", "/cCMT.TXT"};
  options.cwd = t.tmp.path;
  options.env = {{"COMSPEC", comspec}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  std::string upperArea = t.area;
  for (char& c : upperArea) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  upperArea += "\\";
  const std::vector<std::string> expected = {
      "/C pkzip -z " + upperArea + "B\xC3\x9C" "CHER.ZIP<CMT.TXT",
      "/C pkunzip -o " + upperArea + "B\xC3\x9C" "CHER.ZIP FILE_ID.DIZ DESC.SDI",
      "/C pkunzip -o " + upperArea + "LOWER.ZIP FILE_ID.DIZ DESC.SDI",
      "/C arj f -zCMT.TXT " + upperArea + "MIXED.ARJ",
      "/C arj e -y " + upperArea + "MIXED.ARJ FILE_ID.DIZ DESC.SDI",
      "/C pkzip -z " + upperArea + "UPPER.ZIP<CMT.TXT",
      "/C pkunzip -o " + upperArea + "UPPER.ZIP FILE_ID.DIZ DESC.SDI",
  };
  std::vector<std::string> recorded = Lines(ReadFile(record));
  // LOWER.ZIP's comment command is one of the lines; CAFE.TXT gets none.
  EXPECT_EQ(recorded.size(), expected.size() + 1) << ReadFile(record);
  for (const std::string& line : expected) {
    bool seen = false;
    for (const std::string& r : recorded) seen = seen || r == line;
    EXPECT_TRUE(seen) << line << "\n" << ReadFile(record);
  }
}

// A host file "LONE." has an empty extension, which no DOS search spells:
// it is listed as LONE. Beside a "TWIN" the host file "TWIN." is its twin,
// not listed, and the run log says so.
TEST(DosNames, ANameEndingInADotIsListedAsDosSpellsIt) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  for (const char* name : {"LONE.", "TWIN", "TWIN."}) {
    WriteFile(area + "/" + name, "12345");
    SetFileDate(area + "/" + name, 2026, 12, 18);
  }
  const std::string log = tmp.path + "/run.log";
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST", "/i"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", log}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string placeholder = "        5  12-18-26  Description is unknown at this time.\r\n";
  EXPECT_EQ(ReadFile(tmp.path + "/FILES.LST"), "LONE        " + placeholder + "TWIN        " + placeholder);
  const std::vector<std::string> lines = Lines(ReadFile(log));
  ASSERT_EQ(lines.size(), 4u) << ReadFile(log);
  EXPECT_EQ(lines[0], "LONE  descriptions ignored");
  EXPECT_EQ(lines[1], "TWIN  descriptions ignored");
  EXPECT_EQ(lines[2], "Not listed: TWIN. (a DOS-name twin of TWIN)");
}

}  // namespace
}  // namespace dwv::e2e

namespace dwv::e2e {
namespace {

// The run log names every host file of the listed folder that is not
// listed, once, after the entry lines, as the host spells it (a name that
// holds a line end or bytes of no character is written with \xNN, so it
// can neither break the line nor pass for an entry), and counts them at the
// end of the summary. Folders are no files and are not named.
TEST(DosNames, TheRunLogNamesEveryHostFileThatIsNotListed) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  fs::copy_file(SourcePath("examples/files/BOTHDESC.ZIP"), area + "/GOOD.ZIP");
  fs::copy_file(SourcePath("examples/files/NODESC.ZIP"), area + "/FOO.ZIP");
  for (const char* name : {"foo.zip", "longfilename.zip", "x\nFAKE.ZIP  forged", "\xFF\\.zip",
                           "\xE2\x82\xAC" "uro.zip"}) {
    WriteFile(area + "/" + name, "not listed");
  }
  fs::create_symlink("nowhere.zip", area + "/DANGLE.ZIP");
  fs::create_directory(area + "/SUBDIR");
  fs::create_directory(area + "/a folder with a long name");
  const std::string log = tmp.path + "/run.log";
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", log}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const std::vector<std::string> lines = Lines(ReadFile(log));
  const std::vector<std::string> expected = {
      "FOO.ZIP  pkunzip: none in the archive; no description, placeholder",
      "GOOD.ZIP  pkunzip: FILE_ID.DIZ extracted, DESC.SDI extracted; description from FILE_ID.DIZ, 4 lines",
      "Not listed: DANGLE.ZIP (a dangling link)",
      "Not listed: foo.zip (a DOS-name twin of FOO.ZIP)",
      "Not listed: longfilename.zip (not a DOS 8.3 name)",
      "Not listed: x\\x0AFAKE.ZIP  forged (not a DOS 8.3 name)",
      "Not listed: \xE2\x82\xAC" "uro.zip (a character outside CP437)",
      "Not listed: \\xFF\\x5C.zip (not a DOS 8.3 name)",
  };
  ASSERT_EQ(lines.size(), expected.size() + 1) << ReadFile(log);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  const std::string summary =
      "Listed 2 files: 1 with a description (1 from FILE_ID.DIZ, 0 from DESC.SDI), 1 with the placeholder in ";
  EXPECT_EQ(lines.back().substr(0, summary.size()), summary);
  const std::string tail = " s, 6 host files not listed";
  ASSERT_GE(lines.back().size(), tail.size());
  EXPECT_EQ(lines.back().substr(lines.back().size() - tail.size()), tail);
  // The listing itself is as without a run log.
  const std::string listed = ReadFile(tmp.path + "/FILES.LST");
  EXPECT_EQ(listed.substr(0, 12), "FOO.ZIP     ");
  EXPECT_EQ(listed.find("forged"), std::string::npos);
}

}  // namespace
}  // namespace dwv::e2e
