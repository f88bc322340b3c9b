/*
 * Switches the calling process between one pinned processor and the affinity set it started with.
 * CommandProcessors saves that set on its first call, then pins, repeats the pin until the settle
 * time is over, widens for one call and pins afresh. Without Linux, nothing is changed.
 */
#include "server/command_processor.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace dwv {

#if defined(__linux__)

namespace {

static_assert(sizeof(cpu_set_t) >= sizeof(ProcessorSet::bits), "a processor set holds every bit");

bool gTaken = false;
bool gFollow = false;  // the starting set has more than one processor
cpu_set_t gStart;
ProcessorSet gPinned;  // valid while the program is pinned
long long gPinnedAtMs = 0;
long long gSettleMs = kSettleMs;

ProcessorSet FromCpuSet(const cpu_set_t& cpus) {
  ProcessorSet set;
  set.valid = true;
  for (int cpu = 0; cpu < static_cast<int>(sizeof set.bits * 8); ++cpu) {
    if (CPU_ISSET(cpu, &cpus)) set.bits[cpu / 64] |= std::uint64_t{1} << (cpu % 64);
  }
  return set;
}

// Processor 70, for example, becomes bit 6 of bits[1].
ProcessorSet OneProcessor(int cpu) {
  ProcessorSet set;
  set.valid = true;
  set.bits[cpu / 64] = std::uint64_t{1} << (cpu % 64);
  return set;
}

}  // namespace

void SetSettleMs(long long ms) { gSettleMs = ms; }

bool ApplyProcessors(int pid, const ProcessorSet& set) {
  // An invalid set means no change, so it counts as success without a system call.
  if (!set.valid) return true;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu = 0; cpu < static_cast<int>(sizeof set.bits * 8); ++cpu) {
    if ((set.bits[cpu / 64] >> (cpu % 64) & 1) != 0) CPU_SET(cpu, &cpus);
  }
  return ::sched_setaffinity(pid, sizeof cpus, &cpus) == 0;
}

int ProcessorsToUse() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  // Once pinned, the set the program started with counts.
  const int count = gTaken ? CPU_COUNT(&gStart) : CPU_COUNT(&cpus);
  return count > 0 ? count : 1;
}

ProcessorSet CommandProcessors(long long now) {
  if (!gTaken) {
    gTaken = true;
    CPU_ZERO(&gStart);
    // Tried only once: a failed query or a single processor turns pinning off for the whole run.
    gFollow = ::sched_getaffinity(0, sizeof gStart, &gStart) == 0 && CPU_COUNT(&gStart) > 1;
  }
  if (!gFollow) return ProcessorSet{};
  ProcessorSet want;
  // With 200 ms and a pin at 1000, a call at 1150 gets the same pin; one at 1200 widens, and the
  // call after that pins again.
  if (gPinned.valid && now - gPinnedAtMs < gSettleMs) return gPinned;
  if (gPinned.valid) {
    want = FromCpuSet(gStart);
    gPinned = ProcessorSet{};
  } else {
    const int cpu = ::sched_getcpu();
    // gPinned stays invalid here, so the next call tries to pin again.
    if (cpu < 0 || cpu >= static_cast<int>(sizeof want.bits * 8) || !CPU_ISSET(cpu, &gStart)) return ProcessorSet{};
    want = OneProcessor(cpu);
    gPinned = want;
    gPinnedAtMs = now;
  }
  if (!ApplyProcessors(0, want)) {
    // Not ours to set (a changed cpuset, a seccomp filter): left alone.
    gFollow = false;
    gPinned = ProcessorSet{};
    return ProcessorSet{};
  }
  return want;
}

#else

void SetSettleMs(long long) {}
int ProcessorsToUse() { return 1; }
bool ApplyProcessors(int, const ProcessorSet&) { return true; }
ProcessorSet CommandProcessors(long long now) { return ProcessorSet{}; }

#endif

}  // namespace dwv
