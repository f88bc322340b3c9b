#pragma once
// The program's memory as DOS and the heap manager know it: the size of the
// program's memory block (in paragraphs of 16 bytes), the heap top and heap
// end (linear addresses, segment * 16 + offset) and the resize service
// (4Ah). On POSIX a child gets its memory from the host, so nothing is
// handed over: the POSIX form keeps the figures of a program's block in 640
// KB of conventional memory and grants every resize. Tests install a fake
// that refuses.

#include <cstdint>

namespace dwv {

// The memory services, one routine each.
struct DosMemoryServices {
  std::uint16_t (*blockSize)() = nullptr;
  std::uint32_t (*heapTop)() = nullptr;
  std::uint32_t (*heapEnd)() = nullptr;
  void (*setHeapEnd)(std::uint32_t linear) = nullptr;
  // 0 when DOS resized the block, otherwise its error code (8: not enough
  // memory).
  std::uint16_t (*resizeBlock)(std::uint16_t paragraphs) = nullptr;
};

// The services in force; nullptr puts the POSIX form back.
const DosMemoryServices& DosMemory();
void SetDosMemory(const DosMemoryServices* services);

}  // namespace dwv
