#pragma once
// Every built-in archiver command runs confined: before it reads an archive,
// the process that runs it makes a PID namespace for every process it will
// start (process_reaping.h), restricts itself with Landlock
// (landlock_rules.h),
// so that whatever an archive does to libarchive or to a host archiver (which
// inherits the restriction), the command can write only where it has to: an
// extraction into the current folder (the scratch folder it was started in),
// a comment change into nothing but a private folder of its own: the change
// itself stays unconfined and starts a worker (archivers/comment_worker.h)
// that confines itself to that hidden folder beside the archive, builds the
// new copy there (the host arj works on a copy there) reading the archive
// through the handle the change opened, and ends; the change then checks
// that copy and puts it in place. Besides
// that, only /dev/null, the run log (opened before) and a folder for the host
// tools' temporary files (TMPDIR, inside the scratch folder) take writes; no
// TCP socket is bound or connected. Reading and running programs stay
// allowed everywhere. In its own mount namespace every mount is made
// read-only but its folder (read_only_view.h), so that no mode, owner, time
// or extended attribute changes outside. Then it gives up every capability
// and, in a root
// run, root itself: an extraction runs as the command id its scratch folder
// was made for (command_identity.h), with every file its command line names
// opened before (handed_archive.h). Last, a seccomp filter refuses what
// Landlock does not cover (syscall_filter.h). A comment change's worker
// takes the command id as an extraction does: a root run gives its private
// folder to that id. A command line whose word is no built-in runs as it is.
//
// Where the kernel has no Landlock or an older ABI, the command runs with
// what there is, and the run log says what is not in force.

#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_line.h"
#include "interpreter/interpreter.h"
#include "confine/landlock_rules.h"
#include "handles/unique_fd.h"
#include "confine/read_only_view.h"
#include "confine/syscall_filter.h"

namespace dwv::cmd {

// Where a command line may write.
enum class WriteScope {
  kUnconfined,     // no built-in: a program of the command line, run as it is
  kCurrentFolder,  // an extraction
  kArchiveFolder,  // a comment change
};

struct CommandWrites {
  WriteScope scope = WriteScope::kUnconfined;
  std::string archive;                // kArchiveFolder: the archive's DOS path
  std::string ownFolder;              // kArchiveFolder: the worker's private folder, a host path
  bool renamesAcrossFolders = false;  // files move from one of its folders to another
  std::vector<std::string> files;     // the words after the built-in's name, each maybe a file to hand over
};

// What the built-in of a parsed command line writes: pkzip -z and arj f
// change the comment of the archive they name last; every other built-in
// extracts into the current folder.
CommandWrites WritesOf(const CommandLine& line, AppletFinder find = FindApplet);

// A restriction put in force for one command, and the folder it made for
// the host tools' temporary files: its host path ("" when none) and a
// handle of the folder that holds it.
struct CommandConfinement {
  Confinement confinement;
  ReadOnlyView view;
  SyscallFilter syscalls;
  bool idTaken = false;       // the command runs as a command id
  bool noCapability = false;  // no capability is left in any set
  UniqueFd ownFolder;         // the ownFolder of its writes, as the confined process sees it
  std::string toolTemp;
  UniqueFd toolTempParent;
  int cleanupSlot = -1;  // the tool's temporary folder goes with an end signal
};

// Restricts this process for good to what `writes` allows, with the rules
// of `kernel`, gives up its privileges and puts the seccomp filter on, and
// appends the note of what is not in force to the run log. Should a change
// of id that is due fail, the process ends (126) instead of running the
// command with more than it may have.
// A comment change may write in its ownFolder only, nowhere without one. For an
// extraction, TMPDIR names a new hidden folder in the current folder, made
// when a host tool is about to run (MakeToolScratch) and not before.
CommandConfinement ConfineCommand(const CommandWrites& writes, const LandlockSupport& kernel);

// Removes the temporary folder of the host tools with what it holds.
void EndCommandConfinement(CommandConfinement& confinement);

// From now on each comment change's worker confines itself with the rules
// of `kernel`, to its private folder.
void ConfineCommentWorkers(const LandlockSupport& kernel);

// Runs one command line as `dwvcmd /C` does: a built-in is confined first,
// in this process, which then ends with the command; a comment change
// confines its worker instead.
int RunConfinedCommandLine(std::string_view line);

// Tests only: runs inside RunConfinedCommandLine once the command is
// confined, right before the built-in (in a comment change's worker, right
// before it builds the copy), as code an archive took over would.
// Nothing in dwvcmd sets it.
void SetConfinedCommandHook(void (*hook)());

// Runs one line of an interactive session: a built-in in a child process of
// its own, confined there, so the session itself stays as it was.
int RunSessionCommandLine(std::string_view line);

}  // namespace dwv::cmd
