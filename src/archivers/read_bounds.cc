/*
 * Turns the bound that ended a read into fixed words; the figures are written out here, so a
 * changed limit needs its text changed as well.
 */
#include "archivers/read_bounds.h"

namespace dwv::cmd {

const char* ReadBoundText(ReadBound bound) {
  switch (bound) {
    case ReadBound::kNone:
      return "";
    case ReadBound::kEntries:
      return "more than 20000 entries";
    case ReadBound::kSkippedBytes:
      return "more than 512 MiB decompressed to skip to a member";
    case ReadBound::kFilters:
      return "more than 2 compression filters nested";
    case ReadBound::kProcessorTime:
      return "more than 4 s of processor time";
    case ReadBound::kWallTime:
      return "no end after 12 s";
    case ReadBound::kRarChain:
      return "RAR header chain does not advance";
    case ReadBound::kDecodedBytes:
      return "more than 64 MiB decoded for the members asked for";
  }
  // Reached only by a value outside the enumerators, which reads like kNone.
  return "";
}

}  // namespace dwv::cmd
