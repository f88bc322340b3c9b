#pragma once
// A text file as a DOS Pascal runtime keeps it: one handle and a 4 KiB
// buffer, written with CR LF line ends, or read a line at a time with the
// DOS text rules (a line ends at CR, character 26 ends the file). Results
// are DOS error codes and the runtime's I/O codes (101 a write that could
// not complete, 103 not open, 104/105 open the other way, 100 a read error).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos/dos_file.h"

namespace dwv {

inline constexpr std::uint32_t kTextBufferSize = 4096;
inline constexpr char kEndOfFileMark = 26;

// For output, `bufferCount` bytes wait in the buffer and `flushedBytes` have
// been written since opening, from `startLength` on; `recordEnd` counts the
// bytes (written and waiting) that form complete records. For input, the
// buffer holds bytes `bufferPos` .. `bufferCount` not yet read.
struct TextFile {
  DosHandle handle = -1;
  bool isOpen = false;
  bool forOutput = false;
  bool ownsHandle = true;  // false for the process's standard output
  bool atEnd = false;      // input: character 26 or the end has been reached
  std::uint16_t readError = 0;  // input: a failed read, reported by the next line read
  std::array<char, kTextBufferSize> buffer{};
  std::uint32_t bufferCount = 0;
  std::uint32_t bufferPos = 0;
  std::uint64_t flushedBytes = 0;
  std::uint64_t recordEnd = 0;
  std::uint64_t durableRecordEnd = 0;  // the last record end that has reached the file
  std::uint64_t startLength = 0;
  // Output: the line end the first write starts with, when the file that
  // is appended to ends in the middle of a line (null: none).
  const char* lineEndFirst = nullptr;
};

// Opening for output. TextCreate makes a new empty file (truncating one that
// exists). TextAppend opens an existing file and first cuts the first
// character 26 found in its last 128 bytes together with everything after
// it, then writes at the end; a read-only file is 5, a missing one 2 or 3.
// When what is left ends in the middle of a line, the first write starts
// with a line end (CR LF, or LF after a lone CR), so the first record
// appended is a line of its own (and goes if that record is salvaged away).
// TextAssignStdOut binds the process's standard output (handle 1), which
// TextClose leaves open. A file that is open is closed first.
std::uint16_t TextCreate(TextFile& file, std::string_view path);
std::uint16_t TextAppend(TextFile& file, std::string_view path);
void TextAssignStdOut(TextFile& file);

// Whether an open file is a regular file or the null device: something a
// listing can be written to and read back, never a FIFO, a terminal or
// another device whose writes could wait for ever or go nowhere known.
bool TextOnFileOrNullDevice(const TextFile& file);

// Buffered writing; a full buffer is written out. 103 when not open, 105
// when open for input, the write's code (101) when writing out fails.
std::uint16_t TextWrite(TextFile& file, std::string_view text);
std::uint16_t TextWriteLine(TextFile& file, std::string_view text);  // text + CR LF

// Writes out what waits and closes (the standard output handle stays open).
// 101 when writing out fails; the file is closed all the same.
std::uint16_t TextClose(TextFile& file);
// Writes out what waits in the buffer; the file stays open, so a failure
// can still be salvaged.
std::uint16_t TextFlush(TextFile& file);

// For an abnormal ending. TextMarkRecordEnd remembers that everything written
// so far is complete. TextSalvage writes out the waiting bytes up to the last
// mark, drops the rest, truncates a regular file to the mark (never below
// the length it had when opened) and closes. It allocates nothing and never
// throws, so the termination path can call it.
void TextMarkRecordEnd(TextFile& file);
void TextSalvage(TextFile& file) noexcept;

// Opening for input: read only, never through a symlink (5).
std::uint16_t TextOpenRead(TextFile& file, std::string_view path);

// True when no character is left or the next one is character 26. A failed
// read is no end: the following TextReadLine reports it.
bool TextEof(TextFile& file);

// Reads one line into `out`, keeping at most `max` characters and skipping
// the rest up to the line end. CR LF, CR and LF each end a line (a file
// written with Unix line ends reads as the same lines), and so do LF CR and
// LF CR LF: a CR right after a lone LF is part of its line end. Character 26
// ends the file: the line stops before it and nothing after it is read. 100
// on a read error, 103 when not open, 104 when open for output.
std::uint16_t TextReadLine(TextFile& file, char* out, std::size_t max, std::size_t& length);

}  // namespace dwv
