#include "interpreter/command_confinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "codepage/ascii_case.h"
#include "dos/dos_error.h"
#include "archivers/signal_cleanup.h"
#include "dos/dos_path.h"
#include "folders/folder_tree.h"
#include "runlog/run_log.h"
#include "folders/scratch_folder.h"
#include "archivers/read_deadline.h"
#include "archivers/tool_scratch.h"

namespace dwv::cmd {

namespace {

bool IsWord(const std::string& word, const char* lower) {
  return AsciiLowerText(word) == lower;
}

// The folder that holds the archive a DOS path names, links resolved, as a
// handle; -1 when it cannot be found.
int OpenArchiveFolder(const std::string& dosArchive) {
  std::string host;
  if (dosArchive.empty() || DosResolvePath(dosArchive, host) != kDosOk) return -1;
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  // The listed folder may be reached through a link of the sysop's; the
  // rule goes on the folder itself.
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return -1;
  const int fd = ::open(real, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::free(real);
  return fd;
}

// A new hidden folder in the current folder for the host tools' temporary
// files, as a host path; "" when none can be made.
std::string MakeToolTemp() {
  // Hidden, and named as the host-tool folders are, so that whoever clears a
  // scratch folder left by a killed run knows it as the interpreter's own.
  std::string name = std::string(kScratchToolFolderPrefix) + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return {};
  std::string here;
  if (DosGetCurrentDir(here) != kDosOk || here.empty()) {
    ::rmdir(name.c_str());
    return {};
  }
  if (here.back() != '/') here.push_back('/');
  return here + name;
}

// The running command's folder for the host tools, made on demand: a
// handle of the folder to make it in until then, the folder after. An end
// signal or a read's time bound removes it with the command's other names.
UniqueFd gOnDemandFolder;
std::string gMadeTemp;
UniqueFd gMadeParent;
int gMadeSlot = -1;

void MakeToolTempNow() {
  if (!gOnDemandFolder) return;
  const EndSignalsHeld held;
  gMadeTemp = MakeToolTemp();
  if (gMadeTemp.empty()) return;
  ::setenv("TMPDIR", gMadeTemp.c_str(), 1);
  gMadeParent = std::move(gOnDemandFolder);
  gMadeSlot = RegisterForCleanup(gMadeParent.Get(), gMadeTemp.substr(gMadeTemp.rfind('/') + 1), CleanupKind::kTree);
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

CommandWrites WritesOf(const CommandLine& line, AppletFinder find) {
  CommandWrites writes;
  if (line.words.empty()) return writes;
  const Applet* applet = find(line.words.front());
  if (applet == nullptr) return writes;
  const std::string name = applet->name;
  if (name == "pkzip" || (name == "arj" && line.words.size() > 1 && IsWord(line.words[1], "f"))) {
    writes.scope = WriteScope::kArchiveFolder;
    if (line.words.size() > 1) writes.archive = line.words.back();
    // arj works on a copy in a private folder and that copy is moved into
    // place; pkzip writes its copy beside the archive.
    writes.renamesAcrossFolders = name == "arj";
    return writes;
  }
  writes.scope = WriteScope::kCurrentFolder;
  return writes;
}

CommandConfinement ConfineCommand(const CommandWrites& writes, const LandlockSupport& kernel) {
  CommandConfinement result;
  // Opened now, written to after: the log lies outside every rule.
  const bool logging = RunLogEnabled();
  WriteRules rules;
  rules.renamesAcrossFolders = writes.renamesAcrossFolders;
  const UniqueFd folder(writes.scope == WriteScope::kArchiveFolder
                            ? OpenArchiveFolder(writes.archive)
                            : ::open(".", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) rules.folders.push_back(folder.Get());
  const UniqueFd null(::open("/dev/null", O_PATH | O_CLOEXEC));
  if (null) rules.files.push_back(null.Get());
  if (writes.scope == WriteScope::kCurrentFolder && folder) {
    // Made when a host tool is about to run: the current folder stays
    // writable under the rules, and a host tool reads TMPDIR only then.
    gOnDemandFolder.Reset(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (gOnDemandFolder) SetToolScratchMaker(MakeToolTempNow);
  }
  result.confinement = RestrictWrites(kernel, rules);
  if (logging) {
    const std::string note = ConfinementNote(result.confinement);
    if (!note.empty()) RunLogAppend(note);
  }
  return result;
}

void EndCommandConfinement(CommandConfinement& confinement) {
  SetToolScratchMaker(nullptr);
  gOnDemandFolder.Reset();
  if (gMadeParent && !confinement.toolTempParent) {
    confinement.toolTemp = gMadeTemp;
    confinement.toolTempParent = std::move(gMadeParent);
    confinement.cleanupSlot = gMadeSlot;
  }
  gMadeTemp.clear();
  gMadeParent.Reset();
  gMadeSlot = -1;
  ForgetCleanup(confinement.cleanupSlot);
  // Removed through the handle of the folder it was made in, never by a
  // path that could lead elsewhere by now.
  if (confinement.toolTempParent) {
    const std::size_t slash = confinement.toolTemp.rfind('/');
    RemoveFolderTree(confinement.toolTempParent.Get(), confinement.toolTemp.c_str() + slash + 1);
  }
  confinement.toolTempParent.Reset();
  confinement.toolTemp.clear();
}

int RunConfinedCommandLine(std::string_view line) {
  CommandLine parsed;
  const CommandWrites writes = ParseCommandLine(line, parsed) == ParseStatus::kOk ? WritesOf(parsed) : CommandWrites{};
  if (writes.scope == WriteScope::kUnconfined) return RunCommandLine(line);
  CommandConfinement confinement = ConfineCommand(writes, ProbeLandlock());
  const int status = RunCommandLine(line);
  EndCommandConfinement(confinement);
  return status;
}

int RunSessionCommandLine(std::string_view line) {
  CommandLine parsed;
  if (ParseCommandLine(line, parsed) != ParseStatus::kOk || WritesOf(parsed).scope == WriteScope::kUnconfined)
    return RunCommandLine(line);
  // Nothing buffered may be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fputs("Cannot run the command: no process can be started\n", stderr);
    return 126;
  }
  if (pid == 0) {
    const int status = RunConfinedCommandLine(line);
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return WaitStatus(pid);
}

}  // namespace dwv::cmd
