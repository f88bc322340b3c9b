#pragma once
// The messages between the program and its command server (a dwvcmd started
// once per run with "--fork-server", which starts every command of the run
// as a child of its own by fork instead of exec). One SOCK_SEQPACKET pair,
// descriptor 3 on the server's side; one message per record.
//
// program -> server: a request (CommandRequest, then the program path, the
//   command tail and the environment strings, each ending at a zero byte),
//   with two or three descriptors (SCM_RIGHTS): the pseudo-terminal's slave
//   side (standard output and error), the current folder and, when the
//   header says so, the run log's channel (runlog/run_log.h), which the
//   command gets at descriptor 3. Its standard input is the server's, the
//   null device: the program's own never reaches a command.
//   The processors the command runs on come with it (see command_processor.h);
//   the server moves itself and its spare there too.
// server -> program: kStarted with the child's pid (or kNotStarted with the
//   errno of the failed fork), then kEnded with its wait status once it has
//   ended and its process group has been killed. The child is not reaped yet.
// program -> server: kReap, once the program can no longer signal the group;
//   the server then reaps the child. The server ends when its socket reaches
//   end of file (killing a child that still runs) or its parent dies.

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

namespace dwv {

inline constexpr char kCommandServerArgument[] = "--fork-server";
inline constexpr int kCommandServerFd = 3;
inline constexpr std::uint32_t kCommandRequestMagic = 0x44575631;  // "DWV1"
inline constexpr int kCommandServerLimits = RLIM_NLIMITS;
// The pseudo-terminal's slave side and the current folder; then the run
// log's channel when the request has one.
inline constexpr std::size_t kCommandRequestFds = 2;
inline constexpr std::size_t kCommandRequestMaxFds = 3;

struct CommandRequest {
  std::uint32_t magic = kCommandRequestMagic;
  std::uint32_t programBytes = 0;  // the program path, with its zero byte
  std::uint32_t tailBytes = 0;     // the tail, with its zero byte; 0: no argument
  std::uint32_t environmentBytes = 0;
  std::uint32_t environmentCount = 0;
  std::uint32_t umask = 022;
  std::uint64_t ignoredSignals = 0;  // bit n-1: signal n starts ignored
  struct rlimit limits[kCommandServerLimits] = {};
  std::uint32_t processorsValid = 0;  // 0: the affinity stays as it is
  std::uint32_t logChannel = 0;       // 1: the run log's channel is the third descriptor
  std::uint64_t processors[16] = {};  // bit n of processors[n / 64]: processor n
};

enum class ServerReplyKind : std::uint32_t { kStarted = 1, kNotStarted = 2, kEnded = 3 };

struct ServerReply {
  ServerReplyKind kind = ServerReplyKind::kStarted;
  std::int32_t pid = -1;
  std::int32_t value = 0;  // kNotStarted: errno; kEnded: the wait status
};

inline constexpr char kServerReap = 'R';

}  // namespace dwv
