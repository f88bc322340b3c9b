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
#include <vector>

#include "archivers/extract_engine.h"
#include "archivers/member_guard.h"
#include "archivers/pipe_ends.h"
#include "archivers/read_deadline.h"

namespace dwv::cmd {

namespace {

// The result goes to the parent as bytes: flags, then length-prefixed
// texts, then one outcome and one text per wanted name.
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

std::string Encode(const EngineResult& result) {
  std::string out;
  out.push_back(result.recognized ? 1 : 0);
  out.push_back(static_cast<char>(result.bound));
  PutText(out, result.formatName);
  PutText(out, result.error);
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    out.push_back(static_cast<char>(result.names[i]));
    PutText(out, i < result.undecoded.size() ? result.undecoded[i] : std::string());
  }
  return out;
}

bool Decode(const std::string& in, std::size_t count, EngineResult& result) {
  if (in.size() < 2) return false;
  std::size_t at = 2;
  EngineResult decoded;
  decoded.recognized = in[0] != 0;
  decoded.bound = static_cast<ReadBound>(in[1]);
  if (!TakeText(in, at, decoded.formatName) || !TakeText(in, at, decoded.error)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= in.size()) return false;
    decoded.names.push_back(static_cast<NameOutcome>(in[at++]));
    decoded.undecoded.emplace_back();
    if (!TakeText(in, at, decoded.undecoded.back())) return false;
  }
  result = decoded;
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

[[noreturn]] void RunChild(int out, int archiveFd, const std::vector<std::string>& wanted,
                           const std::vector<std::string>& hostNames, int destDirFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // SIGXCPU at the bound, SIGKILL a second later should it be caught.
  const rlimit cpu{static_cast<rlim_t>(kReadCpuSeconds), static_cast<rlim_t>(kReadCpuSeconds + 1)};
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGXCPU, SIG_DFL);
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(3);
  const EngineResult result = ExtractInProcess(archiveFd, wanted, hostNames, destDirFd);
  ::_exit(WriteAll(out, Encode(result)) ? 0 : 2);
}

double Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

EngineResult ExtractBounded(int archiveFd, const std::vector<std::string>& wanted,
                            const std::vector<std::string>& hostNames, int destDirFd, const DeadlineTexts* texts,
                            int logFd) {
  // The command is a process of its own already: bounded here, no second
  // process is started for the read.
  if (texts != nullptr && ArmReadDeadline(destDirFd, hostNames, *texts, logFd)) {
    EngineResult result = ExtractInProcess(archiveFd, wanted, hostNames, destDirFd);
    DisarmReadDeadline();
    return result;
  }
  std::vector<Seen> before;
  for (const std::string& name : hostNames) before.push_back(SeenAt(destDirFd, name));
  PipeEnds pipe;
  if (!OpenPipe(pipe)) return ExtractInProcess(archiveFd, wanted, hostNames, destDirFd);
  const pid_t child = ::fork();
  if (child < 0) {
    pipe = PipeEnds{};
    return ExtractInProcess(archiveFd, wanted, hostNames, destDirFd);
  }
  if (child == 0) {
    pipe.read.Reset();
    RunChild(pipe.write.Get(), archiveFd, wanted, hostNames, destDirFd);
  }
  pipe.write.Reset();

  std::string bytes;
  bool wallTime = false;
  const double deadline = Now() + kReadWallSeconds;
  while (true) {
    const double left = deadline - Now();
    if (left <= 0) {
      wallTime = true;
      break;
    }
    pollfd p{pipe.read.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe.read.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  pipe.read.Reset();
  if (wallTime) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  EngineResult result;
  if (!wallTime && WIFEXITED(status) && WEXITSTATUS(status) == 0 && Decode(bytes, wanted.size(), result)) {
    return result;
  }
  // Ended from without: what it finished writing stays and counts.
  RemoveHalfWrittenMembers(destDirFd);
  result.recognized = true;
  const bool outOfTime = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL);
  if (wallTime) {
    result.bound = ReadBound::kWallTime;
  } else if (outOfTime) {
    result.bound = ReadBound::kProcessorTime;
  }
  result.error = result.bound == ReadBound::kNone ? "the reader failed" : ReadBoundText(result.bound);
  result.names.assign(wanted.size(), NameOutcome::kAbsent);
  result.undecoded.assign(wanted.size(), std::string());
  for (std::size_t i = 0; i < hostNames.size(); ++i) {
    const Seen now = SeenAt(destDirFd, hostNames[i]);
    if (now.present && (!before[i].present || now.dev != before[i].dev || now.ino != before[i].ino)) {
      result.names[i] = NameOutcome::kWritten;
    }
  }
  return result;
}

}  // namespace dwv::cmd
