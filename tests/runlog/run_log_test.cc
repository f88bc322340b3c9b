// The program's run-log lines are written whole: words gather in memory, what
// a command says over its channel goes into the line in hand in the order it
// came, checked, and a log left without a line end gets the next line on a
// line of its own. A command's environment loses the log's name. Each case
// runs in a child process, since the log is the process's own.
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

enum class Step { kProgram, kSpeaker, kCommand, kStarts, kEnds, kFileIs, kKilled };
struct Action {
  Step step;
  std::string text;
};

// What a command says on the channel it was given.
void CommandSays(const UniqueFd& channel, const std::string& text) {
  if (!channel || ::write(channel.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::_Exit(3);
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
    UniqueFd channel;
    for (const Action& a : actions) {
      switch (a.step) {
        case Step::kProgram:
          RunLogAppendHost(a.text);
          break;
        case Step::kSpeaker:
          RunLogCommandSpeaker(a.text);
          break;
        case Step::kCommand:
          CommandSays(channel, a.text);
          break;
        case Step::kStarts:
          channel = RunLogCommandStarts();
          break;
        case Step::kEnds:
          // The command has ended: its end of the channel is closed.
          channel.Reset();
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
        {Step::kSpeaker, "PKUNZIP"},
        {Step::kStarts, ""},
        {Step::kCommand, "pkunzip: read; \n"},
        {Step::kFileIs, ""},
        {Step::kProgram, "command timed out; "},
        {Step::kCommand, "pkunzip: cut; \n"},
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
      {"words said in pieces, the last without its line end",
       "",
       {{Step::kProgram, "A.ARJ  "},
        {Step::kSpeaker, "arj"},
        {Step::kStarts, ""},
        {Step::kCommand, "dwvcmd: Landlock ABI 3, not in force: TCP rules; ar"},
        {Step::kCommand, "j: FILE_ID.DIZ ext"},
        {Step::kCommand, "racted; \narj: more; "},
        {Step::kEnds, ""},
        {Step::kProgram, "done\n"}},
       "A.ARJ  dwvcmd: Landlock ABI 3, not in force: TCP rules; arj: FILE_ID.DIZ extracted; arj: more; done\n"},
      {"a forged line and a stranger's words are refused, once",
       "",
       {{Step::kProgram, "A.ZIP  "},
        {Step::kSpeaker, "pkunzip"},
        {Step::kStarts, ""},
        {Step::kCommand, "pkunzip: FILE_ID.DIZ extracted; \nFORGED.ZIP  pkunzip: ... extracted\n"},
        {Step::kCommand, "arj: FILE_ID.DIZ extracted; \n1 hidden copy left by a cut comment change removed; \n"},
        {Step::kEnds, ""},
        {Step::kProgram, "done\n"}},
       "A.ZIP  pkunzip: FILE_ID.DIZ extracted; archiver's log words refused; "
       "1 hidden copy left by a cut comment change removed; done\n"},
      {"a log a killed run left open",
       "OLD.ZIP  pkunzip: read; ",
       {{Step::kProgram, "A.ZIP  "}, {Step::kFileIs, "OLD.ZIP  pkunzip: read; "}, {Step::kProgram, "done\n"}},
       "OLD.ZIP  pkunzip: read; \nA.ZIP  done\n"},
      {"a run killed while a command runs",
       "EARLIER\n",
       {{Step::kProgram, "A.ZIP  "},
        {Step::kSpeaker, "arj"},
        {Step::kStarts, ""},
        {Step::kCommand, "arj: read; \n"},
        {Step::kKilled, ""}},
       "EARLIER\n"},
      {"a line open at the start of a command",
       "EARLIER\n",
       {{Step::kProgram, "one\nA.ZIP  "},
        {Step::kFileIs, "EARLIER\none\n"},
        {Step::kSpeaker, "lha"},
        {Step::kStarts, ""},
        {Step::kCommand, "lha: read; \n"},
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

// A log that takes appends only gets its lines as any other, the command's
// words in their place.
TEST(RunLog, AnAppendOnlyLogGetsWholeLinesWithTheCommandsWords) {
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
                                       {Step::kSpeaker, "pkunzip"},
                                       {Step::kStarts, ""},
                                       {Step::kCommand, "pkunzip: read; \n"},
                                       {Step::kEnds, ""},
                                       {Step::kProgram, "done\n"}});
  flags &= ~FS_APPEND_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(e2e::ReadFile(path), "A.ZIP  pkunzip: read; done\n");
}

// A command's environment: the host's, without the log's name or a channel
// the program was itself given, and the channel's number when it has one.
TEST(RunLog, ACommandsEnvironmentHoldsNoLogName) {
  std::string entries[] = {"PATH=/usr/bin", "DWV_RUN_LOG=/var/log/dirweave.log", "DWV_LOG_FD=7",
                           "DWV_RUN_LOGS=kept", "COMSPEC=C:\\DWVCMD.EXE"};
  std::vector<char*> environment;
  for (std::string& e : entries) environment.push_back(e.data());
  environment.push_back(nullptr);
  for (const bool channel : {false, true}) {
    std::vector<std::string> got;
    const std::vector<char*> result = RunLogCommandEnvironment(environment.data(), channel);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.back(), nullptr);
    for (const char* e : result) {
      if (e != nullptr) got.emplace_back(e);
    }
    std::vector<std::string> want = {"PATH=/usr/bin", "DWV_RUN_LOGS=kept", "COMSPEC=C:\\DWVCMD.EXE"};
    if (channel) want.push_back("DWV_LOG_FD=" + std::to_string(kRunLogChannelFd));
    EXPECT_EQ(got, want) << "channel " << channel;
  }
}

}  // namespace
}  // namespace dwv
