// The command server: a command it forks must start as a spawned dwvcmd
// starts (dispositions, mask, umask, limits, environment, session, folder),
// hold no descriptor of the program's, take what its group left with it, and
// the program must go on spawning when the server dies. Each case runs in a
// child of the test process, which starts (and ends) its own server; the
// commands are real programs run by the build's dwvcmd.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/command_processor.h"
#include "server/command_server.h"
#include "dos/dos_exec.h"
#include "dos/dos_test_folder.h"
#include "e2e/harness.h"
#include "support/child_steps.h"
#include "runlog/run_log.h"
#include "support/poll_until.h"
#include "support/process_probe.h"

namespace dwv {
namespace {

using dostest::TempDir;

constexpr int kChildLimitMs = 30000;

std::string BundledInterpreter() { return std::string(DWV_BINARY_DIR) + "/dwvcmd"; }

// Runs `steps` in a forked child in `folder`, which ends its command server
// before it ends itself. "" when every step held, else the name of the first
// that did not, or how the child ended (killed when it has not ended within
// kChildLimitMs).
std::string InChild(const std::string& folder, const std::function<std::string()>& steps) {
  return testsupport::StepsInChild(
      [&]() -> std::string {
        if (::chdir(folder.c_str()) != 0) return "enter the test folder";
        const std::string failed = steps();
        EndCommandServer();
        return failed;
      },
      kChildLimitMs);
}

// "Key:\tvalue" lines of /proc/PID/status, and the "Max file size" line of
// /proc/PID/limits under its own name.
std::map<std::string, std::string> ReadProbe(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max file size", 0) == 0) {
      fields["Max file size"] = line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    fields[line.substr(0, colon)] = line.substr(value);
  }
  return fields;
}

// The probe: what a program the command starts finds (its status, limits
// and environment), written into the command's current folder.
constexpr char kProbe[] = "/C /bin/cat /proc/self/status /proc/self/limits >PROBE.TXT";
constexpr char kEnvProbe[] = "/C /usr/bin/env >ENV.TXT";

struct StartCase {
  const char* name;
  std::function<void()> arrange;  // run in the child before the commands
  std::function<void(const std::map<std::string, std::string>&, const std::string& env)> check;
};

void ExpectSignalIgnored(const std::map<std::string, std::string>& probe, int sig, bool ignored) {
  ASSERT_TRUE(probe.count("SigIgn"));
  const unsigned long long mask = std::stoull(probe.at("SigIgn"), nullptr, 16);
  EXPECT_EQ((mask >> (sig - 1)) & 1, ignored ? 1u : 0u) << "signal " << sig << " SigIgn " << probe.at("SigIgn");
}

class ServedStart : public ::testing::TestWithParam<StartCase> {};

// The same probe run through a copy of dwvcmd (spawned: it is not the one
// that comes with the program) and through the build's dwvcmd (served) must
// find the same start, and the start the case arranged.
TEST_P(ServedStart, IsTheStartOfASpawnedInterpreter) {
  const StartCase& c = GetParam();
  TempDir spawnedDir;
  TempDir servedDir;
  const std::string copy = spawnedDir.path + "/dwvcmd";
  std::filesystem::copy_file(BundledInterpreter(), copy);
  ::chmod(copy.c_str(), 0755);
  const std::string failed = InChild(spawnedDir.path, [&]() -> std::string {
    c.arrange();
    if (DosLoadAndExecute(copy, kProbe) != 0 || DosLoadAndExecute(copy, kEnvProbe) != 0) return "spawned probes";
    if (CommandServerPid() != -1) return "no server for another interpreter";
    if (::chdir(servedDir.path.c_str()) != 0) return "enter the served folder";
    if (DosLoadAndExecute(BundledInterpreter(), kProbe) != 0) return "served probe";
    if (CommandServerPid() <= 0) return "a server after the served probe";
    if (DosLoadAndExecute(BundledInterpreter(), kEnvProbe) != 0) return "served environment probe";
    return "";
  });
  ASSERT_EQ(failed, "");
  const auto spawned = ReadProbe(spawnedDir.path + "/PROBE.TXT");
  const auto served = ReadProbe(servedDir.path + "/PROBE.TXT");
  ASSERT_FALSE(served.empty());
  for (const char* key : {"SigIgn", "SigBlk", "SigCgt", "Umask", "Max file size"}) {
    EXPECT_EQ(served.count(key) ? served.at(key) : "<none>", spawned.count(key) ? spawned.at(key) : "<none>")
        << key;
  }
  // Its own session and process group, as a spawn gives it.
  EXPECT_EQ(served.at("NSsid"), served.at("NSpgid"));
  EXPECT_NE(served.at("NSsid"), spawned.at("NSsid"));
  std::ifstream envIn(servedDir.path + "/ENV.TXT");
  std::stringstream envText;
  envText << envIn.rdbuf();
  c.check(served, envText.str());
}

const StartCase kStartCases[] = {
    {"Plain", [] {},
     [](const auto& probe, const std::string&) {
       ExpectSignalIgnored(probe, SIGHUP, false);
       EXPECT_EQ(probe.at("SigBlk"), "0000000000000000");
     }},
    {"NohupIgnoresHangUp", [] { ::signal(SIGHUP, SIG_IGN); },
     [](const auto& probe, const std::string&) { ExpectSignalIgnored(probe, SIGHUP, true); }},
    {"IgnoredQuitAndUsr1", [] {
       ::signal(SIGQUIT, SIG_IGN);
       ::signal(SIGUSR1, SIG_IGN);
     },
     [](const auto& probe, const std::string&) {
       ExpectSignalIgnored(probe, SIGQUIT, true);
       ExpectSignalIgnored(probe, SIGUSR1, true);
     }},
    {"BlockedSignalsAreNotPassedOn", [] {
       sigset_t set;
       sigemptyset(&set);
       sigaddset(&set, SIGUSR2);
       sigaddset(&set, SIGALRM);
       ::sigprocmask(SIG_BLOCK, &set, nullptr);
     },
     [](const auto& probe, const std::string&) { EXPECT_EQ(probe.at("SigBlk"), "0000000000000000"); }},
    {"FileSizeLimit", [] {
       struct rlimit limit {1234567, 2345678};
       ::setrlimit(RLIMIT_FSIZE, &limit);
     },
     [](const auto& probe, const std::string&) {
       EXPECT_NE(probe.at("Max file size").find("1234567"), std::string::npos) << probe.at("Max file size");
       EXPECT_NE(probe.at("Max file size").find("2345678"), std::string::npos) << probe.at("Max file size");
     }},
    {"Umask", [] { ::umask(027); },
     [](const auto& probe, const std::string&) { EXPECT_EQ(probe.at("Umask"), "0027"); }},
    {"Environment", [] { ::setenv("DWV_SERVED_PROBE", "value with $ & ' blanks", 1); },
     [](const auto&, const std::string& env) {
       EXPECT_NE(env.find("DWV_SERVED_PROBE=value with $ & ' blanks\n"), std::string::npos) << env;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServedStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The command (the interpreter the server forked, seen by the shell it
// starts as its parent) holds standard input and output and nothing else:
// not the server's socket, not a descriptor the program left inheritable.
TEST(CommandServer, TheCommandHoldsNoOtherDescriptorOfTheProgram) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    const int extra = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    if (extra < 0 || ::dup2(extra, 20) < 0) return "an inheritable descriptor 20";
    if (DosLoadAndExecute(BundledInterpreter(), "/C /bin/sh -c \"/bin/ls /proc/$PPID/fd >FDS.TXT\"") != 0)
      return "the descriptor listing";
    return CommandServerPid() > 0 ? "" : "a server after the listing";
  });
  ASSERT_EQ(failed, "");
  std::ifstream in(dir.path + "/FDS.TXT");
  std::string fds;
  std::string fd;
  while (in >> fd) fds += fd + " ";
  EXPECT_EQ(fds, "0 1 2 ");
}

// With a run log, the command holds the run log's channel as well, at its
// number, and its standard input is the null device, whatever the
// program's is (here a pipe of the test's).
TEST(CommandServer, TheCommandHoldsTheNullDeviceItsTerminalAndTheLogsChannel) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    int input[2];
    if (::pipe(input) != 0 || ::dup2(input[0], STDIN_FILENO) < 0) return "a pipe as standard input";
    ::setenv("DWV_RUN_LOG", (dir.path + "/run.log").c_str(), 1);
    RunLogKeepLines();
    const char* probe = "/C /bin/sh -c \"/bin/ls /proc/$PPID/fd >FDS.TXT; "
                        "/bin/readlink /proc/$PPID/fd/0 /proc/$PPID/fd/3 >LINKS.TXT\"";
    if (DosLoadAndExecute(BundledInterpreter(), probe) != 0) return "the probe";
    return CommandServerPid() > 0 ? "" : "a server after the probe";
  });
  ASSERT_EQ(failed, "");
  std::ifstream in(dir.path + "/FDS.TXT");
  std::string fds;
  std::string fd;
  while (in >> fd) fds += fd + " ";
  EXPECT_EQ(fds, "0 1 2 3 ");
  std::ifstream links(dir.path + "/LINKS.TXT");
  std::string input;
  std::string channel;
  std::getline(links, input);
  std::getline(links, channel);
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(channel.rfind("pipe:", 0), 0u) << channel;
}

// Each command gets the environment the program has when it asks for it
// (the next command's process is forked ahead, before the request).
TEST(CommandServer, EachCommandGetsTheEnvironmentOfItsRequest) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    for (const char* value : {"first", "second", "third"}) {
      ::setenv("DWV_SERVED_TURN", value, 1);
      const std::string command = std::string("/C /usr/bin/env >") + value + ".TXT";
      if (DosLoadAndExecute(BundledInterpreter(), command) != 0) return std::string("the ") + value + " command";
    }
    return CommandServerPid() > 0 ? "" : "a server after the commands";
  });
  ASSERT_EQ(failed, "");
  for (const char* value : {"first", "second", "third"}) {
    std::ifstream in(dir.path + "/" + value + ".TXT");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(std::string("DWV_SERVED_TURN=") + value + "\n"), std::string::npos) << value;
  }
}

// A piped standard output reaches its end when the program lets go of it,
// although the server still runs.
TEST(CommandServer, APipedStandardOutputSeesItsEndWhileTheServerRuns) {
  TempDir dir;
  int out[2];
  int told[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::close(told[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], 20);  // an inheritable copy as well
    ::close(out[1]);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(1);
    const bool ran = DosLoadAndExecute(BundledInterpreter(), "/C /bin/true") == 0 && CommandServerPid() > 0;
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(20);
    const char byte = ran ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(told[1], &byte, 1);
    // Stays (with its server) until killed.
    ::sleep(60);
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(told[1]);
  struct pollfd fd = {told[0], POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, kChildLimitMs), 1);
  char byte = 0;
  ASSERT_EQ(::read(told[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  struct pollfd end = {out[0], POLLIN, 0};
  const int ready = ::poll(&end, 1, 5000);
  char buffer[64];
  const ssize_t got = ready == 1 ? ::read(out[0], buffer, sizeof buffer) : -1;
  EXPECT_EQ(got, 0) << "the pipe's write end is still held";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  ::close(told[0]);
}

// The processors the test process was started on, taken when it is loaded,
// before any test runs: a test that runs a command in this process may
// leave it on one of them.
struct StartSet {
  cpu_set_t cpus;
  StartSet() {
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) CPU_ZERO(&cpus);
  }
};
const StartSet kStartSet;

// The program, its server and its commands (served or spawned) run on the
// processor the program is on, one of the set the program started with;
// once the settling time has passed, one command runs with that whole set,
// and the next one settles again. The steps run in a program of their own
// (processor_steps_main.cc), started on two processors of the set the test
// process started with.
TEST(CommandServer, CommandsRunOnTheProgramsProcessorAndSettleAgain) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &kStartSet.cpus)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "the test process was started on one processor; the test needs two";
  const std::string start =
      std::to_string(cpus[0]) + (cpus[1] == cpus[0] + 1 ? "-" : ",") + std::to_string(cpus[1]);
  TempDir dir;
  const std::string copy = dir.path + "/dwvcmd";
  std::filesystem::copy_file(BundledInterpreter(), copy);
  ::chmod(copy.c_str(), 0755);
  e2e::RunOptions steps;
  steps.args = {dir.path, BundledInterpreter(), copy, std::to_string(cpus[0]), std::to_string(cpus[1])};
  steps.timeoutMs = kChildLimitMs;
  const e2e::RunResult run = e2e::RunProgram(e2e::BinaryPath("dwv_processor_steps"), steps);
  ASSERT_EQ(run.out, "") << "the step that failed";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto allowed = [&](const char* name) {
    const auto fields = ReadProbe(dir.path + "/" + name);
    return fields.count("Cpus_allowed_list") ? fields.at("Cpus_allowed_list") : "<none>";
  };
  const std::string pinned = allowed("SERVED1.TXT");
  EXPECT_TRUE(pinned == std::to_string(cpus[0]) || pinned == std::to_string(cpus[1])) << pinned;
  for (const char* name : {"SPAWNED.TXT", "SERVER.TXT", "PROGRAM.TXT"}) EXPECT_EQ(allowed(name), pinned) << name;
  EXPECT_EQ(allowed("FREE.TXT"), start);
  const std::string again = allowed("SERVED2.TXT");
  EXPECT_TRUE(again == std::to_string(cpus[0]) || again == std::to_string(cpus[1])) << again;
}

bool GoneWithin(pid_t pid, int ms) {
  return testsupport::PollUntil(
      [pid] {
        const char state = testsupport::ProcessStateOf(pid);
        return state == '\0' || state == 'Z';
      },
      ms, 10);
}

// The children of `pid` that are alive (not zombies).
std::vector<pid_t> LiveChildren(pid_t pid) {
  std::istringstream children(
      testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> live;
  for (long child = 0; children >> child;) {
    const char state = testsupport::ProcessStateOf(static_cast<pid_t>(child));
    if (state != '\0' && state != 'Z') live.push_back(static_cast<pid_t>(child));
  }
  return live;
}

// A command the server forks itself, with no process forked ahead ready
// (the spare, its sentinel where the server made one, and the plain
// starter are killed between the commands), gets the environment of its
// own request, none of the request before it.
TEST(CommandServer, ACommandForkedWithoutASpareGetsTheEnvironmentOfItsRequest) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    ::setenv("DWV_SERVED_TURN", "first", 1);
    ::setenv("DWV_SERVED_FIRST_ONLY", "yes", 1);
    if (DosLoadAndExecute(BundledInterpreter(), "/C /usr/bin/env >FIRST.TXT") != 0) return "the first command";
    const pid_t server = CommandServerPid();
    if (server <= 0) return "a server after the first command";
    // Between commands the server's live children are the spare and the
    // plain starter, and where a PID namespace can be had the sentinel of
    // the spare's: all three where a command is confined fully; where the
    // confinement falls short (a chroot), the sentinel may be there or not.
    const bool full = e2e::ConfinementShortfall().empty();
    std::vector<pid_t> waiting;
    const auto ready = [&] {
      waiting = LiveChildren(server);
      return waiting.size() == 3 || (!full && waiting.size() == 2);
    };
    if (!testsupport::PollUntil(ready, 10000))
      return "the spare and the plain starter, the children between commands";
    for (const pid_t child : waiting) ::kill(child, SIGKILL);
    for (const pid_t child : waiting) {
      if (!GoneWithin(child, 10000)) return "the spare and the plain starter gone";
    }
    ::unsetenv("DWV_SERVED_FIRST_ONLY");
    ::setenv("DWV_SERVED_TURN", "second", 1);
    if (DosLoadAndExecute(BundledInterpreter(), "/C /usr/bin/env >SECOND.TXT") != 0) return "the second command";
    return CommandServerPid() == server ? "" : "the second command served by the same server";
  });
  ASSERT_EQ(failed, "");
  // A line feed first, so that every line can be found by the one before it.
  const std::string first = "\n" + testsupport::ReadProcFile(dir.path + "/FIRST.TXT");
  const std::string second = "\n" + testsupport::ReadProcFile(dir.path + "/SECOND.TXT");
  EXPECT_NE(first.find("\nDWV_SERVED_FIRST_ONLY=yes\n"), std::string::npos) << first;
  EXPECT_NE(second.find("\nDWV_SERVED_TURN=second\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("DWV_SERVED_FIRST_ONLY"), std::string::npos) << second;
  EXPECT_EQ(second.find("DWV_SERVED_TURN=first"), std::string::npos) << second;
}

// What the command left running in its group ends with it.
TEST(CommandServer, WhatTheCommandLeftInItsGroupEndsWithIt) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    if (DosLoadAndExecute(BundledInterpreter(), "/C /bin/sh -c \"/bin/sleep 40 & echo $! >LEFT.TXT\"") != 0)
      return "the command that leaves a sleep";
    return CommandServerPid() > 0 ? "" : "a server after the command";
  });
  ASSERT_EQ(failed, "");
  std::ifstream in(dir.path + "/LEFT.TXT");
  pid_t left = 0;
  ASSERT_TRUE(in >> left);
  EXPECT_TRUE(GoneWithin(left, 10000)) << "the sleep the command left still runs";
  if (!GoneWithin(left, 0)) ::kill(left, SIGKILL);
}

// A server that dies between commands or under one: the command under it
// ends, and every later one is spawned and runs as before.
TEST(CommandServer, AServerThatDiesLeavesTheRunToSpawning) {
  TempDir dir;
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    if (DosLoadAndExecute(BundledInterpreter(), "/C /bin/true") != 0) return "the first command";
    const pid_t first = CommandServerPid();
    if (first <= 0) return "a server after the first command";
    ::kill(first, SIGKILL);
    if (DosLoadAndExecute(BundledInterpreter(), "/C /usr/bin/env >AFTER1.TXT") != 0)
      return "the command after the kill";
    if (CommandServerPid() != -1) return "no second server";  // spawned from now on
    return "";
  });
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/AFTER1.TXT"));

  TempDir dir2;
  // A sleep of about ten minutes, found by its unique argument.
  const std::string nap = testsupport::UniqueSleepSeconds();
  const auto napping = [&] { return testsupport::ProcessWithCommandLine({"/bin/sleep", nap}); };
  const std::string failed2 = InChild(dir2.path, [&]() -> std::string {
    if (DosLoadAndExecute(BundledInterpreter(), "/C /bin/true") != 0) return "the first command";
    const pid_t server = CommandServerPid();
    if (server <= 0) return "a server after the first command";
    bool underIt = false;
    // The server is killed once the command runs under it.
    std::thread killer([&] {
      underIt = testsupport::PollUntil([&] { return napping() > 0; }, kChildLimitMs / 3);
      ::kill(server, SIGKILL);
    });
    // It ends with the server.
    DosLoadAndExecute(BundledInterpreter(), "/C /bin/sleep " + nap);
    killer.join();
    if (!underIt) return "the long command running under the server";
    if (DosLoadAndExecute(BundledInterpreter(), "/C /usr/bin/env >AFTER2.TXT") != 0)
      return "the command after the kill";
    return CommandServerPid() == -1 ? "" : "no second server";
  });
  EXPECT_EQ(failed2, "");
  EXPECT_TRUE(std::filesystem::exists(dir2.path + "/AFTER2.TXT"));
  if (const int left = napping(); left > 0) ::kill(left, SIGKILL);
}

// A server killed under a command: what the command started (a sleep in
// its group, waited for) ends with the command, killed by the program, as
// it would with a server that lived.
TEST(CommandServer, WhatACommandStartedEndsWhenItsServerDies) {
  TempDir dir;
  const std::string left = dir.path + "/LEFT.TXT";
  const std::string failed = InChild(dir.path, [&]() -> std::string {
    if (DosLoadAndExecute(BundledInterpreter(), "/C /bin/true") != 0) return "the first command";
    const pid_t server = CommandServerPid();
    if (server <= 0) return "a server after the first command";
    bool started = false;
    std::thread killer([&] {
      // The sleep's pid is written whole: the command runs and waits.
      started = testsupport::PollUntil(
          [&] {
            const std::string text = testsupport::ReadProcFile(left);
            return !text.empty() && text.back() == '\n';
          },
          10000);
      ::kill(server, SIGKILL);
    });
    DosLoadAndExecute(BundledInterpreter(), "/C /bin/sh -c \"/bin/sleep 40 & echo $! >LEFT.TXT; wait\"");
    killer.join();
    return started ? "" : "the sleep started by the command";
  });
  ASSERT_EQ(failed, "");
  std::istringstream in(testsupport::ReadProcFile(left));
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  EXPECT_TRUE(GoneWithin(sleeper, 10000)) << "the sleep the command started outlived its server";
  if (!GoneWithin(sleeper, 0)) ::kill(sleeper, SIGKILL);
}

// No command, no server; the server is the program's child and ends with it.
TEST(CommandServer, StartsAtTheFirstCommandAndEndsWithTheProgram) {
  TempDir dir;
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(told[0]);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(1);
    pid_t server = CommandServerPid();
    if (server == -1 && DosLoadAndExecute(BundledInterpreter(), "/C /bin/true") == 0) server = CommandServerPid();
    [[maybe_unused]] const ssize_t n = ::write(told[1], &server, sizeof server);
    ::sleep(60);
    ::_exit(0);
  }
  ::close(told[1]);
  struct pollfd fd = {told[0], POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, kChildLimitMs), 1);
  pid_t server = -1;
  ASSERT_EQ(::read(told[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(told[0]);
  ASSERT_GT(server, 0);
  // The program is killed without a word: the server still goes.
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(GoneWithin(server, 10000)) << "the server outlived the program";
}

}  // namespace
}  // namespace dwv
