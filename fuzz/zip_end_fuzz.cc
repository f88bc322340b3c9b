// Fuzzes the search for a ZIP file's end record. Any bytes give a status
// without a crash or a hang, and the status agrees with a plain count of
// the end records whose comment reaches exactly the end: none is kNoRecord,
// two or more kAmbiguous. A record found is that one record, its comment the
// bytes after it, its central directory (46 bytes a header at least) before
// it; writing the same comment back gives the file byte for byte, and
// writing a longer one gives an archive whose end is found with it (or,
// when an older record now reaches the end too, an ambiguous one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/zip_end.h"
#include "fuzz_file.h"

namespace {

using dwv::cmd::ZipEnd;
using dwv::cmd::ZipEndStatus;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The end records in the last 65,535 + 22 bytes whose comment length field
// reaches exactly the end of `bytes`; the offset of the last one seen.
int CountEndRecords(std::string_view bytes, std::size_t& offset) {
  int count = 0;
  if (bytes.size() < 22) return 0;
  constexpr std::size_t kReach = dwv::cmd::kZipCommentMax + 22;
  const std::size_t first = bytes.size() > kReach ? bytes.size() - kReach : 0;
  for (std::size_t at = first; at + 22 <= bytes.size(); ++at) {
    if (bytes.substr(at, 4) != "PK\x05\x06") continue;
    const std::size_t length =
        static_cast<unsigned char>(bytes[at + 20]) | static_cast<unsigned char>(bytes[at + 21]) << 8;
    if (at + 22 + length != bytes.size()) continue;
    ++count;
    offset = at;
  }
  return count;
}

// Checks the status FindZipEnd gives for `bytes` (open on `fd`) against the
// plain count; true when it found the end.
bool CheckedEnd(int fd, std::string_view bytes, ZipEnd& end) {
  const ZipEndStatus status = dwv::cmd::FindZipEnd(fd, bytes.size(), end);
  std::size_t candidate = 0;
  const int count = CountEndRecords(bytes, candidate);
  Check(status != ZipEndStatus::kReadError);
  Check((status == ZipEndStatus::kNoRecord) == (count == 0));
  Check((status == ZipEndStatus::kAmbiguous) == (count > 1));
  if (status != ZipEndStatus::kFound) return false;
  Check(end.recordOffset == candidate);
  Check(end.comment == bytes.substr(candidate + 22));
  Check(end.comment.size() <= dwv::cmd::kZipCommentMax);
  Check(end.entries <= end.recordOffset / 46);
  Check(end.zip64 == (end.recordOffset >= 20 && bytes.substr(end.recordOffset - 20, 4) == "PK\x06\x07"));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int fd = FuzzFileWith(data, size);
  ZipEnd end;
  if (!CheckedEnd(fd, bytes, end)) return 0;

  const int same = FuzzFileWith(nullptr, 0, 1);
  Check(dwv::cmd::WriteZipWithComment(fd, end, end.comment, same));
  Check(FuzzFileBytes(same) == bytes);

  const std::string longer = end.comment + "!";
  if (!dwv::cmd::ZipCommentStorable(longer)) return 0;
  const int changed = FuzzFileWith(nullptr, 0, 1);
  Check(dwv::cmd::WriteZipWithComment(fd, end, longer, changed));
  const std::string written = FuzzFileBytes(changed);
  Check(written.size() == size + 1);
  ZipEnd again;
  if (CheckedEnd(changed, written, again)) {
    Check(again.recordOffset == end.recordOffset && again.entries == end.entries && again.zip64 == end.zip64);
    Check(again.comment == longer);
  } else {
    std::size_t candidate = 0;
    Check(CountEndRecords(written, candidate) > 1);
  }
  return 0;
}
