// Whole-program runs over self-extracting uploads: a ZIP, an ARJ and an LHA
// self-extractor each give their description through the archiver of the
// archive inside, a plain program gets the placeholder without a command
// being started, /c leaves every program as it was, and the run log names
// the type found. On a real 80x25 terminal the built-in archivers' lines
// start at the command window's left edge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivers/extract_test_support.h"
#include "e2e/harness.h"
#include "support/sfx_bytes.h"

namespace dwv::e2e {
namespace {

const std::string kPlaceholder = "Description is unknown at this time.";

// The description column of the entry line of `name` ("" when it is not
// listed).
std::string DescriptionOf(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) == 0 && line.size() > 33) {
      std::string text = line.substr(33);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return text;
    }
  }
  return "";
}

std::string LogLineOf(const std::string& log, const std::string& name) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size() + 2, name + "  ") == 0) return line;
  return "";
}

// An area of self-extractors made by the real tools where Debian has one
// that writes them (Info-ZIP's unzipsfx stub, arj -je), else a DOS stub with
// the real archiver's archive behind it, and a plain program.
void MakeSelfExtractorArea(const std::string& root, const std::string& area) {
  const std::string src = root + "/SRC";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
  const auto diz = [&](const std::string& text) { WriteFile(src + "/FILE_ID.DIZ", text + "\r\n"); };
  WriteFile(src + "/README.TXT", "read me\r\n");

  diz("ZIPPER 2.04g - a ZIP self-extractor");
  ASSERT_TRUE(extracttest::RunTool("zip", {"-q", "-X", root + "/IN.ZIP", "README.TXT", "FILE_ID.DIZ"}, src));
  const std::string unzipsfx = FindProgram("unzipsfx");
  ASSERT_FALSE(unzipsfx.empty()) << "unzipsfx is not installed (scripts/setup installs unzip)";
  WriteFile(area + "/ZIPSFX.EXE", ReadFile(unzipsfx) + ReadFile(root + "/IN.ZIP"));
  ASSERT_TRUE(extracttest::RunTool("zip", {"-q", "-A", area + "/ZIPSFX.EXE"}, src));

  diz("ARJOLD 1.0 - made by arj -je");
  ASSERT_TRUE(extracttest::RunTool("arj", {"a", "-je", "-y", area + "/ARJSFX.EXE", "README.TXT", "FILE_ID.DIZ"}, src));

  diz("ARJDOS 2.41 - a DOS ARJ self-extractor");
  ASSERT_TRUE(extracttest::RunTool("arj", {"a", "-y", root + "/IN.ARJ", "README.TXT", "FILE_ID.DIZ"}, src));
  WriteFile(area + "/ARJDOS.EXE", testsupport::MzStub(15000) + ReadFile(root + "/IN.ARJ"));

  diz("LHARC 2.13 - an LHA self-extractor");
  ASSERT_TRUE(extracttest::RunTool("jlha", {"a", root + "/IN.LZH", "README.TXT", "FILE_ID.DIZ"}, src));
  WriteFile(area + "/LHASFX.EXE", testsupport::MzStub(1700) + ReadFile(root + "/IN.LZH"));

  WriteFile(area + "/PLAIN.EXE", testsupport::MzStub(30000));
  for (const char* name : {"ZIPSFX.EXE", "ARJSFX.EXE", "ARJDOS.EXE", "LHASFX.EXE", "PLAIN.EXE"})
    SetFileDate(area + "/" + name, 1994, 3, 7);
}

const char* const kAreaNames[] = {"ARJDOS.EXE", "ARJSFX.EXE", "LHASFX.EXE", "PLAIN.EXE", "ZIPSFX.EXE"};

// With /c on, too: a self-extractor's comment is never changed.
TEST(SelfExtractors, EachTypeGivesItsDescriptionAndTheRunLogNamesIt) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  TempDir tmp;
  const std::string area = tmp.path + "/AREA";
  MakeSelfExtractorArea(tmp.path, area);
  std::vector<std::string> before;
  for (const char* name : kAreaNames) before.push_back(ReadFile(area + "/" + name));
  WriteFile(tmp.path + "/NOTE.TXT", "Downloaded from The Night Owl BBS\r\n");

  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST", "/cNOTE.TXT"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", tmp.path + "/run.log"}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string listing = ReadFile(tmp.path + "/FILES.LST");
  EXPECT_EQ(DescriptionOf(listing, "ZIPSFX.EXE"), "ZIPPER 2.04g - a ZIP self-extractor") << listing;
  EXPECT_EQ(DescriptionOf(listing, "ARJSFX.EXE"), "ARJOLD 1.0 - made by arj -je") << listing;
  EXPECT_EQ(DescriptionOf(listing, "ARJDOS.EXE"), "ARJDOS 2.41 - a DOS ARJ self-extractor") << listing;
  EXPECT_EQ(DescriptionOf(listing, "LHASFX.EXE"), "LHARC 2.13 - an LHA self-extractor") << listing;
  EXPECT_EQ(DescriptionOf(listing, "PLAIN.EXE"), kPlaceholder) << listing;
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(ReadFile(area + "/" + kAreaNames[i]), before[i]) << kAreaNames[i] << " was changed";

  const std::string log = ReadFile(tmp.path + "/run.log");
  EXPECT_EQ(LogLineOf(log, "ZIPSFX.EXE"),
            "ZIPSFX.EXE  self-extracting ZIP; pkunzip: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line")
      << log;
  EXPECT_EQ(LogLineOf(log, "ARJSFX.EXE"),
            "ARJSFX.EXE  self-extracting ARJ; arj: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line")
      << log;
  EXPECT_EQ(LogLineOf(log, "ARJDOS.EXE"),
            "ARJDOS.EXE  self-extracting ARJ; arj: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line")
      << log;
  EXPECT_EQ(LogLineOf(log, "LHASFX.EXE"),
            "LHASFX.EXE  self-extracting LHA; lha: FILE_ID.DIZ extracted; description from FILE_ID.DIZ, 1 line")
      << log;
  EXPECT_EQ(LogLineOf(log, "PLAIN.EXE"), "PLAIN.EXE  program, no archive inside; no archive type, placeholder") << log;
}

// The decision is made on the bytes in the program itself: with a
// recording command interpreter, only the self-extractor's command line
// reaches it.
TEST(SelfExtractors, APlainProgramStartsNoCommand) {
  TempDir tmp;
  const std::string area = tmp.path + "/AREA";
  ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
  WriteFile(area + "/PLAIN.EXE", testsupport::MzStub(30000));
  WriteFile(area + "/TINY.EXE", "MZ");
  WriteFile(area + "/ZIPPED.EXE", testsupport::MzStub(3000) + testsupport::ZipEndRecord());
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  options.env = {{"COMSPEC", BinaryPath("dwv_exec_child")}, {"DWV_EXEC_CHILD_LOG", tmp.path + "/child.log"}};
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> tails;
  std::istringstream in(ReadFile(tmp.path + "/child.log"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tail=", 0) == 0) tails.push_back(line);
  ASSERT_EQ(tails.size(), 1u);
  EXPECT_EQ(tails[0].rfind("tail=/C pkunzip -o ", 0), 0u) << tails[0];
  EXPECT_NE(tails[0].find("ZIPPED.EXE FILE_ID.DIZ DESC.SDI"), std::string::npos) << tails[0];
}

// On a real 80x25 terminal: every built-in archiver's first line starts in
// column 1 of the command window, not where the progress line stopped.
TEST(SelfExtractors, TheArchiversLinesStartAtTheLeftEdgeOfTheCommandWindow) {
  TempDir tmp;
  const std::string area = tmp.path + "/AREA";
  MakeSelfExtractorArea(tmp.path, area);
  TmuxSession session = StartInTmux({BinaryPath("dirweave"), "/d" + area, "/fFILES.LST"}, tmp.path, {});
  ASSERT_FALSE(session.socket.empty());
  ASSERT_EQ(WaitForExit(session, 60000), 0);
  ASSERT_TRUE(WaitForText(session, "Done!", 10000));
  const TmuxScreen screen = CaptureScreen(session);
  StopTmux(session);
  ASSERT_EQ(screen.rows.size(), 25u);
  int firstLines = 0;
  for (int row = 3; row < 15; ++row) {
    const std::string& text = screen.rows[static_cast<std::size_t>(row)];
    for (const char* label : {"PKUNZIP: ", "ARJ: ", "LHA: "}) {
      const std::size_t at = text.find(label);
      if (at == std::string::npos) continue;
      ++firstLines;
      EXPECT_EQ(at, 0u) << "row " << row + 1 << ": \"" << text << "\"";
    }
  }
  // ARJDOS, ARJSFX, LHASFX and ZIPSFX each ran a built-in of three lines;
  // the first of the twelve has scrolled away under the last line end.
  EXPECT_EQ(firstLines, 3);
}

}  // namespace
}  // namespace dwv::e2e
