#pragma once
// The names a directory search holds between its first and its last
// delivery, packed: one record per host name in chunks of 64 KiB that are
// allocated as needed and never moved or copied, each record found by a
// 32-bit offset (chunk number in the high 16 bits, byte in the low 16).
//
// A candidate record holds the DOS name folded to upper case (the order of
// the listing) and what it takes to spell the host name again: nothing more
// for a host name that is exactly that upper-case spelling, a case mask for
// any other ASCII name, the host name's own bytes for every other name. An
// ASCII name in lower case thus costs 15 bytes, one in upper case 13.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dwv {

// The kind of directory entry a candidate was read as: a regular file, a
// link, unknown (or a fifo, socket or device: looked at when delivered) or a
// directory.
enum class SearchKind : std::uint8_t { kFile = 0, kLink = 1, kLookAt = 2, kDirectory = 3 };

struct SearchNameChunk {
  std::unique_ptr<char[]> bytes;
  std::uint32_t used = 0;
};

struct SearchNames {
  std::vector<SearchNameChunk> chunks;
  std::uint32_t candidates = 0;
};

// The longest host name a record holds (NAME_MAX) and the buffer that
// spells one out.
inline constexpr std::size_t kSearchHostNameMax = 255;
using HostNameBuffer = char[kSearchHostNameMax + 1];

// Adds a candidate: `key` is its DOS name folded with DosUpperName (1 to 12
// characters; the dot of an empty extension is dropped, so "ABC." is kept
// as "ABC"), `host` its host name. Returns the record's offset.
std::uint32_t AddSearchCandidate(SearchNames& names, std::string_view key, std::string_view host,
                                 SearchKind kind);
// Adds a host name that takes no part in the search (kept only to be named).
std::uint32_t AddSearchHostName(SearchNames& names, std::string_view host);

bool IsSearchCandidate(const SearchNames& names, std::uint32_t offset);
std::string_view SearchKeyAt(const SearchNames& names, std::uint32_t offset);
SearchKind SearchKindAt(const SearchNames& names, std::uint32_t offset);
// The host name of a record, spelled into `buffer` and ended there with a
// zero byte.
std::string_view SearchHostNameAt(const SearchNames& names, std::uint32_t offset, HostNameBuffer& buffer);

// Asks the processor to fetch a record into its cache ahead of its use.
void PrefetchSearchRecord(const SearchNames& names, std::uint32_t offset);

// The offsets of every candidate, in the order they were added, into
// `offsets` (room for names.candidates).
void ListSearchCandidates(const SearchNames& names, std::uint32_t* offsets);
// Sorts candidate offsets by key, then by how exactly the host name spells
// the key (SpellingRank), then by host name in byte order. Allocates nothing.
void SortSearchCandidates(const SearchNames& names, std::uint32_t* offsets, std::size_t count);
// Whether the host name of record `a` comes before that of `b` in byte
// order. Allocates nothing.
bool SearchHostNameBefore(const SearchNames& names, std::uint32_t a, std::uint32_t b);

void ClearSearchNames(SearchNames& names);

}  // namespace dwv
