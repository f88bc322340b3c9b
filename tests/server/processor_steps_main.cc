// The steps of the processor test of the command server
// (command_server_test.cc) as a program of their own. The program takes the
// processor set it starts with at its first command and keeps what it took
// for the life of the process, so the steps need a process that has run no
// command yet: a fork of the test process would carry what an earlier test's
// commands left in it.
//
//   dwv_processor_steps FOLDER INTERPRETER COPY CPU1 CPU2
//
// Puts itself on processors CPU1 and CPU2 and then, in FOLDER, probes
// /proc/self/status through INTERPRETER (served) and COPY (a copy of it,
// spawned): SERVED1.TXT, SPAWNED.TXT, the server's SERVER.TXT and its own
// PROGRAM.TXT while pinned; FREE.TXT once the settling time has passed;
// SERVED2.TXT pinned again. Prints the name of the first step that fails
// and ends with 1; ends with 0 when every step held.

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dos/dos_exec.h"
#include "server/command_processor.h"
#include "server/command_server.h"
#include "support/process_probe.h"

namespace {

using dwv::DosLoadAndExecute;

std::string Steps(const std::string& interpreter, const std::string& copy, int cpu1, int cpu2) {
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(cpu1, &two);
  CPU_SET(cpu2, &two);
  if (::sched_setaffinity(0, sizeof two, &two) != 0) return "start on two processors";
  dwv::SetSettleMs(60000);
  const std::string probe = "/C /bin/cat /proc/self/status >";
  if (DosLoadAndExecute(interpreter, probe + "SERVED1.TXT") != 0) return "first served probe";
  if (DosLoadAndExecute(copy, probe + "SPAWNED.TXT") != 0) return "spawned probe";
  const std::string server = "/proc/" + std::to_string(dwv::CommandServerPid()) + "/status";
  std::ofstream("SERVER.TXT") << dwv::testsupport::ReadProcFile(server);
  std::ofstream("PROGRAM.TXT") << dwv::testsupport::ReadProcFile("/proc/self/status");
  dwv::SetSettleMs(0);
  if (DosLoadAndExecute(interpreter, probe + "FREE.TXT") != 0) return "settled probe";
  dwv::SetSettleMs(60000);
  if (DosLoadAndExecute(interpreter, probe + "SERVED2.TXT") != 0) return "second served probe";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: dwv_processor_steps FOLDER INTERPRETER COPY CPU1 CPU2\n", stdout);
    return 2;
  }
  std::string failed =
      ::chdir(argv[1]) == 0 ? Steps(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5])) : "enter the test folder";
  dwv::EndCommandServer();
  std::fputs(failed.c_str(), stdout);
  return failed.empty() ? 0 : 1;
}
