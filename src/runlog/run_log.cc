#include "runlog/run_log.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codepage/host_codepage.h"
#include "handles/guarded_open.h"
#include "handles/unique_fd.h"

#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace dwv {

namespace {

struct RunLog {
  bool tried = false;
  bool refused = false;
  UniqueFd fd;
  std::chrono::steady_clock::time_point start;
  bool keepLines = false;
  // A regular file opened for reading too, so a command's words can be
  // taken back and the file cut where they began.
  bool canTakeBack = false;
  // The log's last line had no line end when it was opened: the first line
  // written starts with one.
  bool lineEndFirst = false;
  // The words of the line in hand, host bytes.
  std::string line;
  // Words of the line in hand already in the file (a log that cannot give
  // a command's words back).
  bool partWritten = false;
  // A command runs: its words start at `commandFrom` in the file and are
  // taken into `line` up to `takenTo`; `taken` says where in `line` each
  // piece went, to be removed again if the file cannot be cut.
  bool commandRuns = false;
  off_t commandFrom = 0;
  off_t takenTo = 0;
  std::vector<std::pair<std::size_t, std::size_t>> taken;
};

RunLog gLog;

// Whether the file takes appends only (chattr +a): it cannot be cut.
bool AppendOnly(int fd) {
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL)
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
  (void)fd;
  return false;
#endif
}

off_t FileEnd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Looks at a log just opened for reading and writing: whether it can give
// words back, and whether its last byte ends a line.
void LookAtLog(int fd, bool readable) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  gLog.canTakeBack = readable && !AppendOnly(fd);
  char last = '\n';
  if (readable && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') gLog.lineEndFirst = true;
}

int LogHandle() {
  if (!gLog.tried) {
    gLog.tried = true;
    const char* path = std::getenv("DWV_RUN_LOG");
    if (path != nullptr && *path != '\0') {
      constexpr int kFlags = O_APPEND | O_CREAT | O_NOCTTY;
      bool readable = false;
      GuardedFile log;
      if (gLog.keepLines) {
        log = OpenGuarded(path, O_RDWR | kFlags, 0644);
        readable = log.fd.Valid();
      }
      if (!log.fd && log.fault == GuardFault::kNone) log = OpenGuarded(path, O_WRONLY | kFlags, 0644);
      gLog.refused = log.fault == GuardFault::kPlantedLink || log.fault == GuardFault::kSharedHardLink;
      gLog.fd = std::move(log.fd);
      if (gLog.fd && gLog.keepLines) LookAtLog(gLog.fd.Get(), readable);
    }
    gLog.start = std::chrono::steady_clock::now();
  }
  return gLog.fd.Get();
}

void Drop() {
  gLog.fd.Reset();
  gLog.line.clear();
  gLog.commandRuns = false;
}

// One append of all of `bytes` (a short write is continued).
void Write(std::string_view bytes) {
  const int fd = LogHandle();
  if (fd < 0 || bytes.empty()) return;
  std::string joined;
  if (gLog.lineEndFirst) {
    gLog.lineEndFirst = false;
    joined = "\n" + std::string(bytes);
    bytes = joined;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      Drop();
      return;
    }
  }
}

// Moves what the running command has appended since the last look into the
// line in hand.
void TakeCommandWords() {
  const off_t end = FileEnd(gLog.fd.Get());
  while (end > gLog.takenTo) {
    char buffer[4096];
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - gLog.takenTo, sizeof buffer));
    const ssize_t got = ::pread(gLog.fd.Get(), buffer, want, gLog.takenTo);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    gLog.taken.emplace_back(gLog.line.size(), static_cast<std::size_t>(got));
    gLog.line.append(buffer, static_cast<std::size_t>(got));
    gLog.takenTo += got;
  }
}

// Writes the complete lines in hand, each whole, in one append.
void WriteCompleteLines() {
  const std::size_t end = gLog.line.rfind('\n');
  if (end == std::string::npos) return;
  const std::string lines = gLog.line.substr(0, end + 1);
  gLog.line.erase(0, end + 1);
  gLog.partWritten = false;
  Write(lines);
}

void Add(std::string_view bytes) {
  if (!gLog.keepLines) {
    Write(bytes);
    return;
  }
  if (gLog.commandRuns) TakeCommandWords();
  gLog.line.append(bytes);
  // While a command runs nothing is written: the file is cut back to where
  // its words began once it has ended.
  if (!gLog.commandRuns) WriteCompleteLines();
}

}  // namespace

bool RunLogEnabled() { return LogHandle() >= 0; }

bool RunLogRefused() {
  LogHandle();
  return gLog.refused;
}

int RunLogHandle() { return LogHandle(); }

void RunLogKeepLines() { gLog.keepLines = true; }

void RunLogAppend(std::string_view text) {
  if (LogHandle() >= 0) Add(Cp437ToHost(text));
}

void RunLogAppendHost(std::string_view text) {
  if (LogHandle() >= 0) Add(text);
}

void RunLogFinish(std::string_view text, std::string_view after) {
  if (LogHandle() < 0) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - gLog.start).count();
  char tail[48];
  std::snprintf(tail, sizeof tail, " in %.1f s", seconds);
  Add(Cp437ToHost(text) + tail + Cp437ToHost(after) + "\n");
}

void RunLogCommandStarts() {
  if (LogHandle() < 0 || !gLog.keepLines || gLog.commandRuns) return;
  if (!gLog.canTakeBack) {
    // The command's words follow what is in hand in the file.
    if (!gLog.line.empty()) gLog.partWritten = true;
    Write(gLog.line);
    gLog.line.clear();
    return;
  }
  const off_t end = FileEnd(gLog.fd.Get());
  if (end < 0) return;
  gLog.commandRuns = true;
  gLog.commandFrom = end;
  gLog.takenTo = end;
  gLog.taken.clear();
}

void RunLogCommandEnded() {
  if (!gLog.commandRuns) return;
  TakeCommandWords();
  gLog.commandRuns = false;
  if (gLog.takenTo > gLog.commandFrom && ::ftruncate(gLog.fd.Get(), gLog.commandFrom) != 0) {
    // The words stay where the command put them (an append-only file):
    // they leave the line in hand, and later commands' words follow the
    // words in hand.
    for (auto piece = gLog.taken.rbegin(); piece != gLog.taken.rend(); ++piece)
      gLog.line.erase(piece->first, piece->second);
    gLog.canTakeBack = false;
  }
  gLog.taken.clear();
  WriteCompleteLines();
}

bool RunLogLineOpen() {
  if (gLog.commandRuns) TakeCommandWords();
  return gLog.partWritten || !gLog.line.empty();
}

}  // namespace dwv
