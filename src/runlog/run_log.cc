#include "runlog/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "codepage/host_codepage.h"
#include "handles/guarded_open.h"
#include "runlog/command_words.h"

namespace dwv {

namespace {

constexpr std::size_t kChunk = 4096;
// How much of a command's channel one look takes while it runs (so one that
// never stops talking still meets its time limit), and how much once it has
// ended or before the program's own words join the line: what a pipe can
// hold, which a command may have made as large as 1 MiB.
constexpr int kChunksWhileRunning = 16;
constexpr int kChunksAtOnce = 256;

constexpr char kLogVariable[] = "DWV_RUN_LOG";
static_assert(std::string_view(kRunLogChannelVariable) == "DWV_LOG_FD");

struct RunLog {
  bool tried = false;
  bool refused = false;
  UniqueFd fd;
  std::chrono::steady_clock::time_point start;
  bool keepLines = false;
  // The handle is a command's channel: every text goes as a record.
  bool channel = false;
  // The log's last line had no line end when it was opened: the first line
  // written starts with one.
  bool lineEndFirst = false;
  // The words of the line in hand, host bytes.
  std::string line;
  // The running command's channel and what it has said so far.
  bool commandRuns = false;
  UniqueFd words;
  CommandWords said;
  std::string nextSpeaker;
};

RunLog gLog;

// Looks at a log just opened: whether its last byte ends a line.
void LookAtLog(int fd, bool readable) {
  struct stat st {};
  if (!readable || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') gLog.lineEndFirst = true;
}

// The channel DWV_LOG_FD names, made close-on-exec: a pipe or nothing.
UniqueFd TakeChannel(const char* named) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(named, &end, 10);
  ::unsetenv(kRunLogChannelVariable);
  if (errno != 0 || end == named || *end != '\0' || number < 0 || number > 1 << 20) return {};
  const int fd = static_cast<int>(number);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return {};
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return UniqueFd(fd);
}

int LogHandle() {
  if (!gLog.tried) {
    gLog.tried = true;
    const char* channel = gLog.keepLines ? nullptr : std::getenv("DWV_LOG_FD");
    const char* path = std::getenv("DWV_RUN_LOG");
    if (channel != nullptr) {
      // A command of the program's says its words to the program only.
      gLog.fd = TakeChannel(channel);
      gLog.channel = true;
    } else if (path != nullptr && *path != '\0') {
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

// Reads what the running command's channel holds, at most `chunks` chunks,
// into the line in hand; false once it has ended.
bool HearCommand(int chunks) {
  if (!gLog.commandRuns || !gLog.words) return false;
  char buffer[kChunk];
  for (int taken = 0; taken < chunks;) {
    const ssize_t got = ::read(gLog.words.Get(), buffer, sizeof buffer);
    if (got > 0) {
      TakeCommandWords(gLog.said, std::string_view(buffer, static_cast<std::size_t>(got)), gLog.line);
      ++taken;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
  return true;
}

// Writes the complete lines in hand, each whole, in one append.
void WriteCompleteLines() {
  const std::size_t end = gLog.line.rfind('\n');
  if (end == std::string::npos) return;
  const std::string lines = gLog.line.substr(0, end + 1);
  gLog.line.erase(0, end + 1);
  Write(lines);
}

void Add(std::string_view bytes) {
  if (gLog.channel) {
    // One record, in one write.
    if (!bytes.empty()) Write(std::string(bytes) + "\n");
    return;
  }
  if (!gLog.keepLines) {
    Write(bytes);
    return;
  }
  // What the command said before comes first.
  HearCommand(kChunksAtOnce);
  gLog.line.append(bytes);
  // While a command runs nothing is written: more of its words may follow.
  if (!gLog.commandRuns) WriteCompleteLines();
}

}  // namespace

bool RunLogEnabled() { return LogHandle() >= 0; }

bool RunLogRefused() {
  LogHandle();
  return gLog.refused;
}

int RunLogHandle() { return LogHandle(); }

std::string RunLogRawText(std::string_view text) {
  LogHandle();
  std::string bytes = Cp437ToHost(text);
  if (gLog.channel) bytes.push_back('\n');
  return bytes;
}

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

void RunLogTakeChannel() {
  if (!gLog.keepLines && std::getenv("DWV_LOG_FD") != nullptr) LogHandle();
}

void RunLogCommandSpeaker(std::string_view commandWord) { gLog.nextSpeaker.assign(commandWord); }

UniqueFd RunLogCommandStarts() {
  const std::string speaker = std::move(gLog.nextSpeaker);
  gLog.nextSpeaker.clear();
  if (LogHandle() < 0 || !gLog.keepLines || gLog.commandRuns) return {};
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  gLog.words.Reset(ends[0]);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  gLog.said = CommandWordsOf(speaker);
  gLog.commandRuns = true;
  return UniqueFd(ends[1]);
}

UniqueFd RunLogAheadChannel(UniqueFd& readEnd) {
  readEnd.Reset();
  if (LogHandle() < 0 || !gLog.keepLines) return {};
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  readEnd.Reset(ends[0]);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return UniqueFd(ends[1]);
}

void RunLogCommandAdopt(UniqueFd readEnd, std::string_view heard) {
  const std::string speaker = std::move(gLog.nextSpeaker);
  gLog.nextSpeaker.clear();
  if (LogHandle() < 0 || !gLog.keepLines || gLog.commandRuns) return;
  gLog.said = CommandWordsOf(speaker);
  gLog.commandRuns = true;
  gLog.words = std::move(readEnd);
  // What it said before its turn is checked and joins the line as if it
  // had come just now; the channel may hold more.
  if (!heard.empty()) TakeCommandWords(gLog.said, heard, gLog.line);
}

int RunLogCommandChannel() { return gLog.commandRuns ? gLog.words.Get() : -1; }

bool RunLogCommandSpoke() { return HearCommand(kChunksWhileRunning); }

void RunLogCommandEnded() {
  if (!gLog.commandRuns) return;
  // The command has ended: what it said is in the channel, and whatever
  // still holds the write end is not waited for.
  HearCommand(kChunksAtOnce);
  EndCommandWords(gLog.said, gLog.line);
  gLog.words.Reset();
  gLog.said = CommandWords{};
  gLog.commandRuns = false;
  WriteCompleteLines();
}

bool RunLogLineOpen() {
  HearCommand(kChunksAtOnce);
  return !gLog.line.empty();
}

std::vector<char*> RunLogCommandEnvironment(char* const* environment, bool channel) {
  static std::string entry = std::string(kRunLogChannelVariable) + "=" + std::to_string(kRunLogChannelFd);
  std::vector<char*> result;
  for (char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string_view name(*e, equals == nullptr ? std::strlen(*e) : static_cast<std::size_t>(equals - *e));
    if (name == kLogVariable || name == kRunLogChannelVariable) continue;
    result.push_back(*e);
  }
  if (channel) result.push_back(entry.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace dwv
