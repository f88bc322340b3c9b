/*
 * Builds gzip streams in which the compressed bytes of each piece are known, and finds single-bit
 * flips that damage such a stream in a chosen way. The two damage searches inflate the intact
 * bytes once for comparison and then the whole stream again for each flip tried, up to eight times
 * per byte of the range, so short streams and ranges keep them quick.
 */
#include "support/gzip_pieces.h"

#include <zlib.h>

#include <vector>

namespace dwv::testsupport {

namespace {

// What InflateGzip says of a stream that ends before its trailer.
constexpr const char* kNoMoreData = "no more data";

}  // namespace

GzipStream MakeGzipPieces(const std::vector<GzipPiece>& pieces) {
  GzipStream stream;
  z_stream z{};
  const int first = pieces.empty() ? 9 : pieces.front().level;
  // 15 is the largest window (32 KiB); adding 16 selects the gzip header and trailer.
  if (deflateInit2(&z, first, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return stream;
  std::size_t total = 0;
  for (const GzipPiece& piece : pieces) total += piece.data.size();
  // The bound does not allow for a flush after each piece, hence the extra room: 3 pieces add 64 *
  // 4 = 256 bytes.
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(total)) + 64 * (pieces.size() + 1));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
    const GzipPiece& piece = pieces[i];
    // Everything before is flushed in full already: a new level starts
    // with this piece's first block.
    if (i > 0) ok = deflateParams(&z, piece.level, Z_DEFAULT_STRATEGY) == Z_OK;
    // Bytes written so far. The first span starts at 0 and so takes in the gzip header.
    const std::size_t begin = out.size() - z.avail_out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data.data()));
    z.avail_in = static_cast<uInt>(piece.data.size());
    // A full flush ends on a byte boundary and forgets the window, so spans are whole bytes and no
    // later piece refers back into this one.
    ok = ok && deflate(&z, Z_FULL_FLUSH) == Z_OK && z.avail_in == 0;
    stream.spans.emplace_back(begin, out.size() - z.avail_out);
  }
  // The closing block and the trailer come after the last span.
  ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
  if (ok) stream.bytes.assign(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
  deflateEnd(&z);
  if (!ok) stream = GzipStream{};
  return stream;
}

Inflated InflateGzip(const std::string& bytes) {
  Inflated result;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::vector<unsigned char> out(64 * 1024);
  while (true) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    // Appended before the result is looked at, so the data decoded ahead of an error is kept.
    result.data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    if (r == Z_STREAM_END) {
      result.whole = true;
      break;
    }
    if (r != Z_OK) {
      result.error = z.msg != nullptr ? z.msg : kNoMoreData;
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

std::string Flipped(std::string bytes, const BitFlip& flip) {
  // `flip.at` must lie inside the bytes; the same flip applied twice restores them.
  bytes[flip.at] = static_cast<char>(bytes[flip.at] ^ flip.mask);
  return bytes;
}

namespace {

// Tries every bit of [begin, end) in order until `fits` takes one.
template <typename Fits>
std::optional<BitFlip> FirstFlip(const std::string& bytes, std::size_t begin, std::size_t end, Fits fits) {
  for (std::size_t at = begin; at < end && at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const BitFlip flip{at, static_cast<unsigned char>(1u << bit)};
      if (fits(InflateGzip(Flipped(bytes, flip)))) return flip;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<BitFlip> DecodableDamage(const std::string& bytes, std::size_t begin, std::size_t end,
                                       std::size_t changedBegin, std::size_t changedEnd) {
  const std::string original = InflateGzip(bytes).data;
  return FirstFlip(bytes, begin, end, [&](const Inflated& got) {
    // zlib compares the checksum only after decoding all blocks, so this message means that the
    // damage decoded cleanly into other bytes.
    if (got.whole || got.data.size() != original.size() || got.error != "incorrect data check") return false;
    // With 300 bytes and the range [100, 200), bytes 0-99 and 200-299 must match and at least one
    // between must differ.
    return got.data.compare(0, changedBegin, original, 0, changedBegin) == 0 &&
           got.data.compare(changedEnd, std::string::npos, original, changedEnd, std::string::npos) == 0 &&
           got.data.compare(changedBegin, changedEnd - changedBegin, original, changedBegin,
                            changedEnd - changedBegin) != 0;
  });
}

std::optional<BitFlip> UndecodableDamage(const std::string& bytes, std::size_t begin, std::size_t end,
                                         std::size_t decodedAtLeast) {
  const std::string original = InflateGzip(bytes).data;
  return FirstFlip(bytes, begin, end, [&](const Inflated& got) {
    // The excluded messages belong to the trailer checks and to input that ran out; what remains
    // is an error met while decoding.
    const bool decodeError = !got.whole && got.error != "incorrect data check" &&
                             got.error != "incorrect length check" && got.error != kNoMoreData;
    return decodeError &&
           got.data.size() >= decodedAtLeast && got.data.compare(0, decodedAtLeast, original, 0, decodedAtLeast) == 0;
  });
}

}  // namespace dwv::testsupport
