#pragma once
// gzip streams for the tests of the stream check, written with zlib in
// pieces: each piece compressed at a level of its own (0: stored, its bytes
// as they are) and flushed in full after it, so that its codes refer to
// nothing before it and the place of its bytes in the stream is known.
// Damage put there touches that piece and nothing before it. And a search,
// in a fixed order, for the changed bit in a span of a stream that still
// decodes in full (only the trailer's CRC-32 can tell), or for one that
// stops the decoding.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dwv::testsupport {

struct GzipPiece {
  std::string data;
  int level = 9;
};

struct GzipStream {
  std::string bytes;
  // [begin, end) of each piece's compressed bytes in `bytes`.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// One gzip member (no name, time 0) of the pieces in order.
GzipStream MakeGzipPieces(const std::vector<GzipPiece>& pieces);

// What zlib makes of a gzip stream: everything it decoded, and whether it
// reached the end of the first member with its trailer's check holding
// (else zlib's message).
struct Inflated {
  std::string data;
  bool whole = false;
  std::string error;
};
Inflated InflateGzip(const std::string& bytes);

// A changed bit: the byte at `at` XORed with `mask`.
struct BitFlip {
  std::size_t at = 0;
  unsigned char mask = 0;
};
std::string Flipped(std::string bytes, const BitFlip& flip);

// The first bit in [begin, end) of the stream (byte by byte, low bit
// first) whose change leaves it decodable to the end with as many bytes
// as before, other bytes within [changedBegin, changedEnd) of the output
// and the same ones elsewhere: only the trailer's check fails.
std::optional<BitFlip> DecodableDamage(const std::string& bytes, std::size_t begin, std::size_t end,
                                       std::size_t changedBegin, std::size_t changedEnd);

// The first bit in [begin, end) whose change makes zlib stop with an error
// in the data (not the trailer's checks, not an early end of the input)
// after at least `decodedAtLeast` bytes of output, those the same as
// before.
std::optional<BitFlip> UndecodableDamage(const std::string& bytes, std::size_t begin, std::size_t end,
                                         std::size_t decodedAtLeast);

}  // namespace dwv::testsupport
