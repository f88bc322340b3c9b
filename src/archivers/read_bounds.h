#pragma once
// The most work one in-process read of an archive may take. An upload can
// be built to keep a reader busy without end (a header chain that does not
// advance, a stream that decompresses to itself, a member of endless
// zeros); each bound ends such a read long before the command time limit,
// and the run log says which one did.

#include <cstdint>

namespace dwv::cmd {

enum class ReadBound {
  kNone,
  kEntries,        // more headers looked at than any real upload holds
  kSkippedBytes,   // too much decompressed only to skip to a member
  kFilters,        // compression filters nested too deep
  kProcessorTime,  // the read used up its processor time
  kWallTime,       // the read did not end in time (it used no processor)
  kRarChain,       // our own walk of the RAR headers found them not advancing
  kDecodedBytes,   // our own ARC reader read and unpacked too much for the wanted members
};

inline constexpr std::uint64_t kMaxEntries = 20000;
inline constexpr std::uint64_t kMaxSkippedBytes = 512ull * 1024 * 1024;
// Bytes read and unpacked by our own ARC reader for the wanted members of
// one archive: each candidate stops at the member cap, so only members
// that fail one after another, or unpack to nothing, come near it.
inline constexpr std::uint64_t kMaxDecodedBytes = 64ull * 1024 * 1024;
inline constexpr int kMaxFilters = 2;  // e.g. a tar in gzip is one
inline constexpr int kReadCpuSeconds = 4;
inline constexpr int kReadWallSeconds = 12;

// The words for the screen and the run log: "more than 20000 entries".
const char* ReadBoundText(ReadBound bound);

}  // namespace dwv::cmd
