// Whole runs of dirweave with /c over a hostile file area: a comment file
// that is a FIFO, a link that leads out of the area, and a run ended by a
// signal while an archive's comment is being changed.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archivers/dwvcmd_process.h"
#include "e2e/harness.h"
#include "support/process_probe.h"
#include "support/sorted_names.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRunTimeoutMs = 30000;

void CopySample(const std::string& name, const std::string& to) {
  fs::copy_file(SourcePath("examples/files/" + name), to);
}

// The run log's line of one entry ("" when there is none).
std::string LogLineOf(const std::string& log, const std::string& name) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "  ", 0) == 0) return line;
  }
  return {};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// With the comment file a FIFO, every comment change is refused at once
// instead of waiting for a writer, and the run goes on with descriptions.
TEST(HostileArea, ACommentFileThatIsAFifoHoldsNoArchive) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  for (const char* name : {"BOTHDESC.ZIP", "TOOLKIT.ZIP", "UTILS.ARJ"}) CopySample(name, area + "/" + name);
  ASSERT_EQ(::mkfifo((tmp.path + "/PIPE").c_str(), 0644), 0);
  const std::string zipBefore = ReadFile(area + "/TOOLKIT.ZIP");
  const std::string arjBefore = ReadFile(area + "/UTILS.ARJ");

  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST", "/cPIPE"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", tmp.path + "/run.log"}, {"DWV_COMMAND_TIMEOUT", "60"}};
  options.timeoutMs = kRunTimeoutMs;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_FALSE(run.timedOut) << "a comment change waited for the FIFO";
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = ReadFile(tmp.path + "/run.log");
  for (const char* name : {"BOTHDESC.ZIP", "TOOLKIT.ZIP"}) {
    EXPECT_TRUE(Contains(LogLineOf(log, name), "pkzip: comment failed, comment input is not a file; ")) << log;
  }
  EXPECT_TRUE(Contains(LogLineOf(log, "UTILS.ARJ"), "arj: comment failed, comment file is not a file; ")) << log;
  EXPECT_TRUE(Contains(LogLineOf(log, "TOOLKIT.ZIP"), "description from FILE_ID.DIZ")) << log;
  EXPECT_EQ(ReadFile(area + "/TOOLKIT.ZIP"), zipBefore);
  EXPECT_EQ(ReadFile(area + "/UTILS.ARJ"), arjBefore);
}

// A link in the area that leads out of it: its description is read through
// the link as ever, its comment is not changed, and the run log says why.
TEST(HostileArea, ALinkOutOfTheAreaGivesItsDescriptionButKeepsItsComment) {
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  const std::string outside = tmp.path + "/outside";
  fs::create_directory(area);
  fs::create_directory(outside);
  CopySample("TOOLKIT.ZIP", outside + "/TOOLKIT.ZIP");
  CopySample("BOTHDESC.ZIP", area + "/BOTHDESC.ZIP");
  ASSERT_EQ(::symlink("../outside/TOOLKIT.ZIP", (area + "/LINK.ZIP").c_str()), 0);
  WriteFile(tmp.path + "/NOTE.TXT", "Our BBS\r\n");
  const std::string outsideBefore = ReadFile(outside + "/TOOLKIT.ZIP");

  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST", "/cNOTE.TXT"};
  options.cwd = tmp.path;
  options.env = {{"DWV_RUN_LOG", tmp.path + "/run.log"}};
  options.timeoutMs = kRunTimeoutMs;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = ReadFile(tmp.path + "/run.log");
  EXPECT_TRUE(Contains(LogLineOf(log, "LINK.ZIP"), "pkzip: comment failed, a link leads outside the listed folder; "))
      << log;
  EXPECT_TRUE(Contains(LogLineOf(log, "LINK.ZIP"), "description from FILE_ID.DIZ")) << log;
  EXPECT_TRUE(Contains(LogLineOf(log, "BOTHDESC.ZIP"), "pkzip: comment set; ")) << log;
  EXPECT_EQ(ReadFile(outside + "/TOOLKIT.ZIP"), outsideBefore);
  EXPECT_TRUE(Contains(ReadFile(tmp.path + "/FILES.LST"), "SYSOP TOOLKIT"));
  EXPECT_TRUE(fs::is_symlink(area + "/LINK.ZIP"));
}

// SIGTERM or SIGHUP while the host arj works on the copy of an archive: the
// run ends, the archive is as it was and no hidden folder is left in the area.
TEST(HostileArea, ASignalDuringACommentChangeLeavesTheArchiveWholeAndNothingHidden) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir tmp;
    const std::string area = tmp.path + "/area";
    fs::create_directory(area);
    CopySample("UTILS.ARJ", area + "/UTILS.ARJ");
    WriteFile(tmp.path + "/NOTE.TXT", "Our BBS\r\n");
    const std::string before = ReadFile(area + "/UTILS.ARJ");
    TempDir bin;
    const std::string nap = testsupport::UniqueSleepSeconds();
    // Only the comment command (arj c on the copy) waits; the extraction
    // that may follow fails at once.
    cmdtest::WriteScript(bin.path + "/arj",
                         "case \"$1\" in c) exec sleep " + nap + ";; *) exit 1;; esac\n");

    cmdtest::RunningProgram run(BinaryPath("dirweave"), {"/d" + area, "/fFILES.LST", "/cNOTE.TXT"}, tmp.path,
                                {{"PATH", cmdtest::PathWith(bin.path)}}, bin.path + "/out");
    ASSERT_TRUE(cmdtest::WaitUntil([&] { return testsupport::ProcessWithCommandLine({"sleep", nap}) > 0; }, kRunTimeoutMs));
    const pid_t tool = testsupport::ProcessWithCommandLine({"sleep", nap});
    ASSERT_EQ(testsupport::SortedNames(area).size(), 2u);  // the archive and the private folder

    ASSERT_EQ(::kill(run.pid, sig), 0);
    ASSERT_TRUE(run.EndsWithin(kRunTimeoutMs)) << "the run did not end";
    EXPECT_EQ(testsupport::SortedNames(area), std::vector<std::string>{"UTILS.ARJ"});
    EXPECT_EQ(ReadFile(area + "/UTILS.ARJ"), before);
    EXPECT_FALSE(cmdtest::ProcessAlive(tool));
    EXPECT_FALSE(fs::exists(tmp.path + "/DWVTEMP"));
  }
}

}  // namespace
}  // namespace dwv::e2e
