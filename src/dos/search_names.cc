#include "dos/search_names.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dos/host_name.h"

namespace dwv {

namespace {

// A record starts with one byte: the key's length in bits 0-3 (0 for a host
// name that is no candidate), kHostBytes when the host name's bytes follow
// the key (after a length byte), kCaseMask when a two-byte mask of the
// key's characters that the host spells in lower case follows it, and the
// kind in bits 6-7.
constexpr unsigned kKeyLengthMask = 0x0F;
constexpr unsigned kHostBytes = 0x10;
constexpr unsigned kCaseMask = 0x20;
constexpr unsigned kKindShift = 6;

constexpr std::uint32_t kChunkSize = 1u << 16;
constexpr std::uint32_t kChunkSlack = 16;

unsigned Header(const char* record) { return static_cast<unsigned char>(record[0]); }

const char* RecordAt(const SearchNames& names, std::uint32_t offset) {
  return names.chunks[offset >> 16].bytes.get() + (offset & 0xFFFF);
}

// Room for `size` more bytes at the end of the last chunk, a new chunk when
// they do not fit; the offset of that room.
std::uint32_t Reserve(SearchNames& names, std::size_t size) {
  if (names.chunks.empty() || names.chunks.back().used + size > kChunkSize) {
    SearchNameChunk chunk;
    chunk.bytes.reset(new char[kChunkSize + kChunkSlack]());
    names.chunks.push_back(std::move(chunk));
  }
  SearchNameChunk& last = names.chunks.back();
  const auto offset = static_cast<std::uint32_t>((names.chunks.size() - 1) << 16 | last.used);
  last.used += static_cast<std::uint32_t>(size);
  return offset;
}

char* WritableAt(SearchNames& names, std::uint32_t offset) {
  return names.chunks[offset >> 16].bytes.get() + (offset & 0xFFFF);
}

std::size_t RecordSize(const char* record) {
  const unsigned header = Header(record);
  const std::size_t keyLength = header & kKeyLengthMask;
  if (keyLength == 0 || (header & kHostBytes) != 0) {
    return 1 + keyLength + 1 + static_cast<unsigned char>(record[1 + keyLength]);
  }
  return 1 + keyLength + ((header & kCaseMask) != 0 ? 2 : 0);
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// SpellingRank of a candidate's host name: an ASCII name spelled from the
// key is the key's own UTF-8 spelling exactly when no letter is in lower
// case.
int RankOf(const char* record) {
  const unsigned header = Header(record);
  const std::size_t keyLength = header & kKeyLengthMask;
  if ((header & kHostBytes) == 0) return (header & kCaseMask) != 0 ? 2 : 0;
  const std::string_view key(record + 1, keyLength);
  return SpellingRank(key, std::string_view(record + 2 + keyLength, static_cast<unsigned char>(record[1 + keyLength])));
}

// A key of up to 12 bytes as two numbers that compare as its bytes do:
// bytes 0-7 and 8-11, big-endian, zeros after the key's end.
struct KeyWords {
  std::uint64_t high;
  std::uint32_t low;
};

// Reads 12 bytes from the key's start whatever its length: every chunk
// ends in kChunkSlack bytes that no record uses.
KeyWords WordsOf(const char* record) {
  const std::size_t length = Header(record) & kKeyLengthMask;
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  std::memcpy(&high, record + 1, sizeof high);
  std::memcpy(&low, record + 9, sizeof low);
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap32(low);
  }
  if (length < 8) high &= ~std::uint64_t{0} << (8 * (8 - length));
  if (length <= 8) {
    low = 0;
  } else if (length < 12) {
    low &= ~std::uint32_t{0} << (8 * (12 - length));
  }
  return {high, low};
}

std::string_view HostOf(const char* record, HostNameBuffer& buffer) {
  const unsigned header = Header(record);
  const std::size_t keyLength = header & kKeyLengthMask;
  if (keyLength == 0 || (header & kHostBytes) != 0) {
    const std::size_t length = static_cast<unsigned char>(record[1 + keyLength]);
    std::memcpy(buffer, record + 2 + keyLength, length);
    buffer[length] = '\0';
    return std::string_view(buffer, length);
  }
  std::memcpy(buffer, record + 1, keyLength);
  buffer[keyLength] = '\0';
  if ((header & kCaseMask) != 0) {
    const unsigned mask = static_cast<unsigned char>(record[1 + keyLength]) |
                          static_cast<unsigned>(static_cast<unsigned char>(record[2 + keyLength])) << 8;
    for (std::size_t i = 0; i < keyLength; ++i) {
      if ((mask >> i & 1) != 0) buffer[i] = static_cast<char>(buffer[i] + ('a' - 'A'));
    }
  }
  return std::string_view(buffer, keyLength);
}

// The full order of two candidates: key, then SpellingRank, then host name.
bool CandidateBefore(const SearchNames& names, std::uint32_t a, std::uint32_t b) {
  const char* left = RecordAt(names, a);
  const char* right = RecordAt(names, b);
  // Keys hold no zero byte, so keys filled with zeros to 12 bytes compare
  // as the keys do, shorter before longer.
  const KeyWords leftWords = WordsOf(left);
  const KeyWords rightWords = WordsOf(right);
  if (leftWords.high != rightWords.high) return leftWords.high < rightWords.high;
  if (leftWords.low != rightWords.low) return leftWords.low < rightWords.low;
  // One DOS name, several host names: the rarest case, worth the work.
  const int leftRank = RankOf(left);
  const int rightRank = RankOf(right);
  if (leftRank != rightRank) return leftRank < rightRank;
  HostNameBuffer leftBuffer;
  HostNameBuffer rightBuffer;
  return HostOf(left, leftBuffer) < HostOf(right, rightBuffer);
}

// Byte `depth` of a candidate's key, 0 past its end.
unsigned KeyByte(const SearchNames& names, std::uint32_t offset, std::size_t depth) {
  const char* record = RecordAt(names, offset);
  return depth < (Header(record) & kKeyLengthMask) ? static_cast<unsigned char>(record[1 + depth]) : 0u;
}

// Below this many the comparison sort is quicker than another pass.
constexpr std::size_t kRadixCutoff = 48;

// Sorts candidates whose keys agree in their first `depth` bytes: a radix
// sort in place, one byte a pass (each record is read about twice a pass,
// where a comparison sort reads two records for every comparison), down to
// small groups and to keys that are equal, which the full comparison sorts.
void SortByKeyFrom(const SearchNames& names, std::uint32_t* offsets, std::size_t count, std::size_t depth) {
  const auto before = [&names](std::uint32_t a, std::uint32_t b) { return CandidateBefore(names, a, b); };
  for (;;) {
    if (count <= kRadixCutoff || depth >= 12) {
      std::sort(offsets, offsets + count, before);
      return;
    }
    std::uint32_t sizes[256] = {};
    for (std::size_t i = 0; i < count; ++i) ++sizes[KeyByte(names, offsets[i], depth)];
    // One byte for all: the next byte decides.
    const unsigned firstByte = KeyByte(names, offsets[0], depth);
    if (sizes[firstByte] == count) {
      if (firstByte == 0) {
        std::sort(offsets, offsets + count, before);
        return;
      }
      ++depth;
      continue;
    }
    std::uint32_t starts[256];
    std::uint32_t next[256];
    std::uint32_t at = 0;
    for (unsigned b = 0; b < 256; ++b) {
      starts[b] = next[b] = at;
      at += sizes[b];
    }
    // Each misplaced offset is swapped straight into its byte's group.
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint32_t end = starts[b] + sizes[b];
      while (next[b] < end) {
        std::uint32_t moving = offsets[next[b]];
        unsigned movingByte = KeyByte(names, moving, depth);
        while (movingByte != b) {
          std::swap(moving, offsets[next[movingByte]++]);
          movingByte = KeyByte(names, moving, depth);
        }
        offsets[next[b]++] = moving;
      }
    }
    // Group 0 holds keys that end here: all equal.
    if (sizes[0] > 1) std::sort(offsets, offsets + sizes[0], before);
    for (unsigned b = 1; b < 256; ++b) {
      if (sizes[b] > 1) SortByKeyFrom(names, offsets + starts[b], sizes[b], depth + 1);
    }
    return;
  }
}

}  // namespace

std::uint32_t AddSearchCandidate(SearchNames& names, std::string_view key, std::string_view host,
                                 SearchKind kind) {
  // "ABC." is found and listed as DOS spells it: "ABC".
  key = WithoutEmptyExtension(key);
  unsigned header = static_cast<unsigned>(key.size()) | static_cast<unsigned>(kind) << kKindShift;
  unsigned mask = 0;
  const bool spelledFromKey = host.size() == key.size() && IsAscii(host);
  if (spelledFromKey) {
    for (std::size_t i = 0; i < host.size(); ++i) {
      if (host[i] != key[i]) mask |= 1u << i;
    }
    if (mask != 0) header |= kCaseMask;
  } else {
    header |= kHostBytes;
  }
  const std::size_t size = 1 + key.size() + (spelledFromKey ? (mask != 0 ? 2 : 0) : 1 + host.size());
  const std::uint32_t offset = Reserve(names, size);
  char* out = WritableAt(names, offset);
  *out++ = static_cast<char>(header);
  std::memcpy(out, key.data(), key.size());
  out += key.size();
  if (!spelledFromKey) {
    *out++ = static_cast<char>(host.size());
    std::memcpy(out, host.data(), host.size());
  } else if (mask != 0) {
    out[0] = static_cast<char>(mask & 0xFF);
    out[1] = static_cast<char>(mask >> 8);
  }
  ++names.candidates;
  return offset;
}

std::uint32_t AddSearchHostName(SearchNames& names, std::string_view host) {
  const std::uint32_t offset = Reserve(names, 2 + host.size());
  char* out = WritableAt(names, offset);
  out[0] = 0;
  out[1] = static_cast<char>(host.size());
  std::memcpy(out + 2, host.data(), host.size());
  return offset;
}

bool IsSearchCandidate(const SearchNames& names, std::uint32_t offset) {
  return (Header(RecordAt(names, offset)) & kKeyLengthMask) != 0;
}

std::string_view SearchKeyAt(const SearchNames& names, std::uint32_t offset) {
  const char* record = RecordAt(names, offset);
  return std::string_view(record + 1, Header(record) & kKeyLengthMask);
}

SearchKind SearchKindAt(const SearchNames& names, std::uint32_t offset) {
  return static_cast<SearchKind>(Header(RecordAt(names, offset)) >> kKindShift);
}

std::string_view SearchHostNameAt(const SearchNames& names, std::uint32_t offset, HostNameBuffer& buffer) {
  return HostOf(RecordAt(names, offset), buffer);
}

void PrefetchSearchRecord(const SearchNames& names, std::uint32_t offset) {
  __builtin_prefetch(RecordAt(names, offset));
}

void ListSearchCandidates(const SearchNames& names, std::uint32_t* offsets) {
  for (std::size_t chunk = 0; chunk < names.chunks.size(); ++chunk) {
    const char* bytes = names.chunks[chunk].bytes.get();
    for (std::uint32_t at = 0; at < names.chunks[chunk].used;) {
      if ((Header(bytes + at) & kKeyLengthMask) != 0) *offsets++ = static_cast<std::uint32_t>(chunk << 16 | at);
      at += static_cast<std::uint32_t>(RecordSize(bytes + at));
    }
  }
}

void SortSearchCandidates(const SearchNames& names, std::uint32_t* offsets, std::size_t count) {
  SortByKeyFrom(names, offsets, count, 0);
}

bool SearchHostNameBefore(const SearchNames& names, std::uint32_t a, std::uint32_t b) {
  HostNameBuffer leftBuffer;
  HostNameBuffer rightBuffer;
  return SearchHostNameAt(names, a, leftBuffer) < SearchHostNameAt(names, b, rightBuffer);
}

void ClearSearchNames(SearchNames& names) {
  std::vector<SearchNameChunk>().swap(names.chunks);
  names.candidates = 0;
}

}  // namespace dwv
