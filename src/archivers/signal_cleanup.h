#pragma once
// Ending dwvcmd on SIGINT, SIGTERM and SIGHUP without leaving anything
// half-written behind, whatever it is doing at that moment (libarchive may
// be deep in a loop that never looks at a flag). What is being written is
// registered in a fixed record that the signal handler can read safely: a
// description file being extracted, the hidden copy of an archive whose
// comment is being changed, a scratch or private folder a host tool works
// in, and the host tool that runs. The handler kills that tool and waits a
// little for it, removes every registered name (folders with what they
// hold, links never followed) and ends the process by the same signal.

#include <signal.h>
#include <sys/types.h>

#include <string_view>

namespace dwv::cmd {

// From now on SIGINT, SIGTERM and SIGHUP end dwvcmd at once, with the
// record's names removed; a signal that is ignored now (at start, or by the
// interactive session) stays ignored. A process forked from this one to run
// a command keeps the handlers and has a record of its own; a host tool
// starts with the signals at their default (host_tool.h).
void EndOnSignalsWithCleanup();

// What the handler does, for another handler that ends the process (such
// as one for a processor-time limit): kills the registered tool and removes
// the registered names. Async-signal-safe; the record is then empty.
void RunSignalCleanup();

// A registered name: `name` (one component) in the folder open on `dirFd`
// (AT_FDCWD: the current directory), removed by the handler. The record
// keeps its own handle of the folder. -1 when the record is full or the
// folder cannot be held, in which case nothing is registered.
enum class CleanupKind { kFile, kTree };
int RegisterForCleanup(int dirFd, std::string_view name, CleanupKind kind);

// Forgets a registration (the name is left as it is) and sets `slot` to -1.
void ForgetCleanup(int& slot);

// The host tool that runs now (0: none); the handler kills it.
void SetRunningTool(pid_t pid);
// A worker process of dwvcmd's own that runs now (comment_worker.h): the
// handler sends it SIGTERM, so that it ends the tool it runs itself, and
// kills it only when it does not end within the same short wait.
void SetRunningWorker(pid_t pid);

// From now on the handler also kills every process this one holds as a
// child subreaper (process_reaping.h), when no PID namespace ends them.
void EndHeldProcessesOnEndSignal();

// Blocks the end signals while it lives, so that a step and its
// registration happen together as far as the handler can see.
struct EndSignalsHeld {
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
  sigset_t saved;  // the caller's signal mask
};

}  // namespace dwv::cmd
