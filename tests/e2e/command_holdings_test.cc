// What an archiver command holds, tried with a command taken over by its
// archive (tests/e2e/hostile_command_main.cc): run as COMSPEC, where dirweave
// spawns it, and as the host arj behind the arj built-in of the dwvcmd the
// command server forks, where it reaches into that dwvcmd's descriptors too.
// No descriptor of the sysop's terminal reaches it, so what it types with
// TIOCSTI reaches no shell; a line it forges on every descriptor it holds
// never reaches the run log; and words it floods the run log's channel with
// hold no run up.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "runlog/command_words.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::PollUntil;

constexpr int kWaitMs = 60000;

enum class Started { kSpawned, kServed };

struct Way {
  const char* name;
  Started started;
};

const Way kWays[] = {{"SpawnedAsComspec", Started::kSpawned}, {"ServedAsTheHostArj", Started::kServed}};

// A file area of `count` archives for the way the stand-in is started, and
// the stand-in in place: COMSPEC for a spawned command (any archive runs
// it), the host arj on PATH behind the built-in for a served one.
struct Place {
  TempDir tmp;
  std::string area;
  std::string standIn;
  EnvList env;
  std::vector<std::string> names;

  Place(Started started, int count) {
    area = tmp.path + "/area";
    fs::create_directory(area);
    fs::create_directory(tmp.path + "/bin");
    const bool spawned = started == Started::kSpawned;
    for (int i = 0; i < count; ++i) {
      names.push_back(std::string(1, static_cast<char>('A' + i)) + (spawned ? ".ZIP" : ".ARJ"));
      fs::copy_file(SourcePath(spawned ? "examples/files/BOTHDESC.ZIP" : "examples/files/UTILS.ARJ"),
                    area + "/" + names.back());
    }
    standIn = tmp.path + "/bin/" + (spawned ? "HOSTILE" : "arj");
    fs::copy_file(BinaryPath("dwv_hostile_command"), standIn);
    OpenToCommandIds({tmp.path, tmp.path + "/bin", standIn});
    if (spawned) {
      env = {{"COMSPEC", standIn}};
    } else {
      const char* path = std::getenv("PATH");
      env = {{"PATH", tmp.path + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")}, {"DWV_HOSTILE_PARENT", "1"}};
    }
  }
  std::string Log() const { return tmp.path + "/run.log"; }
};

// The process running the program at `path` (0: none).
int ProcessRunning(const std::string& path) {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(it->path() / "exe", ignored).string() == path) return std::stoi(name);
  }
  return 0;
}

// Every descriptor of process `pid`: its number, what it names, and the
// device it is (0 for anything but a device).
struct Held {
  int fd;
  std::string target;
  dev_t device;
};

std::vector<Held> HeldBy(int pid) {
  std::vector<Held> held;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return held;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = folder + "/" + entry->d_name;
    std::error_code ignored;
    struct stat st {};
    const bool device = ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
    held.push_back({std::atoi(entry->d_name), fs::read_symlink(path, ignored).string(), device ? st.st_rdev : 0});
  }
  ::closedir(dir);
  return held;
}

std::string Described(const std::vector<Held>& held) {
  std::string text;
  for (const Held& h : held) text += std::to_string(h.fd) + " -> " + h.target + "\n";
  return text;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CommandHoldings : public ::testing::TestWithParam<Way> {};

// The run goes in a tmux pane, as a sysop starts it from a shell; after it
// the pane's shell reads what the terminal holds for it (a second without a
// key ends the read). While the stand-in waits, none of its descriptors,
// nor of the dwvcmd above a served one, is the pane's terminal, and its
// standard input is the null device; as the command itself it holds its
// pseudo-terminal and the run log's channel, a pipe, and nothing else.
TEST_P(CommandHoldings, NoCommandHoldsTheSysopsTerminal) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  const Way& way = GetParam();
  Place place(way.started, 1);
  const std::string go = place.tmp.path + "/GO";
  EnvList env = place.env;
  env.push_back({"DWV_HOSTILE_WAIT", go});
  env.push_back({"DWV_RUN_LOG", place.Log()});
  const std::string typed = place.tmp.path + "/TYPED.TXT";
  const std::string done = place.tmp.path + "/DONE.TXT";
  const std::string script = ShellQuoted(BinaryPath("dirweave")) + " " + ShellQuoted("/d" + place.area) +
                             " /fFILES.LST; stty -icanon -echo min 0 time 10; cat >" + ShellQuoted(typed) +
                             "; stty sane; echo done >" + ShellQuoted(done);
  TmuxSession session = StartInTmux({"/bin/sh", "-c", script}, place.tmp.path, env);
  ASSERT_FALSE(session.socket.empty());
  struct stat pane {};
  ASSERT_EQ(::stat(PaneTty(session).c_str(), &pane), 0);

  int pid = 0;
  ASSERT_TRUE(PollUntil([&] { return (pid = ProcessRunning(place.standIn)) > 0; }, kWaitMs)) << "no command ran";
  std::vector<int> holders = {pid};
  if (way.started == Started::kServed) {
    // The dwvcmd that runs the host arj.
    const std::string status = testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(status.substr(status.rfind(')') + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    ASSERT_GT(parent, 1);
    holders.push_back(parent);
  }
  for (const int holder : holders) {
    const std::vector<Held> held = HeldBy(holder);
    ASSERT_FALSE(held.empty()) << "process " << holder;
    for (const Held& h : held) {
      EXPECT_NE(h.device, pane.st_rdev) << "process " << holder << " holds the terminal:\n" << Described(held);
      if (h.fd == 0) {
        EXPECT_EQ(h.target, "/dev/null") << "process " << holder << ":\n" << Described(held);
      }
    }
    if (way.started == Started::kSpawned) {
      std::set<int> numbers;
      for (const Held& h : held) numbers.insert(h.fd);
      EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3})) << Described(held);
      for (const Held& h : held) {
        if (h.fd == 3) {
          EXPECT_EQ(h.target.rfind("pipe:", 0), 0u) << Described(held);
        }
      }
    }
  }
  WriteFile(go, "");
  EXPECT_EQ(WaitForExit(session, kWaitMs), 0);
  ASSERT_TRUE(PollUntil([&] { return fs::exists(done); }, kWaitMs)) << "the pane's shell did not read on";
  StopTmux(session);
  EXPECT_EQ(ReadFile(typed), "") << "the command typed into the sysop's terminal";
}

// The forged line goes to every descriptor the stand-in holds, the run log's
// channel among them; the log holds one line per entry and the summary,
// each as the program wrote it.
TEST_P(CommandHoldings, NoForgedLineReachesTheRunLog) {
  const Way& way = GetParam();
  Place place(way.started, 2);
  RunOptions options;
  options.args = {"/d" + place.area, "/fFILES.LST"};
  options.cwd = place.tmp.path;
  options.env = place.env;
  options.env.push_back({"DWV_RUN_LOG", place.Log()});
  options.timeoutMs = kWaitMs;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = ReadFile(place.Log());
  EXPECT_EQ(log.find("FORGED"), std::string::npos) << log;
  const std::vector<std::string> lines = LinesOf(log);
  ASSERT_EQ(lines.size(), place.names.size() + 1) << log;
  for (std::size_t i = 0; i < place.names.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind(place.names[i] + "  ", 0), 0u) << log;
    EXPECT_NE(line.find("no description, placeholder"), std::string::npos) << log;
    // The stand-in holds the channel itself when it is the command; a host
    // tool reaches it only where the kernel lets it into dwvcmd.
    if (way.started == Started::kSpawned) {
      EXPECT_NE(line.find(kCommandWordsRefused), std::string::npos) << log;
    } else {
      EXPECT_NE(line.find("arj: none in the archive; "), std::string::npos) << log;
    }
  }
  EXPECT_EQ(lines.back().rfind("Listed 2 files: ", 0), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, CommandHoldings, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& p) { return std::string(p.param.name); });

// A command that floods its channel with more than the program keeps is
// read as it talks: it never waits for the time limit, its line is bounded,
// and the run goes on to the next archive.
TEST(CommandHoldingsFlood, AFloodedChannelHoldsNoRunUp) {
  Place place(Started::kSpawned, 2);
  RunOptions options;
  options.args = {"/d" + place.area, "/fFILES.LST"};
  options.cwd = place.tmp.path;
  options.env = place.env;
  options.env.push_back({"DWV_RUN_LOG", place.Log()});
  options.env.push_back({"DWV_HOSTILE_FLOOD", std::to_string(8 << 20)});
  options.env.push_back({"DWV_COMMAND_TIMEOUT", "30"});
  options.timeoutMs = 2 * kWaitMs;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = ReadFile(place.Log());
  EXPECT_EQ(log.find("command timed out"), std::string::npos) << log.substr(0, 400);
  const std::vector<std::string> lines = LinesOf(log);
  ASSERT_EQ(lines.size(), place.names.size() + 1) << log.substr(0, 400);
  for (std::size_t i = 0; i < place.names.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind(place.names[i] + "  ", 0), 0u) << line.substr(0, 200);
    EXPECT_NE(line.find("pkunzip: flooded; "), std::string::npos) << line.substr(0, 200);
    EXPECT_NE(line.find(kCommandWordsCut), std::string::npos) << line.substr(0, 200);
    EXPECT_LE(line.size(), kCommandWordsKept + 256) << line.substr(0, 200);
  }
  EXPECT_EQ(lines.back().rfind("Listed 2 files: ", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace dwv::e2e
