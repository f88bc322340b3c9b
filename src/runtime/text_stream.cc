/*
 * Collects written text in a stream's buffer and passes it on through operations stored in the
 * stream itself. Opening calls the open operation, which for the two standard streams installs the
 * other three. A write reports no result to its caller: a failure stays in pendingError.
 * OpenStandardStreams has to come first, since both streams start out closed and a write would
 * only record 103.
 */
#include "runtime/text_stream.h"

#include "dos/dos_file.h"

namespace dwv {

namespace {

TextStream gInput;
TextStream gOutput;

// The position returns to 0 even after a failed write, so Append has room again.
std::uint16_t HandleWrite(TextStream& s) {
  std::uint32_t written = 0;
  const std::uint16_t result = DosWrite(kStdOutHandle, s.buffer.data(), s.bufferPos, written);
  s.bufferPos = 0;
  return result;
}

std::uint16_t HandleNothing(TextStream&) { return 0; }

std::uint16_t HandleOpen(TextStream& s) {
  if (s.openForReading) {
    s.transferOp = HandleNothing;
    s.flushOp = HandleNothing;
  } else {
    s.transferOp = HandleWrite;
    s.flushOp = HandleNothing;
  }
  s.closeOp = HandleNothing;
  return 0;
}

// An error already recorded is kept; a later one does not replace it.
void Transfer(TextStream& s) {
  if (s.transferOp == nullptr) return;
  const std::uint16_t r = s.transferOp(s);
  if (r != 0 && s.pendingError == 0) s.pendingError = r;
}

// The position is tested after each character: 300 characters into an empty buffer are transferred
// at 128 and 256, and 44 wait.
void Append(TextStream& s, std::string_view text) {
  for (char c : text) {
    s.buffer[s.bufferPos++] = c;
    if (s.bufferPos >= s.bufferSize) Transfer(s);
  }
}

void EndStatement(TextStream& s) {
  if (s.pendingError != 0 || s.flushOp == nullptr) return;
  const std::uint16_t r = s.flushOp(s);
  if (r != 0) s.pendingError = r;
}

// A write statement on a stream that is not open for output records 103
// when it is closed and 105 when it is open for input.
bool ReadyForOutput(TextStream& s) {
  if (s.mode == StreamMode::kOutput) return true;
  if (s.pendingError == 0) s.pendingError = s.mode == StreamMode::kClosed ? 103 : 105;
  return false;
}

}  // namespace

TextStream& StdInput() { return gInput; }
TextStream& StdOutput() { return gOutput; }

void OpenStandardStreams() {
  for (TextStream* s : {&gInput, &gOutput}) {
    *s = TextStream{};
    // Must follow the reset, which clears it.
    s->openOp = HandleOpen;
  }
  StreamOpen(gInput, true);
  StreamOpen(gOutput, false);
}

std::uint16_t StreamOpen(TextStream& s, bool forReading) {
  s.openForReading = forReading;
  s.mode = forReading ? StreamMode::kInput : StreamMode::kOutput;
  s.bufferPos = 0;
  const std::uint16_t r = s.openOp != nullptr ? s.openOp(s) : 0;
  if (r != 0) s.mode = StreamMode::kClosed;
  return r;
}

void StreamWrite(TextStream& s, std::string_view text) {
  if (!ReadyForOutput(s)) return;
  Append(s, text);
  EndStatement(s);
}

void StreamWriteLine(TextStream& s, std::string_view text) {
  if (!ReadyForOutput(s)) return;
  Append(s, text);
  Append(s, "\r\n");
  EndStatement(s);
}

void StreamClose(TextStream& s) {
  if (s.mode == StreamMode::kClosed) return;
  // A partly filled buffer has to go out before the close operation runs.
  if (s.mode == StreamMode::kOutput && s.bufferPos > 0) Transfer(s);
  if (s.closeOp != nullptr) s.closeOp(s);
  s.mode = StreamMode::kClosed;
}

}  // namespace dwv
