#include "formats/arc_decode.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "formats/crc16.h"

namespace dwv::cmd {

namespace {

// Why a stage stopped taking or giving bytes.
enum class Stop { kNone, kEnd, kTruncated, kOverflow, kSink, kBudget, kDamaged };

// The member's packed bytes, read from the source a block at a time.
class PackedInput {
 public:
  PackedInput(const ArcSource& source, const ArcMember& member, std::uint64_t& budget)
      : source_(source), at_(member.dataOffset), left_(member.packedSize), budget_(budget) {}

  // The next byte, or -1 at the end of the packed bytes (or a failure,
  // told by `stop`).
  int Next() {
    if (next_ == filled_ && !Fill()) return -1;
    return buffer_[next_++];
  }

  // Up to `size` bytes into `out`; how many came.
  std::size_t Take(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      if (next_ == filled_ && !Fill()) break;
      const std::size_t count = std::min(size - got, filled_ - next_);
      std::copy_n(buffer_.data() + next_, count, out + got);
      next_ += count;
      got += count;
    }
    return got;
  }

  Stop stop = Stop::kNone;

 private:
  bool Fill() {
    if (left_ == 0) {
      if (stop == Stop::kNone) stop = Stop::kEnd;
      return false;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    if (budget_ < want) {
      stop = Stop::kBudget;
      return false;
    }
    const std::size_t got = at_ < source_.size ? source_.read(at_, buffer_.data(), want) : 0;
    budget_ -= got;
    if (got == 0) {
      stop = Stop::kTruncated;
      return false;
    }
    at_ += got;
    left_ -= got;
    next_ = 0;
    filled_ = got;
    return true;
  }

  const ArcSource& source_;
  std::uint64_t at_;
  std::uint64_t left_;
  std::uint64_t& budget_;
  std::array<unsigned char, 16 * 1024> buffer_;  // not cleared: only what was filled is read
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

// The unpacked bytes: counted against the header's size, their CRC-16
// taken, handed to the sink a block at a time.
class UnpackedOutput {
 public:
  UnpackedOutput(const ArcSink& sink, std::uint32_t size, std::uint64_t& budget)
      : sink_(sink), size_(size), budget_(budget) {}

  // False once no more bytes are taken (see `stop`).
  bool Put(unsigned char c) {
    if (stop != Stop::kNone) return false;
    if (made_ == size_) {
      stop = Stop::kOverflow;
      return false;
    }
    buffer_[filled_++] = c;
    ++made_;
    return filled_ < buffer_.size() || Flush();
  }

  bool Flush() {
    if (filled_ == 0) return stop == Stop::kNone;
    if (budget_ < filled_) {
      stop = Stop::kBudget;
      return false;
    }
    budget_ -= filled_;
    crc = Crc16Update(crc, buffer_.data(), filled_);
    const bool more = sink_(buffer_.data(), filled_);
    filled_ = 0;
    if (!more && stop == Stop::kNone) stop = Stop::kSink;
    return more;
  }

  std::uint64_t Made() const { return made_; }

  Stop stop = Stop::kNone;
  std::uint16_t crc = 0;

 private:
  const ArcSink& sink_;
  std::uint32_t size_;
  std::uint64_t& budget_;
  std::array<unsigned char, 16 * 1024> buffer_;  // not cleared: only what was filled is read
  std::size_t filled_ = 0;
  std::uint64_t made_ = 0;
};

// Where a decoder puts its bytes: the output itself, or the run-length
// stage in front of it.
class ByteStage {
 public:
  virtual ~ByteStage() = default;
  virtual bool Put(unsigned char c) = 0;
};

class DirectStage final : public ByteStage {
 public:
  explicit DirectStage(UnpackedOutput& out) : out_(out) {}
  bool Put(unsigned char c) override { return out_.Put(c); }

 private:
  UnpackedOutput& out_;
};

// Runs: a byte, 90h and the count of the run (the byte itself counted);
// 90h 00h stands for 90h alone, which starts no run.
class RunStage final : public ByteStage {
 public:
  explicit RunStage(UnpackedOutput& out) : out_(out) {}
  bool Put(unsigned char c) override {
    constexpr unsigned char kRunMark = 0x90;
    if (!counting_) {
      if (c == kRunMark) {
        counting_ = true;
        return true;
      }
      last_ = c;
      return out_.Put(c);
    }
    counting_ = false;
    if (c == 0) return out_.Put(kRunMark);
    for (unsigned i = 1; i < c; ++i) {
      if (!out_.Put(last_)) return false;
    }
    return true;
  }

 private:
  UnpackedOutput& out_;
  bool counting_ = false;
  unsigned char last_ = 0;
};

void Stored(PackedInput& in, ByteStage& stage) {
  for (int c = in.Next(); c >= 0; c = in.Next()) {
    if (!stage.Put(static_cast<unsigned char>(c))) return;
  }
}

// Squeezed: the node count (16 bits), each node's two children (16 bits,
// signed: a node index, or -(symbol + 1) for a leaf), then the codes, bit
// by bit from the low bit of each byte; symbol 256 ends the stream.
Stop Unsqueeze(PackedInput& in, ByteStage& stage) {
  constexpr int kEndSymbol = 256;
  constexpr int kMaxNodes = 256;
  auto read16 = [&in](int& value) {
    const int low = in.Next();
    const int high = in.Next();
    if (low < 0 || high < 0) return false;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return true;
  };
  int count = 0;
  if (!read16(count) || count < 0 || count > kMaxNodes) return Stop::kDamaged;
  std::vector<std::array<int, 2>> nodes(static_cast<std::size_t>(std::max(count, 1)));
  if (count == 0) nodes[0] = {-(kEndSymbol + 1), -(kEndSymbol + 1)};
  for (int n = 0; n < count; ++n) {
    for (int& child : nodes[static_cast<std::size_t>(n)]) {
      if (!read16(child) || child >= count || child < -(kEndSymbol + 1)) return Stop::kDamaged;
    }
  }
  int node = 0;
  while (true) {
    const int byte = in.Next();
    if (byte < 0) return Stop::kNone;  // no end symbol: the sizes and the CRC tell
    for (int bit = 0; bit < 8; ++bit) {
      const int child = nodes[static_cast<std::size_t>(node)][(byte >> bit) & 1];
      if (child >= 0) {
        node = child;
        continue;
      }
      const int symbol = -(child + 1);
      if (symbol == kEndSymbol) return Stop::kNone;
      if (!stage.Put(static_cast<unsigned char>(symbol))) return Stop::kNone;
      node = 0;
    }
  }
}

// Crunched the first way (methods 5 to 7): fixed 12-bit codes, two to
// three bytes, high bits first. The string table holds 4096 entries; each
// new entry (the first 256 too) goes where a hash of its prefix code and
// last byte points, or, where that is taken, at the end of that slot's
// collision chain, the first free slot from 101 past it.
class HashedLzw {
 public:
  HashedLzw(PackedInput& in, ByteStage& stage, bool newHash) : in_(in), stage_(stage), newHash_(newHash) {}

  Stop Run() {
    for (unsigned c = 0; c < 256; ++c) Add(kNoPrefix, static_cast<unsigned char>(c));
    int free = kTableSize - 256;
    int oldCode = NextCode();
    if (oldCode < 0) return Stop::kNone;
    unsigned char first = table_[static_cast<std::size_t>(oldCode)].last;
    if (!stage_.Put(first)) return Stop::kNone;
    std::vector<unsigned char> stack;
    stack.reserve(kTableSize);
    while (true) {
      const int newCode = NextCode();
      if (newCode < 0) return Stop::kNone;
      unsigned code = static_cast<unsigned>(newCode);
      stack.clear();
      if (!table_[code].used) {  // the entry this very code makes
        code = static_cast<unsigned>(oldCode);
        stack.push_back(first);
      }
      while (table_[code].prefix != kNoPrefix) {
        // A valid stream's chains are shorter than the table; a longer one
        // loops.
        if (stack.size() >= kTableSize) return Stop::kDamaged;
        stack.push_back(table_[code].last);
        code = table_[code].prefix;
      }
      first = table_[code].last;
      stack.push_back(first);
      for (auto c = stack.rbegin(); c != stack.rend(); ++c) {
        if (!stage_.Put(*c)) return Stop::kNone;
      }
      if (free > 0) {
        Add(static_cast<unsigned>(oldCode), first);
        --free;
      }
      oldCode = newCode;
    }
  }

 private:
  static constexpr unsigned kTableSize = 4096;
  static constexpr unsigned kNoPrefix = 0xFFFF;

  struct Entry {
    bool used = false;
    unsigned short next = 0;  // the next slot of a collision chain (0: none)
    unsigned prefix = 0;
    unsigned char last = 0;
  };

  unsigned Hash(unsigned prefix, unsigned char last) const {
    const std::uint32_t sum = (prefix + last) & 0xFFFF;
    if (newHash_) return (sum * 15073u) & 0x0FFF;
    const std::uint32_t mid = (sum | 0x0800) & 0xFFFF;
    return ((mid * mid) >> 6) & 0x0FFF;
  }

  void Add(unsigned prefix, unsigned char last) {
    unsigned slot = Hash(prefix, last);
    if (table_[slot].used) {
      while (table_[slot].next != 0) slot = table_[slot].next;
      unsigned free = (slot + 101) & 0x0FFF;
      // Never more entries than slots are added, so a free one is found.
      for (unsigned tried = 0; table_[free].used; ++tried) {
        if (tried == kTableSize) return;
        free = (free + 1) & 0x0FFF;
      }
      table_[slot].next = static_cast<unsigned short>(free);
      slot = free;
    }
    table_[slot] = Entry{true, 0, prefix, last};
  }

  int NextCode() {
    if (!odd_) {
      const int a = in_.Next();
      const int b = a < 0 ? -1 : in_.Next();
      if (b < 0) return -1;
      held_ = b & 0x0F;
      odd_ = true;
      return (a << 4) | (b >> 4);
    }
    const int c = in_.Next();
    if (c < 0) return -1;
    odd_ = false;
    return (held_ << 8) | c;
  }

  PackedInput& in_;
  ByteStage& stage_;
  bool newHash_;
  std::array<Entry, kTableSize> table_{};
  bool odd_ = false;
  int held_ = 0;
};

// Crunched the later way (8) and squashed (9): LZW codes from 9 bits up to
// `maxBits`, low bits first, read in groups of as many bytes as the code
// has bits; a group ends early when the code grows or the table is reset
// (code 256), and the rest of it is skipped.
class GrowingLzw {
 public:
  GrowingLzw(PackedInput& in, ByteStage& stage, int maxBits)
      : in_(in), stage_(stage), maxBits_(maxBits), maxMaxCode_(1 << maxBits) {}

  Stop Run() {
    prefix_.assign(static_cast<std::size_t>(maxMaxCode_), 0);
    suffix_.assign(static_cast<std::size_t>(maxMaxCode_), 0);
    for (int c = 0; c < 256; ++c) suffix_[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
    int oldCode = NextCode();
    if (oldCode < 0) return Stop::kNone;
    if (oldCode >= 256) return Stop::kDamaged;
    unsigned char first = static_cast<unsigned char>(oldCode);
    if (!stage_.Put(first)) return Stop::kNone;
    std::vector<unsigned char> stack;
    stack.reserve(static_cast<std::size_t>(maxMaxCode_));
    while (true) {
      int code = NextCode();
      if (code < 0) return Stop::kNone;
      if (code == kClear) {
        clear_ = true;
        free_ = kClear;
        code = NextCode();
        if (code < 0) return Stop::kNone;
      }
      const int inCode = code;
      stack.clear();
      if (code >= free_) {
        if (code > free_) return Stop::kDamaged;
        stack.push_back(first);
        code = oldCode;
      }
      while (code >= 256) {
        if (stack.size() >= static_cast<std::size_t>(maxMaxCode_)) return Stop::kDamaged;
        stack.push_back(suffix_[static_cast<std::size_t>(code)]);
        code = prefix_[static_cast<std::size_t>(code)];
      }
      first = static_cast<unsigned char>(code);
      stack.push_back(first);
      for (auto c = stack.rbegin(); c != stack.rend(); ++c) {
        if (!stage_.Put(*c)) return Stop::kNone;
      }
      if (free_ < maxMaxCode_) {
        prefix_[static_cast<std::size_t>(free_)] = static_cast<unsigned short>(oldCode);
        suffix_[static_cast<std::size_t>(free_)] = first;
        ++free_;
      }
      oldCode = inCode;
    }
  }

 private:
  static constexpr int kClear = 256;
  static constexpr int kFirstBits = 9;

  int NextCode() {
    if (clear_ || offset_ >= bits_ || free_ > maxCode_) {
      if (free_ > maxCode_) {
        ++width_;
        maxCode_ = width_ == maxBits_ ? maxMaxCode_ : (1 << width_) - 1;
      }
      if (clear_) {
        width_ = kFirstBits;
        maxCode_ = (1 << width_) - 1;
        clear_ = false;
      }
      const std::size_t got = in_.Take(group_.data(), static_cast<std::size_t>(width_));
      if (got == 0) return -1;
      offset_ = 0;
      bits_ = static_cast<int>(got) * 8 - (width_ - 1);
      if (bits_ <= 0) return -1;
    }
    int code = 0;
    for (int i = 0; i < width_; ++i) {
      const int at = offset_ + i;
      code |= ((group_[static_cast<std::size_t>(at >> 3)] >> (at & 7)) & 1) << i;
    }
    offset_ += width_;
    return code;
  }

  PackedInput& in_;
  ByteStage& stage_;
  int maxBits_;
  int maxMaxCode_;
  std::vector<unsigned short> prefix_;
  std::vector<unsigned char> suffix_;
  std::array<unsigned char, 16> group_{};
  int width_ = kFirstBits;
  int maxCode_ = (1 << kFirstBits) - 1;
  int free_ = kClear + 1;
  int offset_ = 0;
  int bits_ = 0;
  bool clear_ = false;
};

}  // namespace

bool ArcMethodDecoded(std::uint8_t method) { return method >= 1 && method <= 9; }

ArcDecode DecodeArcMember(const ArcSource& source, const ArcMember& member, const ArcSink& sink,
                          std::uint64_t& budget) {
  if (!ArcMethodDecoded(member.method)) return ArcDecode::kUnknownMethod;
  PackedInput in(source, member, budget);
  UnpackedOutput out(sink, member.originalSize, budget);
  DirectStage direct(out);
  RunStage runs(out);
  Stop stop = Stop::kNone;
  switch (member.method) {
    case 1:
    case 2:
      Stored(in, direct);
      break;
    case 3:
      Stored(in, runs);
      break;
    case 4:
      stop = Unsqueeze(in, runs);
      break;
    case 5:
      stop = HashedLzw(in, direct, false).Run();
      break;
    case 6:
      stop = HashedLzw(in, runs, false).Run();
      break;
    case 7:
      stop = HashedLzw(in, runs, true).Run();
      break;
    case 8: {
      // The code width the stream was made with: 12, the only one ARC wrote.
      const int maxBits = in.Next();
      if (maxBits < 0) break;
      if (maxBits != 12) {
        stop = Stop::kDamaged;
        break;
      }
      stop = GrowingLzw(in, runs, 12).Run();
      break;
    }
    case 9:
      stop = GrowingLzw(in, direct, 13).Run();
      break;
    default:
      return ArcDecode::kUnknownMethod;
  }
  if (out.stop == Stop::kNone) out.Flush();
  if (out.stop == Stop::kSink) return ArcDecode::kStopped;
  if (out.stop == Stop::kBudget || in.stop == Stop::kBudget) return ArcDecode::kOverBudget;
  if (in.stop == Stop::kTruncated) return ArcDecode::kTruncated;
  if (stop == Stop::kDamaged || out.stop == Stop::kOverflow || out.Made() != member.originalSize) {
    return ArcDecode::kDamaged;
  }
  return out.crc == member.crc ? ArcDecode::kOk : ArcDecode::kBadCrc;
}

const char* ArcDecodeText(ArcDecode result) {
  switch (result) {
    case ArcDecode::kOk:
    case ArcDecode::kStopped:
      return "";
    case ArcDecode::kUnknownMethod:
      return "packing method not known";
    case ArcDecode::kDamaged:
      return "damaged data";
    case ArcDecode::kBadCrc:
      return "CRC error";
    case ArcDecode::kTruncated:
      return "archive cut short";
    case ArcDecode::kOverBudget:
      return "too much work to decode";
  }
  return "";
}

}  // namespace dwv::cmd
