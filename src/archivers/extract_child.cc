// The in-process read with its time bounds: kept on the command's own
// process where the texts for its end were prepared, else run in a child of
// its own, so that its processor time can be bounded whatever libarchive is
// doing: a loop inside one library call cannot be stopped from within, only
// ended from without.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archivers/extract_engine.h"
#include "archivers/member_guard.h"
#include "archivers/pipe_ends.h"
#include "archivers/read_deadline.h"

namespace dwv::cmd {

namespace {

// The result goes to the parent as bytes: flags, then length-prefixed
// texts, then one outcome and one text per wanted member.
void PutText(std::string& out, const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

bool TakeText(const std::string& in, std::size_t& at, std::string& text) {
  std::uint32_t size = 0;
  if (in.size() - at < sizeof size) return false;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  if (in.size() - at < size) return false;
  text.assign(in, at, size);
  at += size;
  return true;
}

std::string Encode(const EngineResult& result, const std::vector<WantedMember>& members) {
  std::string out;
  out.push_back(result.recognized ? 1 : 0);
  out.push_back(static_cast<char>(result.bound));
  PutText(out, result.formatName);
  PutText(out, result.error);
  for (const WantedMember& member : members) {
    out.push_back(static_cast<char>(member.outcome));
    PutText(out, member.undecoded);
  }
  return out;
}

// Takes what the child sent into `result` and the members' outcomes;
// nothing is taken unless every member's part arrived.
bool Decode(const std::string& in, EngineResult& result, std::vector<WantedMember>& members) {
  if (in.size() < 2) return false;
  std::size_t at = 2;
  EngineResult decoded;
  decoded.recognized = in[0] != 0;
  decoded.bound = static_cast<ReadBound>(in[1]);
  if (!TakeText(in, at, decoded.formatName) || !TakeText(in, at, decoded.error)) return false;
  std::vector<WantedMember> filled = members;
  for (WantedMember& member : filled) {
    if (at >= in.size()) return false;
    member.outcome = static_cast<NameOutcome>(in[at++]);
    if (!TakeText(in, at, member.undecoded)) return false;
  }
  result = decoded;
  members = std::move(filled);
  return at == in.size();
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The identity of what stands under a name before the read, to tell
// afterwards which names a child that was ended had written.
struct Seen {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

Seen SeenAt(int dirFd, const std::string& name) {
  struct stat st {};
  Seen seen;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    seen = {true, st.st_dev, st.st_ino};
  }
  return seen;
}

[[noreturn]] void RunChild(int out, int archiveFd, std::vector<WantedMember>& members, int destDirFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // SIGXCPU at the bound, SIGKILL a second later should it be caught.
  const rlimit cpu{static_cast<rlim_t>(kReadCpuSeconds), static_cast<rlim_t>(kReadCpuSeconds + 1)};
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGXCPU, SIG_DFL);
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(3);
  const EngineResult result = ExtractInProcess(archiveFd, members, destDirFd);
  ::_exit(WriteAll(out, Encode(result, members)) ? 0 : 2);
}

double Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads what the child sends until it closes its end or kReadWallSeconds
// have passed (`wallTime` then).
std::string ReadFromChild(int fd, bool& wallTime) {
  std::string bytes;
  wallTime = false;
  const double deadline = Now() + kReadWallSeconds;
  while (true) {
    const double left = deadline - Now();
    if (left <= 0) {
      wallTime = true;
      return bytes;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The result of a child ended from without (or failed): what it finished
// writing stays and counts, each name that now holds a file other than the
// one `before` it.
EngineResult EndedFromWithout(int status, bool wallTime, const std::vector<Seen>& before,
                              std::vector<WantedMember>& members, int destDirFd) {
  RemoveHalfWrittenMembers(destDirFd);
  EngineResult result;
  result.recognized = true;
  const bool outOfTime = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL);
  if (wallTime) {
    result.bound = ReadBound::kWallTime;
  } else if (outOfTime) {
    result.bound = ReadBound::kProcessorTime;
  }
  result.error = result.bound == ReadBound::kNone ? "the reader failed" : ReadBoundText(result.bound);
  for (std::size_t i = 0; i < members.size(); ++i) {
    WantedMember& member = members[i];
    const Seen now = SeenAt(destDirFd, member.hostName);
    const bool written = now.present && (!before[i].present || now.dev != before[i].dev || now.ino != before[i].ino);
    member.outcome = written ? NameOutcome::kWritten : NameOutcome::kAbsent;
    member.undecoded.clear();
  }
  return result;
}

// The read in a child process of its own, bounded from without.
EngineResult ExtractInChild(int archiveFd, std::vector<WantedMember>& members, int destDirFd) {
  std::vector<Seen> before;
  for (const WantedMember& member : members) before.push_back(SeenAt(destDirFd, member.hostName));
  PipeEnds pipe;
  if (!OpenPipe(pipe)) return ExtractInProcess(archiveFd, members, destDirFd);
  const pid_t child = ::fork();
  if (child < 0) {
    pipe = PipeEnds{};
    return ExtractInProcess(archiveFd, members, destDirFd);
  }
  if (child == 0) {
    pipe.read.Reset();
    RunChild(pipe.write.Get(), archiveFd, members, destDirFd);
  }
  pipe.write.Reset();
  bool wallTime = false;
  const std::string bytes = ReadFromChild(pipe.read.Get(), wallTime);
  pipe.read.Reset();
  if (wallTime) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EngineResult result;
  if (!wallTime && WIFEXITED(status) && WEXITSTATUS(status) == 0 && Decode(bytes, result, members)) return result;
  return EndedFromWithout(status, wallTime, before, members, destDirFd);
}

}  // namespace

EngineResult ExtractBounded(int archiveFd, std::vector<WantedMember>& members, int destDirFd,
                            const DeadlineTexts* texts, int logFd) {
  // The command is a process of its own already: bounded here, no second
  // process is started for the read.
  if (texts != nullptr) {
    const std::vector<std::string> hostNames = MemberTexts(members, &WantedMember::hostName);
    if (ArmReadDeadline(destDirFd, hostNames, *texts, logFd)) {
      EngineResult result = ExtractInProcess(archiveFd, members, destDirFd);
      DisarmReadDeadline();
      return result;
    }
  }
  return ExtractInChild(archiveFd, members, destDirFd);
}

}  // namespace dwv::cmd
