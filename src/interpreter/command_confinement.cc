#include "interpreter/command_confinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "codepage/ascii_case.h"
#include "dos/dos_error.h"
#include "archivers/signal_cleanup.h"
#include "dos/dos_path.h"
#include "folders/folder_tree.h"
#include "runlog/run_log.h"
#include "folders/scratch_folder.h"
#include "archivers/read_deadline.h"
#include "archivers/tool_scratch.h"
#include "archivers/comment_worker.h"
#include "archivers/handed_archive.h"
#include "confine/capabilities.h"
#include "confine/command_identity.h"
#include "confine/process_reaping.h"
#include "confine/read_only_view.h"
#include "confine/syscall_filter.h"

namespace dwv::cmd {

namespace {

bool IsWord(const std::string& word, const char* lower) {
  return AsciiLowerText(word) == lower;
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

// The handle TMPDIR names the folder by when its path cannot be walked by
// the command's id (a folder above it that only root may enter): each
// tool reaches it as /proc/self/fd/N, a handle it inherits.
UniqueFd gToolTempHandle;

// What TMPDIR says for the folder at `path`: the path, where this process
// may walk it, else the inherited handle of the folder.
std::string ToolTempName(const std::string& path) {
  if (::access(path.c_str(), W_OK | X_OK) == 0) return path;
  const std::size_t slash = path.rfind('/');
  gToolTempHandle.Reset(::open(path.c_str() + slash + 1, O_PATH | O_DIRECTORY | O_NOFOLLOW));
  if (!gToolTempHandle) return path;
  return "/proc/self/fd/" + std::to_string(gToolTempHandle.Get());
}

// The running command's folder for the host tools, made on demand: a
// handle of the folder to make it in until then, the folder after. An end
// signal or a read's time bound removes it with the command's other names.
UniqueFd gOnDemandFolder;
std::string gMadeTemp;
UniqueFd gMadeParent;
int gMadeSlot = -1;

void MakeToolTempNow() {
  // The PID namespace's own /proc, for the tools that look themselves up
  // there (process_reaping.h).
  if (!MountOwnProc() && EnterOwnPidNamespace().reaping == Reaping::kPidNamespace && RunLogEnabled())
    RunLogAppend("dwvcmd: the PID namespace has no /proc of its own, host tools may fail; ");
  if (!gOnDemandFolder) return;
  const EndSignalsHeld held;
  gMadeTemp = MakeToolTemp();
  if (gMadeTemp.empty()) return;
  ::setenv("TMPDIR", ToolTempName(gMadeTemp).c_str(), 1);
  gMadeParent = std::move(gOnDemandFolder);
  gMadeSlot = RegisterForCleanup(gMadeParent.Get(), gMadeTemp.substr(gMadeTemp.rfind('/') + 1), CleanupKind::kTree);
}

void (*gConfinedHook)() = nullptr;
ReapingState gReaping;

// Every word of an extraction's command line that names a file by a path
// (a folder or a drive in it): each is opened now, while the command may
// still open what its id could not (handed_archive.h). A bare name lies in
// the current folder, which is the command's own.
void HandFilesOf(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.find_first_of("\\/:") == std::string::npos || IsHanded(word)) continue;
    std::string host;
    if (DosResolvePath(word, host) == kDosOk) HandArchive(word, host);
  }
}

// Gives up every privilege, and as root the root id too where the current
// folder was made for a command id; false when an id change that was due
// did not take.
bool GiveUpPrivileges(int folder, bool& idTaken) {
  idTaken = false;
  const std::optional<uid_t> id = folder >= 0 && ::geteuid() == 0 ? CommandIdOfFolder(folder) : std::nullopt;
  DropCapabilityBounds();
  if (id) {
    if (!BecomeCommandId(*id)) return false;
    idTaken = true;
  }
  ClearCapabilitySets();
  return true;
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
  for (std::size_t i = 1; i < line.words.size(); ++i) writes.files.push_back(line.words[i]);
  if (name == "pkzip" || (name == "arj" && line.words.size() > 1 && IsWord(line.words[1], "f"))) {
    writes.scope = WriteScope::kArchiveFolder;
    if (line.words.size() > 1) writes.archive = line.words.back();
    return writes;
  }
  writes.scope = WriteScope::kCurrentFolder;
  return writes;
}

CommandConfinement ConfineCommand(const CommandWrites& writes, const LandlockSupport& kernel) {
  CommandConfinement result;
  // Opened now, written to after: the log lies outside every rule.
  const bool logging = RunLogEnabled();
  // The command's own namespaces, made first by RunConfinedCommandLine
  // (here when nothing did): the folders below are looked up in them.
  const bool ownMounts = EnterOwnPidNamespace().reaping == Reaping::kPidNamespace && EnterOwnMountNamespace();
  WriteRules rules;
  rules.renamesAcrossFolders = writes.renamesAcrossFolders;
  // A comment change's worker writes in its private folder only, none
  // named: nowhere.
  const UniqueFd folder(writes.scope != WriteScope::kArchiveFolder ? ::open(".", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : writes.ownFolder.empty()
                            ? -1
                            : ::open(writes.ownFolder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) rules.folders.push_back(folder.Get());
  const UniqueFd null(::open("/dev/null", O_PATH | O_CLOEXEC));
  if (null) rules.files.push_back(null.Get());
  const bool extraction = writes.scope == WriteScope::kCurrentFolder;
  if (extraction) HandFilesOf(writes.files);
  // Everything read-only but its folder, while it may still mount.
  std::vector<int> writable;
  if (folder) writable.push_back(folder.Get());
  result.view = MakeReadOnlyView(writable, ownMounts);
  if (!writes.ownFolder.empty() && folder) {
    // Opened again now that it is a mount of its own, the writable one, and
    // while every folder above it can still be walked.
    result.ownFolder.Reset(::open(writes.ownFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat before {};
    struct stat now {};
    if (result.ownFolder && (::fstat(folder.Get(), &before) != 0 || ::fstat(result.ownFolder.Get(), &now) != 0 ||
                             before.st_dev != now.st_dev || before.st_ino != now.st_ino))
      result.ownFolder.Reset();
  }
  if (extraction && folder) {
    // Made when a host tool is about to run: the current folder stays
    // writable under the rules, and a host tool reads TMPDIR only then.
    // Taken now, on the writable mount the current folder moved onto.
    gOnDemandFolder.Reset(::open(".", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (gOnDemandFolder) SetToolScratchMaker(MakeToolTempNow);
  }
  result.confinement = RestrictWrites(kernel, rules);
  // No capability in any set, and as root the command's own id; then the
  // system calls no archiver needs.
  if (!GiveUpPrivileges(folder.Get(), result.idTaken)) {
    if (logging) RunLogAppend("dwvcmd: not run, the command's id could not be taken; ");
    std::fflush(nullptr);
    ::_exit(126);
  }
  result.syscalls = RefuseSyscalls();
  result.noCapability = HoldsNoCapability();
  if (logging) {
    std::string note = ConfinementNote(result.confinement);
    note += ReadOnlyViewNote(result.view);
    note += SyscallFilterNote(result.syscalls);
    if (!result.noCapability) {
      // A plain process outside a user namespace of its own cannot empty
      // its bounding set; no_new_privs keeps what it holds from any use.
      note += BoundingSetEmpty() ? "dwvcmd: not in force: giving up every capability; "
                                 : "dwvcmd: not in force: an empty capability bounding set; ";
    }
    if (!note.empty()) RunLogAppend(note);
  }
  return result;
}

void EndCommandConfinement(CommandConfinement& confinement) {
  DropHandedArchives();
  gToolTempHandle.Reset();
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

void SetConfinedCommandHook(void (*hook)()) { gConfinedHook = hook; }

namespace {

LandlockSupport gWorkerKernel;

// A comment change's worker (comment_worker.h): confined as a command is,
// writing in its private folder only; the confinement lasts as long as
// the worker.
int ConfineCommentWorker(const std::string& folderPath, const struct stat& expected) {
  CommandWrites writes;
  writes.scope = WriteScope::kArchiveFolder;
  writes.ownFolder = folderPath;
  static CommandConfinement confinement;
  confinement = ConfineCommand(writes, gWorkerKernel);
  struct stat now {};
  if (!confinement.ownFolder || ::fstat(confinement.ownFolder.Get(), &now) != 0 || now.st_dev != expected.st_dev ||
      now.st_ino != expected.st_ino || ::fchdir(confinement.ownFolder.Get()) != 0)
    return -1;
  if (RunLogEnabled()) {
    const std::string note = ReapingNote(EnterOwnPidNamespace());
    if (!note.empty()) RunLogAppend(note);
  }
  if (gConfinedHook != nullptr) gConfinedHook();
  return confinement.ownFolder.Get();
}

}  // namespace

void ConfineCommentWorkers(const LandlockSupport& kernel) {
  gWorkerKernel = kernel;
  SetCommentWorkerConfiner(ConfineCommentWorker);
}

int RunConfinedCommandLine(std::string_view line) {
  CommandLine parsed;
  const CommandWrites writes = ParseCommandLine(line, parsed) == ParseStatus::kOk ? WritesOf(parsed) : CommandWrites{};
  if (writes.scope == WriteScope::kArchiveFolder) {
    // This process stays as it is: it reads the comment, checks the copy
    // its confined worker builds and puts it in place; what starts from
    // the worker lives in the PID namespace made for it.
    gReaping = EnterOwnPidNamespace();
    if (gReaping.broken) {
      if (RunLogEnabled()) RunLogAppend(ReapingNote(gReaping));
      std::fputs("Cannot run the command: no process can be started\n", stderr);
      return 126;
    }
    if (gReaping.reaping == Reaping::kSubreaper) EndHeldProcessesOnEndSignal();
    ConfineCommentWorkers(ProbeLandlock());
    const int status = RunCommandLine(line);
    if (gReaping.reaping == Reaping::kSubreaper) EndHeldProcesses();
    return status;
  }
  if (writes.scope == WriteScope::kUnconfined) {
    // A program of the command line runs as it is, out of a PID namespace
    // the server's spare made ahead.
    LeaveOwnPidNamespace();
    return RunCommandLine(line);
  }
  // The files of an extraction are opened first, while /proc is still
  // the one the process knows itself in (handed_archive.h looks up each
  // file before it opens it); then a PID namespace for what the command
  // starts.
  if (writes.scope == WriteScope::kCurrentFolder) HandFilesOf(writes.files);
  // The run log too: a file opened for writing on a mount of the new mount
  // namespace would keep that mount from becoming read-only.
  const bool logging = RunLogEnabled();
  gReaping = EnterOwnPidNamespace();
  if (gReaping.broken) {
    if (logging) RunLogAppend(ReapingNote(gReaping));
    std::fputs("Cannot run the command: no process can be started\n", stderr);
    return 126;
  }
  if (gReaping.reaping == Reaping::kSubreaper) EndHeldProcessesOnEndSignal();
  CommandConfinement confinement = ConfineCommand(writes, ProbeLandlock());
  if (logging) {
    const std::string note = ReapingNote(gReaping);
    if (!note.empty()) RunLogAppend(note);
  }
  if (gConfinedHook != nullptr) gConfinedHook();
  const int status = RunCommandLine(line);
  EndCommandConfinement(confinement);
  if (gReaping.reaping == Reaping::kSubreaper) EndHeldProcesses();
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
