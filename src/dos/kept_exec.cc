#include "dos/kept_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos_error.h"
#include "dos/interrupts.h"
#include "pc/display.h"
#include "runlog/run_log.h"
#include "server/command_server.h"

namespace dwv {

namespace {

constexpr std::size_t kChunk = 4096;
// How long the end of a kept child that was killed is waited for, and the
// server's word on a start at its turn.
constexpr long long kEndWaitMs = 5000;
constexpr int kStartHeardMs = 10000;

// The kept children in hand, by their entry (entry 0 is never used).
DosKeptChild* gKept[kAheadGroupSlots] = {};

bool FreeEntry(std::size_t& index) {
  for (std::size_t i = 1; i < kAheadGroupSlots; ++i) {
    if (gKept[i] == nullptr) {
      index = i;
      return true;
    }
  }
  return false;
}

void Register(DosKeptChild& kept) {
  gKept[kept.index] = &kept;
  kept.registered = true;
  SetAheadGroup(kept.index, kept.child.pid > 0 ? kept.child.pid : 0);
}

// Takes in the server's word on the start when it has come (or waits for it
// at most `timeoutMs`). False while it has not.
bool HearStart(DosKeptChild& kept, int timeoutMs) {
  if (!kept.child.requested) return true;
  const std::uint16_t heard = ChildRunStartHeard(kept.child, timeoutMs);
  if (heard == kDosStartPending) return false;
  if (heard != kDosOk) {
    // Nothing runs: its turn loads it anew, as it would have been loaded then.
    kept.startError = heard;
    kept.released = true;
    SetAheadGroup(kept.index, 0);
    return true;
  }
  if (kept.registered) SetAheadGroup(kept.index, kept.child.pid);
  return true;
}

void Unregister(DosKeptChild& kept) {
  if (!kept.registered) return;
  SetAheadGroup(kept.index, 0);
  gKept[kept.index] = nullptr;
  kept.registered = false;
}

// Output into the kept store.
void KeepOutput(void* context, const char* bytes, std::size_t size, bool) {
  static_cast<DosKeptChild*>(context)->output.append(bytes, size);
}

bool OutputRoom(const DosKeptChild& kept) { return kept.output.size() < kKeptOutputBound; }
bool WordsRoom(const DosKeptChild& kept) { return kept.said.size() < kKeptOutputBound; }

// Reads the channel into the kept words while there is room; false once it
// has reached its end.
bool KeepWords(DosKeptChild& kept) {
  char buffer[kChunk];
  while (WordsRoom(kept)) {
    const ssize_t got = ::read(kept.words.Get(), buffer, sizeof buffer);
    if (got > 0) {
      kept.said.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
  return true;
}

// Reaps the ended child: the server's slot is released, a spawned child's
// group is ended and the child waited for. Its group is never signalled
// after this, as its number may be taken again.
void Reap(DosKeptChild& kept) {
  if (kept.released) return;
  SetAheadGroup(kept.index, 0);
  if (kept.child.slot >= 0) {
    CommandServerRelease(kept.child.slot, true);
  } else {
    ::kill(-kept.child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(kept.child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  kept.released = true;
}

// One look at a kept child: its output and words read into their stores
// while they have room, its end seen and reaped, its time limit enforced.
long long Serve(DosKeptChild& kept, long long now) {
  ChildRun& child = kept.child;
  if (child.outputOpen && OutputRoom(kept)) {
    const int chunks = static_cast<int>((kKeptOutputBound - kept.output.size() + kChunk - 1) / kChunk);
    child.outputOpen = ReadChildOutput(child, chunks, KeepOutput, &kept);
  }
  if (kept.words && !KeepWords(kept)) kept.words.Reset();
  if (kept.released || !HearStart(kept, -1)) return -1;
  if (kept.released) return -1;
  if (ChildRunEnded(child, false)) {
    Reap(kept);
    if (child.reusedSlot >= 0 && !MarkOutputEnd(child)) {
      // No marker could follow it: what is there now is all it said.
      ReadChildOutput(child, 16, KeepOutput, &kept);
      child.outputOpen = false;
      DropSlotPty(child.reusedSlot);
    }
    return -1;
  }
  long long next = EnforceChildLimit(child, now, false);
  const long long listenAt = child.startMs + kChildOutputQuietMs;
  if (now < listenAt && (next < 0 || listenAt < next)) next = listenAt;
  return next;
}

}  // namespace

DosKeptChild::~DosKeptChild() {
  if (registered) DosEndKept(*this);
}

std::uint16_t DosStartKept(std::string_view program, std::string_view tail, int folder, DosConsoleSize console,
                           int slot, DosKeptChild& kept) {
  if (kept.registered || !FreeEntry(kept.index)) return kDosNotEnoughMemory;
  UniqueFd words = RunLogAheadChannel(kept.words);
  ChildStart start;
  start.program = program;
  start.tail = tail;
  start.folder = folder;
  start.console = console;
  start.words = words.Get();
  start.slot = slot;
  start.exchange = true;
  start.noStartWait = true;
  start.reusePty = true;
  const std::uint16_t result = StartChildRun(start, kept.child);
  words.Reset();
  if (result != kDosOk) {
    kept.words.Reset();
    return result;
  }
  kept.dueMs = kept.child.startMs + kChildOutputQuietMs;
  Register(kept);
  return kDosOk;
}

void DosServeKept() { ServeKeptChildren(ChildNowMs()); }

// Looks after the kept children that have something to read or hear, or
// whose time has come: one poll finds them, instead of a read of every
// descriptor of every child.
long long ServeKeptChildren(long long now) {
  struct pollfd fds[3 * kAheadGroupSlots];
  DosKeptChild* owners[3 * kAheadGroupSlots];
  std::size_t used = 0;
  for (DosKeptChild* kept : gKept) {
    if (kept == nullptr) continue;
    const ChildRun& child = kept->child;
    if (child.outputOpen && OutputRoom(*kept)) {
      owners[used] = kept;
      fds[used++] = {child.master.Get(), POLLIN, 0};
    }
    if (kept->words && WordsRoom(*kept)) {
      owners[used] = kept;
      fds[used++] = {kept->words.Get(), POLLIN, 0};
    }
    if (!kept->released && child.slot >= 0) {
      owners[used] = kept;
      fds[used++] = {CommandServerSocket(child.slot), POLLIN, 0};
    }
  }
  if (used > 0 && ::poll(fds, used, 0) < 0) {
    for (std::size_t i = 0; i < used; ++i) fds[i].revents = POLLIN;
  }
  long long next = -1;
  for (DosKeptChild* kept : gKept) {
    if (kept == nullptr) continue;
    bool ready = kept->dueMs >= 0 && now >= kept->dueMs;
    // A spawned child's end shows on no descriptor of ours.
    ready = ready || (kept->child.slot < 0 && !kept->released);
    for (std::size_t i = 0; i < used && !ready; ++i) ready = owners[i] == kept && fds[i].revents != 0;
    if (ready) kept->dueMs = Serve(*kept, now);
    if (kept->dueMs >= 0 && (next < 0 || kept->dueMs < next)) next = kept->dueMs;
  }
  return next;
}

void KeptPollFds(long long now, ::pollfd* fds, std::size_t& used, std::size_t capacity) {
  for (DosKeptChild* kept : gKept) {
    if (kept == nullptr || used + 3 > capacity) continue;
    const ChildRun& child = kept->child;
    const bool listen = now >= child.startMs + kChildOutputQuietMs;
    if (listen && child.outputOpen && OutputRoom(*kept)) fds[used++] = {child.master.Get(), POLLIN, 0};
    if (listen && kept->words && WordsRoom(*kept)) fds[used++] = {kept->words.Get(), POLLIN, 0};
    if (!kept->released && child.slot >= 0) fds[used++] = {CommandServerSocket(child.slot), POLLIN, 0};
  }
}

bool DosKeptStarted(DosKeptChild& kept) {
  if (!HearStart(kept, kStartHeardMs)) {
    // No word from its server: it is given up with what it runs.
    CommandServerRelease(kept.child.slot);
    kept.startError = kDosNotEnoughMemory;
    kept.released = true;
    Unregister(kept);
  }
  return kept.startError == 0;
}

bool DosKeptEnded(DosKeptChild& kept) {
  if (kept.registered) Serve(kept, ChildNowMs());
  return kept.released;
}

std::uint16_t DosFinishKept(DosKeptChild& kept) {
  ChildRun& child = kept.child;
  kept.finished = true;
  Serve(kept, ChildNowMs());
  Unregister(kept);
  // The screen is made current before a wait; a command that has ended
  // already is no wait, and its turn paints at the frame rate.
  if (kept.released) {
    DisplayPaintIfDue();
  } else {
    DisplayPaint();
  }
  // What it said and wrote before its turn comes first, in the order it
  // came; what follows comes live.
  if (child.piped) NotePipedOutput();
  RunLogCommandAdopt(std::move(kept.words), kept.said);
  kept.said.clear();
  if (child.timedOut) RunLogAppend("command timed out; ");
  HandOnChildOutput(kept.output.data(), kept.output.size(), child.piped);
  kept.output.clear();
  DisplayPaintIfDue();
  int wakeEnds[2] = {-1, -1};
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  if (::pipe2(wakeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead.Reset(wakeEnds[0]);
    wakeWrite.Reset(wakeEnds[1]);
  }
  if (!kept.released) {
    BeginChildWait(child.pid, wakeWrite.Get());
    WaitForChildRun(child, wakeRead.Get());
    EndChildWait();
    if (child.slot >= 0) CommandServerRelease(child.slot, true);
    kept.released = true;
  } else {
    // It has ended and been reaped: what it wrote since is drained.
    DrainChildOutput(child);
  }
  // A terminal whose output did not end at its marker, or that a spawned
  // command had, is not used again.
  if (child.reusedSlot >= 0 && (child.outputOpen || child.slot < 0)) DropSlotPty(child.reusedSlot);
  RunLogCommandEnded();
  return kDosOk;
}

void DosEndKept(DosKeptChild& kept) {
  if (kept.finished) return;
  ChildRun& child = kept.child;
  if (!kept.released && !HearStart(kept, static_cast<int>(kEndWaitMs))) {
    CommandServerRelease(child.slot);
    kept.released = true;
  }
  if (!kept.released && child.pid > 0) {
    ::kill(-child.pid, SIGKILL);
    if (child.slot >= 0) {
      // The server reports its end once it has killed what is left.
      const long long until = ChildNowMs() + kEndWaitMs;
      while (!ChildRunEnded(child, false)) {
        const long long now = ChildNowMs();
        if (now >= until) break;
        struct pollfd fd = {CommandServerFd(child.slot), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(until - now));
      }
    }
    Reap(kept);
  }
  Unregister(kept);
  if (child.reusedSlot >= 0) DropSlotPty(child.reusedSlot);
  kept.words.Reset();
  child.master.Reset();
  kept.output.clear();
  kept.said.clear();
}

}  // namespace dwv
