#pragma once
// The runtime's text-stream record, as a device binds to it: a 128-character
// buffer and four operations. A write statement fills the buffer, hands it to
// the transfer operation whenever it is full and ends with the flush
// operation, so every statement has reached its device when it returns.

#include <array>
#include <cstdint>
#include <string_view>

namespace dwv {

struct TextStream;
using StreamOperation = std::uint16_t (*)(TextStream&);

enum class StreamMode : std::uint8_t { kClosed, kInput, kOutput };

inline constexpr std::uint16_t kStreamBufferSize = 128;

struct TextStream {
  StreamMode mode = StreamMode::kClosed;
  bool openForReading = false;  // how the last open asked for it
  std::array<char, kStreamBufferSize> buffer{};
  std::uint16_t bufferSize = kStreamBufferSize;
  std::uint16_t bufferPos = 0;
  StreamOperation openOp = nullptr;
  StreamOperation transferOp = nullptr;
  StreamOperation flushOp = nullptr;
  StreamOperation closeOp = nullptr;
  std::uint16_t pendingError = 0;
};

// The process's standard input and output streams.
TextStream& StdInput();
TextStream& StdOutput();

// Binds both standard streams to the DOS standard handles 0 and 1 and opens
// them; the runtime does this before anything else runs.
void OpenStandardStreams();

// Opens for reading or writing: sets the mode, empties the buffer and calls
// the open operation; a non-zero result leaves the stream closed.
std::uint16_t StreamOpen(TextStream& stream, bool forReading);
// One write statement, with or without a line end (CR LF).
void StreamWrite(TextStream& stream, std::string_view text);
void StreamWriteLine(TextStream& stream, std::string_view text);
// Transfers what still waits, calls the close operation, marks it closed.
void StreamClose(TextStream& stream);

}  // namespace dwv
