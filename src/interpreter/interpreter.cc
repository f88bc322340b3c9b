#include "interpreter/interpreter.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "codepage/ascii_case.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "codepage/host_codepage.h"
#include "interpreter/command_confinement.h"
#include "interpreter/command_line.h"
#include "archivers/host_tool.h"
#include "archivers/signal_cleanup.h"
#include "interpreter/redirection.h"
#include "runlog/run_log.h"

namespace dwv::cmd {

namespace {

constexpr int kRedirectFailed = 1;
constexpr int kUsageStatus = 2;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

// Signals that a program run from an interactive session starts at their
// default disposition, while the session itself ignores them; null when
// dwvcmd has changed no disposition.
const sigset_t* gResetInChild = nullptr;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void Say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::string DosErrorText(std::uint16_t error) {
  switch (error) {
    case kDosFileNotFound: return "File not found";
    case kDosPathNotFound: return "Path not found";
    case kDosTooManyOpenFiles: return "Too many open files";
    case kDosAccessDenied: return "Access denied";
    case kDosInvalidDrive: return "Invalid drive";
    case kIoWriteProtected: return "Write protect error";
    default: return "Error " + std::to_string(error);
  }
}

// Whether a command word is a path of its own (a separator or a drive
// letter) rather than a name to look up.
bool IsPathWord(std::string_view word) {
  return word.find_first_of("\\/") != std::string_view::npos || (word.size() >= 2 && word[1] == ':');
}

// The host program a command word names; "" when there is none.
std::string FindProgram(const std::string& word) {
  if (!IsPathWord(word)) return FindCommandOnPath(Cp437ToHost(word));
  std::string hostPath;
  if (DosResolvePath(word, hostPath) != kDosOk) return {};
  // A relative result stays relative to the current directory, never a
  // name for a PATH search.
  if (hostPath.find('/') == std::string::npos) hostPath.insert(0, "./");
  return hostPath;
}

void PrintUsage(const Applet& applet) {
  std::string text = "usage: ";
  for (const char c : AppletUsage(applet)) {
    text.push_back(c);
    if (c == '\n') text.append(7, ' ');
  }
  Say(text);
}

int RunBuiltIn(const Applet& applet, const Args& args) {
  // A built-in archiver starts its output at the left edge: a program that
  // runs it in a window leaves the cursor where its own line stopped.
  std::fputc('\r', stdout);
  const int status = applet.run(args);
  // Whatever the routine left buffered belongs to its own handles, which are
  // about to be put back.
  std::cout.flush();
  std::fflush(nullptr);
  __fpurge(stdin);
  std::clearerr(stdin);
  std::cin.clear();
  if (status == kBadCommandLine) {
    PrintUsage(applet);
    return kUsageStatus;
  }
  return status;
}

int RunProgram(const CommandLine& line) {
  const std::string& word = line.words.front();
  const std::string program = FindProgram(word);
  if (program.empty()) {
    Say(Concat({"Bad command or file name: ", word}));
    return kNotFound;
  }
  std::vector<std::string> argv;
  argv.reserve(line.words.size());
  for (const std::string& w : line.words) argv.push_back(Cp437ToHost(w));
  int spawnError = 0;
  const int status = RunSharingHandles(program, argv, gResetInChild, spawnError);
  if (spawnError != 0) {
    const std::string reason =
        spawnError == ENOEXEC ? std::string("Invalid format") : DosErrorText(DosErrorFromErrno(spawnError));
    Say(Concat({"Cannot run ", word, ": ", reason}));
    return kCannotRun;
  }
  return status;
}

// Reads one line of standard input a byte at a time, so that a program a
// line runs finds the rest of the input where the line ended. The line
// feed is dropped and so is a carriage return before it. False at the end
// of the input with nothing read.
bool ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  while (true) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return any;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool IsExitCommand(std::string_view line) {
  CommandLine parsed;
  ParseCommandLine(line, parsed);
  if (parsed.words.empty() || parsed.words.front().size() != 4) return false;
  return AsciiUpperText(parsed.words.front()) == "EXIT";
}

void WritePrompt() {
  std::string here;
  if (DosGetCurrentDir(here) != kDosOk) here.clear();
  here.push_back('>');
  WriteAll(STDOUT_FILENO, here);
}

// An interactive session ignores Ctrl-C and Ctrl-\ itself, as a shell does;
// the programs it runs get them as dwvcmd found them.
void IgnoreInteractiveSignals(sigset_t& resetInChild) {
  sigemptyset(&resetInChild);
  for (const int signal : {SIGINT, SIGQUIT}) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(signal, &ignore, &previous) == 0 && previous.sa_handler == SIG_DFL)
      sigaddset(&resetInChild, signal);
  }
  gResetInChild = &resetInChild;
}

int RunInteractive() {
  sigset_t resetInChild;
  IgnoreInteractiveSignals(resetInChild);
  // SIGTERM and SIGHUP end the session, with what a built-in was writing.
  EndOnSignalsWithCleanup();
  const bool prompt = ::isatty(STDIN_FILENO) == 1;
  int status = 0;
  std::string line;
  while (true) {
    if (prompt) WritePrompt();
    if (!ReadLine(line)) {
      if (prompt) WriteAll(STDOUT_FILENO, "\n");
      break;
    }
    const std::string command = HostToCp437(line);
    if (IsExitCommand(command)) break;
    status = RunSessionCommandLine(command);
  }
  return status;
}

}  // namespace

int RunCommandLine(std::string_view text, AppletFinder find) {
  CommandLine line;
  if (ParseCommandLine(text, line) != ParseStatus::kOk) {
    Say("Syntax error: a redirection without a file name");
    return kRedirectFailed;
  }
  // Nothing buffered before may end up in a redirected file.
  std::cout.flush();
  std::fflush(nullptr);
  const Applet* applet = line.words.empty() ? nullptr : find(line.words.front());
  SavedHandles saved;
  std::size_t failed = 0;
  if (const std::uint16_t error = ApplyRedirections(line.redirections, saved, failed,
                                                    applet != nullptr ? RedirectFor::kBuiltIn : RedirectFor::kProgram);
      error != kDosOk) {
    RestoreHandles(saved);
    Say(Concat({"Cannot open ", line.redirections[failed].file, ": ", DosErrorText(error)}));
    return kRedirectFailed;
  }
  int status = 0;
  if (applet != nullptr) {
    status = RunBuiltIn(*applet, Args(line.words.begin() + 1, line.words.end()));
  } else if (!line.words.empty()) {
    status = RunProgram(line);
  }
  RestoreHandles(saved);
  return status;
}

int InterpreterMain(int argc, char** argv) {
  // The run log's channel, when the program gave one, is the interpreter's
  // alone: no program it starts holds it.
  RunLogTakeChannel();
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(HostToCp437(argv[i]));
  }
  std::string command;
  switch (SplitTail(tail, command)) {
    case TailKind::kInteractive:
      return RunInteractive();
    case TailKind::kCommand:
      EndOnSignalsWithCleanup();
      return RunConfinedCommandLine(command);
    case TailKind::kUnknown:
      break;
  }
  Say("usage: dwvcmd [/C command]");
  return kUsageStatus;
}

}  // namespace dwv::cmd
