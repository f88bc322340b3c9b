#include "runtime/text_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/dos_error.h"

namespace dwv {

namespace {

constexpr std::uint32_t kEndMarkWindow = 128;

void CloseIfOpen(TextFile& file) {
  if (file.isOpen) TextClose(file);
}

void OpenState(TextFile& file, DosHandle handle, bool forOutput, bool ownsHandle) {
  file.handle = handle;
  file.isOpen = true;
  file.forOutput = forOutput;
  file.ownsHandle = ownsHandle;
  file.atEnd = false;
  file.readError = 0;
  file.bufferCount = 0;
  file.bufferPos = 0;
  file.flushedBytes = 0;
  file.recordEnd = 0;
  file.durableRecordEnd = 0;
  file.startLength = 0;
  file.lineEndFirst = nullptr;
}

void NoteDurableRecords(TextFile& file) {
  if (file.recordEnd <= file.flushedBytes) file.durableRecordEnd = file.recordEnd;
}

// Writes out the first `count` waiting bytes; keeps those not written.
std::uint16_t FlushSome(TextFile& file, std::uint32_t count) {
  if (count == 0) return kDosOk;
  std::uint32_t written = 0;
  const std::uint16_t result = DosWrite(file.handle, file.buffer.data(), count, written);
  file.flushedBytes += written;
  if (written < file.bufferCount) {
    std::memmove(file.buffer.data(), file.buffer.data() + written, file.bufferCount - written);
  }
  file.bufferCount -= written;
  NoteDurableRecords(file);
  return result;
}

std::uint16_t Flush(TextFile& file) { return FlushSome(file, file.bufferCount); }

// A full buffer is written out up to the last complete record in it, so the
// file holds whole records whenever a write fails; a record longer than the
// buffer is written as it comes.
std::uint16_t FlushFullBuffer(TextFile& file) {
  if (file.recordEnd > file.flushedBytes)
    return FlushSome(file, static_cast<std::uint32_t>(file.recordEnd - file.flushedBytes));
  return Flush(file);
}

// Cuts the first character 26 of the last 128 bytes and everything after it;
// `length` is the file's length before and after.
std::uint16_t CutEndMark(DosHandle handle, std::uint64_t& length) {
  const std::uint32_t window = length < kEndMarkWindow ? static_cast<std::uint32_t>(length) : kEndMarkWindow;
  const std::uint64_t from = length - window;
  if (const std::uint16_t result = DosSeekTo(handle, from); result != kDosOk) return result;
  std::array<char, kEndMarkWindow> tail{};
  std::uint32_t have = 0;
  while (have < window) {
    std::uint32_t got = 0;
    if (const std::uint16_t result = DosRead(handle, tail.data() + have, window - have, got); result != kDosOk) {
      return result;
    }
    if (got == 0) break;
    have += got;
  }
  const char* mark = std::find(tail.data(), tail.data() + have, kEndOfFileMark);
  if (mark == tail.data() + have) return kDosOk;
  length = from + static_cast<std::uint64_t>(mark - tail.data());
  return DosTruncate(handle, length);
}

// The next character, not taken; false at the end, at character 26 (which
// ends the file for good) and after a failed read.
bool Peek(TextFile& file, char& c) {
  if (file.atEnd || file.readError != 0) return false;
  if (file.bufferPos == file.bufferCount) {
    file.bufferPos = 0;
    file.bufferCount = 0;
    std::uint32_t got = 0;
    if (DosRead(file.handle, file.buffer.data(), kTextBufferSize, got) != kDosOk) {
      file.readError = kIoDiskReadError;
      return false;
    }
    if (got == 0) {
      file.atEnd = true;
      return false;
    }
    file.bufferCount = got;
  }
  c = file.buffer[file.bufferPos];
  if (c == kEndOfFileMark) {
    file.atEnd = true;
    return false;
  }
  return true;
}

// The line end a file of `length` bytes needs before more lines follow:
// none after LF, LF after CR, else CR LF.
std::uint16_t LineEndNeeded(DosHandle handle, std::uint64_t length, const char*& lineEnd) {
  lineEnd = nullptr;
  if (length == 0) return kDosOk;
  if (const std::uint16_t result = DosSeekTo(handle, length - 1); result != kDosOk) return result;
  char last = '\n';
  std::uint32_t got = 0;
  if (const std::uint16_t result = DosRead(handle, &last, 1, got); result != kDosOk) return result;
  if (got == 1 && last != '\n') lineEnd = last == '\r' ? "\n" : "\r\n";
  return kDosOk;
}

}  // namespace

std::uint16_t TextCreate(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  DosHandle handle = -1;
  if (const std::uint16_t result = DosCreate(path, handle); result != kDosOk) return result;
  OpenState(file, handle, true, true);
  return kDosOk;
}

std::uint16_t TextAppend(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  DosHandle handle = -1;
  if (const std::uint16_t result = DosOpen(path, DosOpenMode::kReadWrite, handle); result != kDosOk) {
    return result;
  }
  std::uint64_t length = 0;
  const char* lineEnd = nullptr;
  if (DosIsRegularFile(handle)) {
    std::uint16_t result = DosSeekEnd(handle, length);
    if (result == kDosOk) result = CutEndMark(handle, length);
    if (result == kDosOk) result = LineEndNeeded(handle, length, lineEnd);
    if (result == kDosOk) result = DosSeekTo(handle, length);
    if (result != kDosOk) {
      DosClose(handle);
      return result;
    }
  }
  OpenState(file, handle, true, true);
  file.startLength = length;
  file.lineEndFirst = lineEnd;
  return kDosOk;
}

bool TextOnFileOrNullDevice(const TextFile& file) {
  if (!file.isOpen) return false;
  struct stat st {};
  if (::fstat(file.handle, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

void TextAssignStdOut(TextFile& file) {
  CloseIfOpen(file);
  OpenState(file, kStdOutHandle, true, false);
  // Where the writes will land, so that a salvage never cuts what the file
  // held before: the end for an appending descriptor, else the position.
  struct stat st {};
  if (::fstat(kStdOutHandle, &st) == 0 && S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(kStdOutHandle, F_GETFL);
    const off_t position = ::lseek(kStdOutHandle, 0, SEEK_CUR);
    if (flags >= 0 && (flags & O_APPEND) != 0) {
      file.startLength = static_cast<std::uint64_t>(st.st_size);
    } else if (position >= 0) {
      file.startLength = static_cast<std::uint64_t>(position);
    } else {
      file.startLength = static_cast<std::uint64_t>(st.st_size);
    }
  }
}

std::uint16_t TextWrite(TextFile& file, std::string_view text) {
  if (!file.isOpen) return kIoFileNotOpen;
  if (!file.forOutput) return kIoFileNotOpenForOutput;
  if (file.lineEndFirst != nullptr && !text.empty()) {
    const std::string_view lineEnd = file.lineEndFirst;
    file.lineEndFirst = nullptr;
    if (const std::uint16_t result = TextWrite(file, lineEnd); result != kDosOk) return result;
  }
  while (!text.empty()) {
    const std::size_t room = kTextBufferSize - file.bufferCount;
    const std::size_t n = std::min(room, text.size());
    std::memcpy(file.buffer.data() + file.bufferCount, text.data(), n);
    file.bufferCount += static_cast<std::uint32_t>(n);
    text.remove_prefix(n);
    if (file.bufferCount == kTextBufferSize) {
      if (const std::uint16_t result = FlushFullBuffer(file); result != kDosOk) return result;
    }
  }
  return kDosOk;
}

std::uint16_t TextWriteLine(TextFile& file, std::string_view text) {
  if (const std::uint16_t result = TextWrite(file, text); result != kDosOk) return result;
  return TextWrite(file, "\r\n");
}

std::uint16_t TextClose(TextFile& file) {
  if (!file.isOpen) return kIoFileNotOpen;
  std::uint16_t result = file.forOutput ? Flush(file) : kDosOk;
  if (file.ownsHandle) {
    const std::uint16_t closed = DosClose(file.handle);
    if (result == kDosOk) result = closed;
    file.handle = -1;
  }
  file.isOpen = false;
  file.bufferCount = 0;
  file.bufferPos = 0;
  return result;
}

std::uint16_t TextFlush(TextFile& file) {
  if (!file.isOpen) return kIoFileNotOpen;
  if (!file.forOutput) return kIoFileNotOpenForOutput;
  return Flush(file);
}

void TextMarkRecordEnd(TextFile& file) {
  if (file.isOpen && file.forOutput) file.recordEnd = file.flushedBytes + file.bufferCount;
}

namespace {

// Whether a write to `handle` goes through without waiting: always for a
// regular file; for a pipe, a terminal or a device only when it has room now.
bool WritableNow(DosHandle handle) {
  if (DosIsRegularFile(handle)) return true;
  struct pollfd ready = {handle, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

void TextSalvage(TextFile& file) noexcept {
  if (!file.isOpen) return;
  if (file.forOutput) {
    // The run is ending: complete records still waiting go out only where
    // that cannot hold the ending up, so a pipe that is not read gets
    // nothing more (a buffer's worth is one atomic pipe write, never a cut
    // entry).
    if (file.recordEnd > file.flushedBytes && WritableNow(file.handle)) {
      std::uint32_t written = 0;
      DosWrite(file.handle, file.buffer.data(), static_cast<std::uint32_t>(file.recordEnd - file.flushedBytes),
               written);
      file.flushedBytes += written;
      NoteDurableRecords(file);
    }
    file.bufferCount = 0;
    // The file is cut back to the last complete record that reached it:
    // bytes past the mark, or a record the disk had no room for. A file
    // is never extended, nor cut below its length at opening.
    if (file.flushedBytes != file.durableRecordEnd && DosIsRegularFile(file.handle)) {
      // Anything written to the handle later (the standard output stays
      // open) goes on right after the mark.
      DosTruncate(file.handle, file.startLength + file.durableRecordEnd);
      DosSeekTo(file.handle, file.startLength + file.durableRecordEnd);
    }
  }
  if (file.ownsHandle) {
    DosClose(file.handle);
    file.handle = -1;
  }
  file.isOpen = false;
}

std::uint16_t TextOpenRead(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  DosHandle handle = -1;
  if (const std::uint16_t result = DosOpen(path, DosOpenMode::kRead, handle, true); result != kDosOk) {
    return result;
  }
  OpenState(file, handle, false, true);
  return kDosOk;
}

bool TextEof(TextFile& file) {
  if (!file.isOpen || file.forOutput) return true;
  char c = 0;
  if (Peek(file, c)) return false;
  return file.readError == 0;
}

std::uint16_t TextReadLine(TextFile& file, char* out, std::size_t max, std::size_t& length) {
  length = 0;
  if (!file.isOpen) return kIoFileNotOpen;
  if (file.forOutput) return kIoFileNotOpenForInput;
  char c = 0;
  while (Peek(file, c)) {
    ++file.bufferPos;
    if (c == '\r') {
      if (Peek(file, c) && c == '\n') ++file.bufferPos;
      break;
    }
    if (c == '\n') {
      // A CR right after a lone LF belongs to this line end (LF CR and
      // LF CR LF end one line), so it starts no empty line of its own.
      if (Peek(file, c) && c == '\r') {
        ++file.bufferPos;
        if (Peek(file, c) && c == '\n') ++file.bufferPos;
      }
      break;
    }
    if (length < max) out[length++] = c;
  }
  return file.readError;
}

}  // namespace dwv
