#pragma once
// Nothing a command starts outlives it. Before anything else of its
// confinement the command makes a PID namespace for the processes it will
// start (as a plain user inside a user namespace of its own, where the
// kernel allows one) and starts its first process, a sentinel that does
// nothing but wait: pid 1 of the namespace, which dies with the command
// (its parent-death signal, and the end of a pipe only the command holds).
// When pid 1 of a namespace dies, the kernel kills every process left in
// it, so whatever the command started ends with the command, however the
// command ends (an exit, an end signal, SIGKILL at its time limit), and a
// process that left the command's session or process group (setsid, a
// double fork) included. The command itself stays the process its starter
// knows: signals, stops and its exit status reach and leave it as before.
// The command server's spare process has its namespace made ahead, while
// it waits for its command: by the server itself (as root, or in the user
// namespace a plain user's server makes once), whose sentinel shares the
// server's memory and is ended by the server when the command has (see
// NamespaceAhead).
//
// The command then takes a mount namespace of its own (for its read-only
// view, read_only_view.h), where the sentinel mounts the PID namespace's
// /proc before a host tool runs: GNUstep's unar and lsar read their own
// arguments from /proc/PID/cmdline, under the pid they are told.
//
// Where no namespace can be had, the command becomes a child subreaper:
// what its children leave running is handed to it, and it kills every
// process it holds when it ends or an end signal comes. A command killed
// outright cannot, which is why the run log names this weaker fallback.

#include <string>

namespace dwv::cmd {

// How the processes of a command end with it.
enum class Reaping {
  kPidNamespace,  // its children live in a PID namespace whose first process dies with it
  kSubreaper,     // the command is a child subreaper and ends what it holds
  kNone,          // neither could be had
};

struct ReapingState {
  Reaping reaping = Reaping::kNone;
  bool userNamespace = false;  // the namespace lies in a user namespace of the command's own
  int error = 0;               // why no PID namespace could be made
  bool broken = false;         // made, but its first process could not start: nothing more can
};

// Makes the namespace and its sentinel, else the subreaper. Once per
// process: a second call gives what the first one made. A namespace made
// whose sentinel could not start is `broken`: the command must not run.
ReapingState EnterOwnPidNamespace();

// What the command server's spare process does while it waits for its
// command, which is always a built-in's, confined: the namespace made ahead
// (a plain user's in a user namespace of its own, which it never leaves).
// The spare has no signal handler of its own (nor has the server), so its
// sentinel has none to put back.
void PrepareOwnPidNamespace();

// A plain user's command server, once, after forking what runs programs as
// they are: enters a user namespace of its own, where it holds the
// privileges to make its commands' namespaces as a root server does (and
// every command it forks lies in it, instead of one of its own each);
// whether it did. Nothing as root.
bool EnterUserNamespaceAhead();

// The command server makes its spare's PID namespace itself, ahead (as
// root, or in its own user namespace):
// its sentinel is a child of the server that shares the server's memory
// (nothing of a process to copy or tear down, a tenth of the cost of the
// sentinel a command forks), killed by the server as soon as the command
// has ended (and by its parent-death signal should the server end first).
// The spare enters the namespace for its children, as the command's own
// unshare would have put them there, and hands the sentinel the ends of
// its pipes as EnterOwnPidNamespace does.
struct NamespaceAhead {
  int sentinel = -1;  // its pid, a child of the server
  int pidFd = -1;     // a handle of the sentinel: the spare enters its namespace through it
  int orders = -1;    // write end of the sentinel's orders, the spare's (and its life)
  int answers = -1;   // read end of its answers, the spare's
  int slot = -1;      // the stack it runs on
};

// In the server, before it forks the spare: one made (the server's children
// stay in its own PID namespace); false where none can be (no privilege
// for a PID namespace, another processor than x86-64).
bool MakeNamespaceAhead(NamespaceAhead& ahead);

// In the server, once the spare is forked: closes its copies of the
// spare's ends.
void HandOverNamespaceAhead(NamespaceAhead& ahead);

// In the server, once the command that entered it has ended (or the spare
// is gone): kills the sentinel, and with it every process of the namespace.
// It is reaped later, once it is gone: the first process of a namespace
// is gone only when every process of it has been reaped, and one the
// command left behind is reaped by the system's first process.
void EndNamespaceAhead(NamespaceAhead& ahead);

// In the spare, before anything else of its confinement: takes the
// namespace as EnterOwnPidNamespace would have made it; false when it
// cannot (then EnterOwnPidNamespace makes one).
bool EnterNamespaceAhead(const NamespaceAhead& ahead);

// Back to the process's own PID namespace, the sentinel gone, for a program
// of the command line that runs as it is; nothing when none was made ahead
// or it cannot be left.
void LeaveOwnPidNamespace();

// The mount namespace of the command's own, where it has a PID namespace
// (mounts in it reach nothing outside); whether it has one. Once.
bool EnterOwnMountNamespace();

// Has the sentinel mount the PID namespace's /proc in that mount namespace
// (once, on the first call); whether it is mounted.
bool MountOwnProc();

// Closes every descriptor from `first` on but those this process keeps for
// its namespace and sentinel; for a process that closes all it inherited.
void CloseFromKeepingSentinel(int first);

// Kills, as often as new ones are handed to it, every child process this
// one has, and reaps them; only calls that are safe in a signal handler.
// What a subreaper does at its end.
void EndHeldProcesses();

// The run log's note when the fallback was used, "" for a namespace.
std::string ReapingNote(const ReapingState& state);

}  // namespace dwv::cmd
