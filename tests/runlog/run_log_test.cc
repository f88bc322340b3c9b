// The program's run-log lines are written whole: words gather in memory, a
// command's own appends are taken back into the line in hand in the order
// they came, and a log left without a line end gets the next line on a line
// of its own. Each case runs in a child process, since the log is the
// process's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "runlog/run_log.h"
#include "support/bounded_wait.h"

namespace dwv {
namespace {

enum class Step { kProgram, kCommand, kStarts, kEnds, kFileIs, kKilled };
struct Action {
  Step step;
  std::string text;
};

// What another process appends to the log, as a command does.
void CommandAppends(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
  ::close(fd);
}

std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Runs the actions in a child with the log at `path`; its exit status (0:
// every file check held).
int RunActions(const std::string& path, const std::vector<Action>& actions) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DWV_RUN_LOG", path.c_str(), 1);
    RunLogKeepLines();
    for (const Action& a : actions) {
      switch (a.step) {
        case Step::kProgram:
          RunLogAppendHost(a.text);
          break;
        case Step::kCommand:
          CommandAppends(path, a.text);
          break;
        case Step::kStarts:
          RunLogCommandStarts();
          break;
        case Step::kEnds:
          RunLogCommandEnded();
          break;
        case Step::kFileIs:
          if (FileText(path) != a.text) {
            std::fprintf(stderr, "the log holds <%s>, not <%s>\n", FileText(path).c_str(), a.text.c_str());
            std::_Exit(1);
          }
          break;
        case Step::kKilled:
          std::_Exit(0);
      }
    }
    std::_Exit(0);
  }
  return testsupport::WaitBounded(pid, 10000);
}

struct Case {
  const char* name;
  std::string before;  // the log's bytes before the run
  std::vector<Action> actions;
  std::string after;
};

TEST(RunLog, LinesAreWrittenWholeWithTheCommandsWordsInOrder) {
  const std::vector<Case> cases = {
      {"a command's words and the program's during it",
       "",
       {{Step::kProgram, "A.ZIP  "},
        {Step::kStarts, ""},
        {Step::kCommand, "pkunzip: read; "},
        {Step::kFileIs, "pkunzip: read; "},
        {Step::kProgram, "command timed out; "},
        {Step::kCommand, "pkunzip: cut; "},
        {Step::kEnds, ""},
        {Step::kFileIs, ""},
        {Step::kProgram, "no description, placeholder\n"},
        {Step::kFileIs, "A.ZIP  pkunzip: read; command timed out; pkunzip: cut; no description, placeholder\n"},
        {Step::kProgram, "B.ZIP  "},
        {Step::kStarts, ""},
        {Step::kEnds, ""},
        {Step::kProgram, "descriptions ignored\nSummary\n"}},
       "A.ZIP  pkunzip: read; command timed out; pkunzip: cut; no description, placeholder\n"
       "B.ZIP  descriptions ignored\nSummary\n"},
      {"a log a killed run left open",
       "OLD.ZIP  pkunzip: read; ",
       {{Step::kProgram, "A.ZIP  "}, {Step::kFileIs, "OLD.ZIP  pkunzip: read; "}, {Step::kProgram, "done\n"}},
       "OLD.ZIP  pkunzip: read; \nA.ZIP  done\n"},
      {"a run killed while a command runs",
       "EARLIER\n",
       {{Step::kProgram, "A.ZIP  "}, {Step::kStarts, ""}, {Step::kCommand, "arj: read; "}, {Step::kKilled, ""}},
       "EARLIER\narj: read; "},
      {"a line open at the start of a command",
       "EARLIER\n",
       {{Step::kProgram, "one\nA.ZIP  "},
        {Step::kFileIs, "EARLIER\none\n"},
        {Step::kStarts, ""},
        {Step::kCommand, "lha: read; "},
        {Step::kEnds, ""},
        {Step::kProgram, "done\n"}},
       "EARLIER\none\nA.ZIP  lha: read; done\n"},
  };
  e2e::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/run.log";
    e2e::WriteFile(path, c.before);
    EXPECT_EQ(RunActions(path, c.actions), 0);
    EXPECT_EQ(e2e::ReadFile(path), c.after);
  }
}

// A log that takes appends only cannot be cut: the words in hand go before
// the command's, so the order holds there too.
TEST(RunLog, AnAppendOnlyLogGetsTheWordsInHandBeforeTheCommand) {
  e2e::TempDir dir;
  const std::string path = dir.path + "/run.log";
  e2e::WriteFile(path, "");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP() << "this file system or process cannot make a file append-only";
  }
  const int status = RunActions(path, {{Step::kProgram, "A.ZIP  "},
                                       {Step::kStarts, ""},
                                       {Step::kCommand, "pkunzip: read; "},
                                       {Step::kEnds, ""},
                                       {Step::kProgram, "done\n"}});
  flags &= ~FS_APPEND_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(e2e::ReadFile(path), "A.ZIP  pkunzip: read; done\n");
}

}  // namespace
}  // namespace dwv
