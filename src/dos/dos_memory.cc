#include "dos/dos_memory.h"

namespace dwv {

namespace {

// A block from paragraph 0A00h up to the 640 KB line, whose heap has grown
// to 64 KB above the block's start: what a DOS program of this size would
// hold. The heap end moves as the program sets it; the block keeps the size
// last granted.
constexpr std::uint32_t kBlockStart = 0x0A00;
constexpr std::uint32_t kBlockEnd = 0xA000;
std::uint16_t gBlockSize = static_cast<std::uint16_t>(kBlockEnd - kBlockStart);
std::uint32_t gHeapEnd = kBlockEnd * 16;

std::uint16_t PosixBlockSize() { return gBlockSize; }
std::uint32_t PosixHeapTop() { return (kBlockStart + 0x1000) * 16; }
std::uint32_t PosixHeapEnd() { return gHeapEnd; }
void PosixSetHeapEnd(std::uint32_t linear) { gHeapEnd = linear; }
std::uint16_t PosixResizeBlock(std::uint16_t paragraphs) {
  gBlockSize = paragraphs;
  return 0;
}

const DosMemoryServices kPosix{PosixBlockSize, PosixHeapTop, PosixHeapEnd, PosixSetHeapEnd, PosixResizeBlock};
const DosMemoryServices* gServices = &kPosix;

}  // namespace

const DosMemoryServices& DosMemory() { return *gServices; }
void SetDosMemory(const DosMemoryServices* services) { gServices = services != nullptr ? services : &kPosix; }

}  // namespace dwv
