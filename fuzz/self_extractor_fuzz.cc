// Fuzzes the self-extractor test: any bytes get a kind without a crash or a
// hang, as they are and (for some lengths) behind a program stub that puts
// them across the 64 KiB search limit. An ARJ main header found is the first
// signature in the search range whose whole header lies in the bytes, has
// file type 2 and the CRC-32 it states, and a shorter search range finds
// it or none; the kind agrees with the searches, and reading the kind from
// a file gives the same as from its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/crc32.h"
#include "formats/little_endian.h"
#include "formats/self_extractor.h"
#include "fuzz_file.h"

namespace {

using dwv::SelfExtractorKind;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Checks one main header offset `found` that the search from `from` up to
// `searchEnd` gave in `bytes`.
void CheckArjFound(std::string_view bytes, std::size_t from, std::size_t searchEnd, long found) {
  if (found < 0) {
    Check(found == -1);
    return;
  }
  const auto at = static_cast<std::size_t>(found);
  Check(at >= from && at < searchEnd && at + 4 <= bytes.size());
  Check(bytes.substr(at, 2) == "\x60\xEA");
  const auto basicSize = static_cast<std::size_t>(dwv::LittleEndian(bytes, at + 2, 2));
  Check(basicSize >= dwv::kArjBasicHeaderMin && basicSize <= dwv::kArjBasicHeaderMax);
  Check(at + 4 + basicSize + 4 <= bytes.size());
  Check(bytes[at + 4 + 6] == 2);
  Check(dwv::Crc32Update(0, bytes.data() + at + 4, basicSize) == dwv::LittleEndian(bytes, at + 4 + basicSize, 4));
  // The first one: none before it, and a search that starts past it finds
  // a later one or none.
  Check(dwv::FindArjMainHeaderIn(bytes, from, at) == -1);
  Check(dwv::FindArjMainHeaderIn(bytes, at, searchEnd) == found);
  const long next = dwv::FindArjMainHeaderIn(bytes, at + 1, searchEnd);
  Check(next == -1 || next > found);
}

// Checks what the test gives for `bytes`; `fromFile` also reads the kind
// from a file that holds them.
void CheckBytes(const std::string& bytes, bool fromFile) {
  const std::string_view all(bytes);
  const std::string_view head = all.substr(0, dwv::kSelfExtractorHeadBytes);
  const std::string_view tail = all.substr(all.size() - std::min(all.size(), dwv::kSelfExtractorTailBytes));
  const SelfExtractorKind kind = dwv::SelfExtractorKindOf(head, tail, bytes.size());

  const long arj = dwv::FindArjMainHeader(head);
  CheckArjFound(head, 0, dwv::kSelfExtractorHeadSearch, arj);
  // A search over the whole of the bytes finds the same header first.
  if (arj >= 0) Check(dwv::FindArjMainHeaderIn(all, 0, dwv::kSelfExtractorHeadSearch) == arj);

  switch (kind) {
    case SelfExtractorKind::kZip: Check(tail.find("PK\x05\x06") != std::string_view::npos); break;
    case SelfExtractorKind::kArj: Check(arj >= 0); break;
    case SelfExtractorKind::kLzh:
      // A method id ("-lh5-") two bytes into a header inside the range.
      Check(arj < 0 && head.find("-l") < dwv::kSelfExtractorHeadSearch + 2);
      break;
    case SelfExtractorKind::kNone: Check(arj < 0); break;
  }
  if (fromFile) {
    Check(dwv::SelfExtractorKindOfFile(FuzzFileWith(bytes.data(), bytes.size())) ==
          (bytes.empty() ? SelfExtractorKind::kNone : kind));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckBytes(bytes, true);
  // A search that ends earlier finds the same first header when it starts
  // before that end, and none otherwise.
  const long first = dwv::FindArjMainHeaderIn(bytes, 0, bytes.size());
  const std::size_t searchEnd = size == 0 ? 0 : data[size - 1] % (size + 1);
  const long cut = dwv::FindArjMainHeaderIn(bytes, 0, searchEnd);
  Check(cut == (first >= 0 && static_cast<std::size_t>(first) < searchEnd ? first : -1));
  if (first >= 0) CheckArjFound(bytes, 0, bytes.size(), first);
  // Behind a stub that ends up to 1 KiB before the search limit, so that a
  // header in the input can start on either side of it. Only for one input
  // length in eight: the tests then read 64 KiB more, and the fuzzer would
  // run a fraction as many inputs.
  if (size % 8 != 0) return 0;
  std::string stub = "MZ";
  stub.resize(dwv::kSelfExtractorHeadSearch - 1024 + size % 1024, '\x90');
  CheckBytes(stub + bytes, false);
  return 0;
}
