#pragma once
// The program's side of the command server (see command_server_protocol.h):
// each command still runs as a process of its own (its own session and
// process group, pseudo-terminal, current folder, environment, limits,
// dispositions and exit status), but it is forked from a dwvcmd that is
// already running instead of being loaded anew. Only the interpreter that
// comes with the program is served (the file InterpreterBeside names); any
// other program is spawned. The server is started at the first command that
// asks for it, so a run that starts no command starts none.
//
// What the child gets is taken from the program at the request, as a spawn
// takes it: the dispositions in force (between the vector exchanges: the ones
// recorded at start, nohup's SIG_IGN included) with SIGCHLD at its default,
// an empty mask, the umask, every resource limit and the environment given.
// The slave side, the current folder and the run log's channel go as
// descriptors, never by name; standard input is the server's, the null
// device. The child holds no other descriptor of the program's or the
// server's. When the server dies or cannot be started, the program spawns
// from then on.

#include <sys/types.h>

#include <string>

#include "server/command_processor.h"

namespace dwv {

// How many servers there may be: slot 0 serves the command of the file in
// hand, every other slot one command that runs ahead of its turn. Each
// slot's server serves one command at a time; every call below is about
// the slot it names.
inline constexpr int kCommandServerSlots = 65;

// Whether `hostProgram` is the interpreter that comes with the program (and
// the slot's server has not been given up).
bool CommandServerServes(const std::string& hostProgram, int slot = 0);

enum class ServedStart {
  kRunning,      // `pid` runs; its end comes through CommandServerFd()
  kNotStarted,   // the server could not fork: `error` is the errno
  kUnavailable,  // no server (it could not be started, or it died): spawn
  kRequested,    // asked for, its start not heard of yet (CommandServerStarted)
};

// What a command is handed besides its folder.
struct CommandHandles {
  int slave = -1;                      // the pseudo-terminal's slave side: standard output and error
  int words = -1;                      // the run log's channel, -1: none
  char* const* environment = nullptr;  // ending at a null pointer
  int folder = -1;                     // the folder it runs in, -1: the current one
};

// Asks the server to run `hostProgram` with `argument` (null: no argument)
// with `handles` in its folder, on the processors `processors`.
ServedStart CommandServerRun(const std::string& hostProgram, const char* argument, const CommandHandles& handles,
                             const ProcessorSet& processors, pid_t& pid, int& error, int slot = 0,
                             bool waitForStart = true);

// For a request made without waiting for its start: reads the server's word
// on it, waiting at most `timeoutMs` (-1: not at all; past the time the
// server counts as dead). kRequested while there is none yet; kRunning with
// `pid`; kNotStarted with `error`; kUnavailable when the server is gone.
ServedStart CommandServerStarted(int slot, int timeoutMs, pid_t& pid, int& error);

// The slot's socket whenever its server runs (-1 otherwise), to wait on.
int CommandServerSocket(int slot);

// The server's socket while a served child runs (-1 when none runs).
int CommandServerFd(int slot = 0);

// Reads what the server reported without waiting: true once the child has
// ended (or the server died, the child's group then killed here). From then
// on, with `holdSignals`, the program's end signals are held, so no signal
// reaches the group between the report and CommandServerRelease.
bool CommandServerChildEnded(int slot = 0, bool holdSignals = true);

// Lets the server reap the ended child: call after the wait's signal handlers
// are gone. A child whose end was not reported yet (a wait left early) is
// killed with its group and the server, and the slot spawns from then on.
// `deferred`: the server is not woken for it; the slot's next request (or
// the end of the run) tells it, and the child stays unreaped (its pid taken)
// until then.
void CommandServerRelease(int slot = 0, bool deferred = false);

// Ends every server and reaps them (their children's processor time then
// counts for the program). Nothing to do when none runs; safe to call twice.
void EndCommandServer();

// Whether what every served child starts with (dispositions, umask,
// limits) has been taken: it is taken at the first server's start, from
// the dispositions in force then.
bool CommandServerStartTaken();

// The slot's server's pid, -1 when none runs (for the tests).
pid_t CommandServerPid(int slot = 0);

}  // namespace dwv
