/*
 * Runs the text file calls against real files in temporary folders and compares the result codes
 * and the bytes left on disk. Written text gathers in a buffer of 4096 bytes and goes out when
 * that is full or at the close, so errors can show up later than the write that caused them. Most
 * content checks therefore come after TextClose or TextSalvage. Cases that change the process
 * itself, such as its file size limit or its handle 1, run in a child through EXPECT_EXIT and
 * report by exit code.
 */
#include "runtime/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

// Gives 0 for a failed stat as well as for an empty file, so a result of 0 does not prove that the
// file exists. It can be called while a TextFile is still open, to see how much has left the
// buffer.
std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// --- appending -------------------------------------------------------------

TEST(TextAppendCut, CutsTheFirstEndMarkWithinTheLast128Bytes) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // once "NEW" and a line end are appended
  };
  // Puts the mark on the edge of the searched range. With 127 letters after it the file is 72 + 1
  // + 127 = 200 bytes, and the last 128 start at offset 72, the mark itself. With 128 letters the
  // range starts at 73 and the mark is left in place as text.
  const std::string x72(72, 'x');
  // Where several marks lie in range, the first one decides, so everything from "tail" on goes.
  // The literal is split before "end" because a hex escape takes in every hex digit that follows,
  // and e is one.
  const Case cases[] = {
      {"no end mark", "ABC\r\n", "ABC\r\nNEW\r\n"},
      {"end mark last", "ABC\r\n\x1A", "ABC\r\nNEW\r\n"},
      {"text after the mark", "ABC\r\n\x1Atail\r\nmore\x1A" "end", "ABC\r\nNEW\r\n"},
      {"mark without line end before it", "ABC\x1A\r\n", "ABC\r\nNEW\r\n"},
      {"mark 128 bytes from the end", x72 + "\x1A" + std::string(127, 'y'), x72 + "\r\nNEW\r\n"},
      {"mark 129 bytes from the end", x72 + "\x1A" + std::string(128, 'y'),
       x72 + "\x1A" + std::string(128, 'y') + "\r\nNEW\r\n"},
      {"mark early in a long file", "\x1A" + std::string(200, 'z'), "\x1A" + std::string(200, 'z') + "\r\nNEW\r\n"},
      {"empty file", "", "NEW\r\n"},
      {"only the mark", "\x1A", "NEW\r\n"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    WriteBytes(folder / "list.txt", c.before);
    // Makes T: stand for the temporary folder. The file is stored as list.txt but opened as
    // LIST.TXT, so the open must also match names without regard to case.
    EnvGuard drive("DWV_DRIVE_T", folder.path);
    TextFile file;
    ASSERT_EQ(TextAppend(file, "T:\\LIST.TXT"), kDosOk) << c.what;
    EXPECT_EQ(TextWriteLine(file, "NEW"), kDosOk);
    EXPECT_EQ(TextClose(file), kDosOk);
    EXPECT_EQ(ReadBytes(folder / "list.txt"), c.after) << c.what;
  }
}

// The first line appended to a file whose last line has no line end is a
// line of its own, however that last line ends.
TEST(TextAppendCut, TheFirstLineAppendedStartsOnALineOfItsOwn) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // once "NEW" and a line end are appended
  };
  // An unfinished last line is completed with only what it lacks: a lone CR gets its LF, while a
  // lone LF already counts as a line end and stays. The cut at the end mark comes first, so the CR
  // LF behind the mark in the last case does not count as the end of NOEOL.
  const Case cases[] = {
      {"no line end", "OLD\r\nNOEOL", "OLD\r\nNOEOL\r\nNEW\r\n"},
      {"a lone CR", "NOEOL\r", "NOEOL\r\nNEW\r\n"},
      {"a lone LF", "UNIX\n", "UNIX\nNEW\r\n"},
      {"CR LF", "WHOLE\r\n", "WHOLE\r\nNEW\r\n"},
      {"no line end before the end mark", "OLD\r\nNOEOL\x1A\r\n", "OLD\r\nNOEOL\r\nNEW\r\n"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    WriteBytes(folder / "list.txt", c.before);
    TextFile file;
    ASSERT_EQ(TextAppend(file, folder / "list.txt"), kDosOk) << c.what;
    // Text and line end go in by two calls, which shows that the missing line end is put in once,
    // before the first write, and not before each.
    EXPECT_EQ(TextWrite(file, "NEW"), kDosOk);
    EXPECT_EQ(TextWrite(file, "\r\n"), kDosOk);
    EXPECT_EQ(TextClose(file), kDosOk);
    EXPECT_EQ(ReadBytes(folder / "list.txt"), c.after) << c.what;
  }
}

TEST(TextAppendCut, RefusesReadOnlyAndMissingFiles) {
  TempDir folder;
  // The trailing mark is bait: an append that cut the file before finding it read-only would leave
  // "keep" without it.
  WriteBytes(folder / "locked.txt", "keep\x1A");
  ::chmod((folder / "locked.txt").c_str(), 0444);
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  TextFile file;
  EXPECT_EQ(TextAppend(file, "T:\\LOCKED.TXT"), kDosAccessDenied);
  EXPECT_FALSE(file.isOpen);
  EXPECT_EQ(ReadBytes(folder / "locked.txt"), "keep\x1A");
  // A missing file and a missing folder on the way to it give different codes, and callers can
  // tell them apart.
  EXPECT_EQ(TextAppend(file, "T:\\MISSING.TXT"), kDosFileNotFound);
  EXPECT_EQ(TextAppend(file, "T:\\MISSING\\LIST.TXT"), kDosPathNotFound);
  EXPECT_EQ(TextWrite(file, "x"), kIoFileNotOpen);
}

// --- writing ---------------------------------------------------------------

TEST(TextWriter, LinesEndInCarriageReturnAndLineFeed) {
  TempDir folder;
  TextFile file;
  ASSERT_EQ(TextCreate(file, folder / "out.txt"), kDosOk);
  EXPECT_EQ(TextWriteLine(file, "A"), kDosOk);
  EXPECT_EQ(TextWrite(file, "B"), kDosOk);
  // TextWrite adds nothing of its own, so B and C share a line until the empty TextWriteLine ends
  // it. The second empty one then gives a blank line.
  EXPECT_EQ(TextWrite(file, "C"), kDosOk);
  EXPECT_EQ(TextWriteLine(file, ""), kDosOk);
  EXPECT_EQ(TextWriteLine(file, ""), kDosOk);
  EXPECT_EQ(TextClose(file), kDosOk);
  EXPECT_EQ(ReadBytes(folder / "out.txt"), "A\r\nBC\r\n\r\n");
  // A second close is answered with a code instead of closing the handle number again, which by
  // then could belong to another file.
  EXPECT_EQ(TextClose(file), kIoFileNotOpen);
}

// Before the close, the file holds the total rounded down to a multiple of 4096. For example, 3000
// + 3000 + 3000 = 9000 bytes leave 8192 on disk and 808 in the buffer, and exactly 4096 bytes go
// out at once.
TEST(TextWriter, AFullBufferIsWrittenOutAndNothingBefore) {
  struct Case {
    std::vector<std::size_t> writes;  // sizes of the single writes
    std::uint64_t onDiskBeforeClose;
  };
  const Case cases[] = {
      {{4095}, 0},
      {{4096}, 4096},
      {{4000, 96}, 4096},
      {{4000, 97}, 4096},
      {{1, 8191}, 8192},
      {{10000}, 8192},
      {{3000, 3000, 3000}, 8192},
  };
  for (const Case& c : cases) {
    TempDir folder;
    TextFile file;
    ASSERT_EQ(TextCreate(file, folder / "out.txt"), kDosOk);
    std::string expected;
    for (std::size_t size : c.writes) {
      std::string chunk;
      // The letter depends on the byte's position in the whole output, as `expected` grows only
      // after the chunk is built. Since 26 does not divide 4096, a block that is lost, doubled or
      // swapped shifts the letters and fails the comparison.
      for (std::size_t i = 0; i < size; ++i) chunk.push_back(static_cast<char>('a' + (expected.size() + i) % 26));
      expected += chunk;
      EXPECT_EQ(TextWrite(file, chunk), kDosOk);
    }
    EXPECT_EQ(FileSize(folder / "out.txt"), c.onDiskBeforeClose) << expected.size();
    EXPECT_EQ(TextClose(file), kDosOk);
    EXPECT_EQ(ReadBytes(folder / "out.txt"), expected);
  }
}

TEST(TextWriter, CreateRefusesDirectoriesAndMissingPaths) {
  TempDir folder;
  ::mkdir((folder / "LIST.TXT").c_str(), 0777);
  TextFile file;
  // The directory is named in upper case and asked for in lower case. A create that matched case
  // exactly would miss it and make a new file beside it.
  EXPECT_EQ(TextCreate(file, folder / "list.txt"), kDosAccessDenied);
  EXPECT_EQ(TextCreate(file, folder / "nosuch/list.txt"), kDosPathNotFound);
  EXPECT_FALSE(file.isOpen);
}

TEST(TextWriter, FullDeviceFailsOnClose) {
  TextFile file;
  // /dev/full opens normally and fails each write for lack of space, so the error can only come
  // once the buffer is written out.
  ASSERT_EQ(TextCreate(file, "/dev/full"), kDosOk);
  EXPECT_EQ(TextWriteLine(file, "entry"), kDosOk);  // still in the buffer
  // The close is the first real write here. It must report the failure and still leave the file
  // closed, or the caller would be stuck with it.
  EXPECT_EQ(TextClose(file), kIoDiskWriteError);
  EXPECT_FALSE(file.isOpen);
}

TEST(TextWriter, FullDeviceFailsWhenTheBufferFills) {
  TextFile file;
  ASSERT_EQ(TextCreate(file, "/dev/full"), kDosOk);
  // 5000 bytes exceed the buffer, so the device is written to within this call and the error comes
  // back at once.
  EXPECT_EQ(TextWrite(file, std::string(5000, 'x')), kIoDiskWriteError);
  TextSalvage(file);
  EXPECT_FALSE(file.isOpen);
}

// In a child limited to 1000-byte files: writes 3000 bytes, exits with the
// result of closing.
[[noreturn]] void WriteBeyondFileSizeLimit(const std::string& path) {
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an error
  // that the text file code can report.
  std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit drops as well, and an ordinary process cannot raise it again, which is one
  // reason for the child.
  const rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  TextFile file;
  if (TextCreate(file, path) != kDosOk) std::_Exit(1);
  for (int i = 0; i < 30; ++i) {
    // 98 letters and the line end make 100 bytes, so 30 lines are 3000 bytes. That stays below the
    // buffer size, and no write reaches the disk before the close.
    if (TextWriteLine(file, std::string(98, 'x')) != kDosOk) std::_Exit(2);
  }
  std::_Exit(TextClose(file));
}

TEST(TextWriter, FileSizeLimitIsDiskWriteError) {
  TempDir folder;
  const std::string path = folder / "limited.txt";
  EXPECT_EXIT(WriteBeyondFileSizeLimit(path), ::testing::ExitedWithCode(kIoDiskWriteError), "");
  // The system accepts the part of a write that fits below the limit, so 1000 bytes remain
  // although the close fails.
  EXPECT_EQ(FileSize(path), 1000u);
}

TEST(TextWriter, StateErrors) {
  TempDir folder;
  WriteBytes(folder / "in.txt", "line\r\n");
  TextFile file;
  EXPECT_EQ(TextWrite(file, "x"), kIoFileNotOpen);
  EXPECT_EQ(TextWriteLine(file, "x"), kIoFileNotOpen);
  EXPECT_EQ(TextClose(file), kIoFileNotOpen);
  char line[8];
  std::size_t length = 0;
  EXPECT_EQ(TextReadLine(file, line, sizeof line, length), kIoFileNotOpen);
  ASSERT_EQ(TextOpenRead(file, folder / "in.txt"), kDosOk);
  // A file open in the wrong direction has its own code, different from that of a file that is not
  // open.
  EXPECT_EQ(TextWrite(file, "x"), kIoFileNotOpenForOutput);
  EXPECT_EQ(TextClose(file), kDosOk);
  ASSERT_EQ(TextCreate(file, folder / "out.txt"), kDosOk);
  EXPECT_EQ(TextReadLine(file, line, sizeof line, length), kIoFileNotOpenForInput);
  // A file open for output counts as at its end, so a loop that reads until TextEof stops at once.
  EXPECT_TRUE(TextEof(file));
  EXPECT_EQ(TextClose(file), kDosOk);
}

// --- salvage ---------------------------------------------------------------

TEST(TextSalvage, KeepsCompleteRecordsOnly) {
  // TextMarkRecordEnd notes how far the output is complete, and TextSalvage brings the file back
  // to that length and closes it. Without a mark, a new file ends up empty and an appended one
  // returns to its earlier text.
  struct Case {
    const char* what;
    const char* existing;  // nullptr: a new file
    std::vector<std::pair<std::string, bool>> writes;  // text, mark after it
    std::string after;
  };
  // More than two buffers long: 8192 bytes are already on disk and 808 wait. Unmarked, it forces
  // the salvage to shorten the file and not just drop the buffer; marked, the 808 bytes still have
  // to be written.
  const std::string big(9000, 'b');
  // An end mark cut off by the append is not put back by the salvage. The line end supplied after
  // NOEOL belongs to the new text, so it goes too when no record was completed.
  const Case cases[] = {
      {"new file, tail in the buffer", nullptr, {{"ONE\r\n", true}, {"TWO", false}}, "ONE\r\n"},
      {"new file, tail already written", nullptr, {{"HEAD\r\n", true}, {big, false}}, "HEAD\r\n"},
      {"new file, no mark", nullptr, {{big, false}}, ""},
      {"new file, mark after a flush", nullptr, {{big, true}, {"PART", false}}, big},
      {"appended, no mark", "KEEP\r\n\x1A", {{big, false}}, "KEEP\r\n"},
      {"appended, mark", "KEEP\r\n", {{"NEW\r\n", true}, {big, false}}, "KEEP\r\nNEW\r\n"},
      {"appended, marked flush", "KEEP\r\n", {{big, true}, {big, false}}, "KEEP\r\n" + big},
      {"appended without line end, no mark", "NOEOL", {{"NEW\r\n", false}}, "NOEOL"},
      {"appended without line end, mark", "NOEOL", {{"NEW\r\n", true}, {"PART", false}}, "NOEOL\r\nNEW\r\n"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string path = folder / "list.txt";
    TextFile file;
    if (c.existing != nullptr) {
      WriteBytes(path, c.existing);
      ASSERT_EQ(TextAppend(file, path), kDosOk) << c.what;
    } else {
      ASSERT_EQ(TextCreate(file, path), kDosOk) << c.what;
    }
    for (const auto& [text, mark] : c.writes) {
      ASSERT_EQ(TextWrite(file, text), kDosOk) << c.what;
      if (mark) TextMarkRecordEnd(file);
    }
    // Copied beforehand, so that the check below does not depend on what the salvage leaves in the
    // object.
    const DosHandle handle = file.handle;
    TextSalvage(file);
    EXPECT_FALSE(file.isOpen) << c.what;
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1) << c.what << ": the handle is closed";
    EXPECT_EQ(ReadBytes(path), c.after) << c.what;
  }
}

// In a child: makes `path` (opened with `flags`) the standard output, binds a
// text file to it, runs `body`, then writes `after` straight to handle 1.
[[noreturn]] void WithStandardOutput(const std::string& path, int flags, void (*body)(TextFile&),
                                     std::string_view after) {
  const int fd = ::open(path.c_str(), flags, 0644);
  // The duplicate shares the open file's flags and position, so an O_APPEND given by the caller
  // also holds for handle 1.
  if (fd < 0 || ::dup2(fd, kStdOutHandle) < 0) std::_Exit(1);
  ::close(fd);
  TextFile file;
  TextAssignStdOut(file);
  body(file);
  const auto size = static_cast<ssize_t>(after.size());
  // This write succeeds only if the body left handle 1 open, and where its text lands shows the
  // file position left behind. Exit code 2 means that it failed.
  std::_Exit(::write(kStdOutHandle, after.data(), after.size()) == size ? 0 : 2);
}

TEST(TextSalvage, StandardOutputKeepsWhatItHeldAndStaysOpen) {
  TempDir folder;
  const std::string path = folder / "redirected.txt";
  WriteBytes(path, "OLD\r\n");
  // As ">>file" on a command line gives it: an appending descriptor.
  EXPECT_EXIT(WithStandardOutput(path, O_WRONLY | O_APPEND,
                                 [](TextFile& file) {
                                   TextWriteLine(file, "A");
                                   TextMarkRecordEnd(file);
                                   // Together with the 3 bytes of A's line this overfills the
                                   // buffer, so part of the unfinished record is already in the
                                   // file when the salvage runs.
                                   TextWrite(file, std::string(5000, 'p'));
                                   TextSalvage(file);
                                 },
                                 "Z"),
              ::testing::ExitedWithCode(0), "");
  // The cut must count from where this output began: 5 bytes of OLD plus 3 of A make 8. Counting
  // from the start of the file would destroy the earlier text.
  EXPECT_EQ(ReadBytes(path), "OLD\r\nA\r\nZ");
}

TEST(TextSalvage, StandardOutputWithoutAppendIsCutAtTheMark) {
  TempDir folder;
  const std::string path = folder / "redirected.txt";
  EXPECT_EXIT(WithStandardOutput(path, O_WRONLY | O_CREAT | O_TRUNC,
                                 [](TextFile& file) {
                                   TextWrite(file, std::string(5000, 'q'));
                                   TextMarkRecordEnd(file);
                                   // The mark stands at 5000, while 8192 bytes are on disk after
                                   // this write, so the cut falls inside text already written.
                                   TextWrite(file, std::string(5000, 'r'));
                                   TextSalvage(file);
                                 },
                                 "Z"),
              ::testing::ExitedWithCode(0), "");
  // Without O_APPEND the position must go back to 5000 along with the cut. Otherwise Z would land
  // further on, with a gap of zero bytes before it.
  EXPECT_EQ(ReadBytes(path), std::string(5000, 'q') + "Z");
}

TEST(TextWriter, ClosingStandardOutputLeavesHandleOneOpen) {
  TempDir folder;
  const std::string path = folder / "redirected.txt";
  EXPECT_EXIT(WithStandardOutput(path, O_WRONLY | O_CREAT | O_TRUNC,
                                 [](TextFile& file) {
                                   if (TextWriteLine(file, "LISTED") != kDosOk || TextClose(file) != kDosOk) {
                                     std::_Exit(3);
                                   }
                                 },
                                 "after"),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(path), "LISTED\r\nafter");
}

// --- reading ---------------------------------------------------------------

// Reads as a description is copied: the first line always, then lines while
// the file is not at its end.
std::vector<std::string> ReadLines(const std::string& path, std::size_t max) {
  std::vector<std::string> lines;
  TextFile file;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // returns one.
  EXPECT_EQ(TextOpenRead(file, path), kDosOk);
  // One byte more than the reader may use; the # in it shows whether anything is stored past
  // `max`.
  std::vector<char> line(max + 1, '#');
  std::size_t length = 0;
  // Reading before asking for the end gives an empty file one empty line.
  EXPECT_EQ(TextReadLine(file, line.data(), max, length), kDosOk);
  lines.emplace_back(line.data(), length);
  while (!TextEof(file)) {
    EXPECT_EQ(TextReadLine(file, line.data(), max, length), kDosOk);
    EXPECT_LE(length, max);
    EXPECT_EQ(line[max], '#') << "nothing is stored past max";
    lines.emplace_back(line.data(), length);
    // Keeps a reader that never reaches the end from looping forever.
    if (lines.size() > 100) break;
  }
  EXPECT_EQ(TextClose(file), kDosOk);
  return lines;
}

TEST(TextReader, LineEndsAndTheEndOfFileMark) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string sixty = "123456789012345678901234567890123456789012345678901234567890";
  // CR, CR LF, LF, LF CR and LF CR LF each count as one line end. A second CR after LF CR starts
  // an empty line, and so does a second LF. The end mark also counts in the part of a long line
  // that is skipped, so X is not read there.
  const Case cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"lone LF", "A\nB\r\n", {"A", "B"}},
      {"LF line ends throughout", "A\nB\n\nC\n", {"A", "B", "", "C"}},
      {"CR alone", "A\rB\r", {"A", "B"}},
      {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
      {"LF CR", "A\n\rB", {"A", "B"}},
      {"LF CR LF", "A\n\r\nB\n\r\n", {"A", "B"}},
      {"LF CR CR", "A\n\r\rB", {"A", "", "B"}},
      {"LF LF CR", "A\n\n\rB", {"A", "", "B"}},
      {"mark mid-line", "AB\x1A" "CD\r\nEF", {"AB"}},
      {"mark at a line start", "A\r\n\x1A" "B\r\n", {"A"}},
      {"long line", sixty + "\r\nX", {sixty.substr(0, 50), "X"}},
      {"long line with mark in its skipped part", sixty + "\x1A" "\r\nX", {sixty.substr(0, 50)}},
      {"empty", "", {""}},
      {"only the mark", "\x1A", {""}},
      {"last line without end", "A\r\nB", {"A", "B"}},
      {"empty lines", "A\r\n\r\n\r\nB\r\n", {"A", "", "", "B"}},
      {"empty last line", "A\r\n\r\n", {"A", ""}},
      {"blanks and tabs kept", "  A\tB  \r\n", {"  A\tB  "}},
  };
  for (const Case& c : cases) {
    TempDir folder;
    WriteBytes(folder / "file_id.diz", c.content);
    EXPECT_EQ(ReadLines(folder / "file_id.diz", 50), c.lines) << c.what;
  }
}

TEST(TextReader, LineEndsAcrossBufferRefills) {
  TempDir folder;
  // With the CR these make 4096 bytes. A reader that forgot the CR at the refill would take the LF
  // for an extra empty line.
  const std::string first(4095, 'f');
  const std::string second(5000, 's');
  // The CR is the last byte of the first buffer, its LF the first of the next.
  WriteBytes(folder / "long.txt", first + "\r\n" + second + "\r\nend");
  EXPECT_EQ(ReadLines(folder / "long.txt", 6000), (std::vector<std::string>{first, second, "end"}));
  // With room for nothing, each line is still consumed whole and comes back empty.
  EXPECT_EQ(ReadLines(folder / "long.txt", 0), (std::vector<std::string>{"", "", ""}));
}

TEST(TextReader, LfCrAcrossBufferRefills) {
  TempDir folder;
  const std::string first(4095, 'f');
  // The LF ends the first buffer, its CR (and LF) start the next.
  WriteBytes(folder / "lfcr.txt", first + "\n\r\nnext\n\r");
  // After "next" only a CR is left, which belongs to the line end before it. TextEof must see past
  // it, or an empty third line would appear.
  EXPECT_EQ(ReadLines(folder / "lfcr.txt", 6000), (std::vector<std::string>{first, "next"}));
}

TEST(TextReader, OpeningRefusesSymlinksFifosAndMissingFiles) {
  TempDir folder;
  WriteBytes(folder / "real.diz", "text\r\n");
  ::symlink("real.diz", (folder / "FILE_ID.DIZ").c_str());
  ASSERT_EQ(::mkfifo((folder / "PIPE.DIZ").c_str(), 0644), 0);
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  TextFile file;
  // Refused although the link leads to a regular file in the same folder.
  EXPECT_EQ(TextOpenRead(file, "T:\\FILE_ID.DIZ"), kDosAccessDenied);
  // A FIFO would block the run on its open or its first read.
  EXPECT_EQ(TextOpenRead(file, "T:\\PIPE.DIZ"), kDosAccessDenied);
  EXPECT_EQ(TextOpenRead(file, "/dev/null"), kDosAccessDenied);
  EXPECT_EQ(TextOpenRead(file, "T:\\DESC.SDI"), kDosFileNotFound);
  EXPECT_EQ(TextOpenRead(file, "T:\\NOSUCH\\DESC.SDI"), kDosPathNotFound);
  EXPECT_FALSE(file.isOpen);
  EXPECT_TRUE(TextEof(file));
  ASSERT_EQ(TextOpenRead(file, "T:\\REAL.DIZ"), kDosOk);
  EXPECT_EQ(TextClose(file), kDosOk);
}

TEST(TextReader, AReadErrorIsReportedNotTakenForTheEnd) {
  TempDir folder;
  WriteBytes(folder / "desc.sdi", "line\r\n");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, folder / "desc.sdi"), kDosOk);
  // The handle goes bad under the reader.
  ::close(file.handle);
  // The failed read must not look like the end, or a copying loop would stop and take a cut text
  // for a whole one. The next TextReadLine brings the error.
  EXPECT_FALSE(TextEof(file));
  char line[50];
  // A value the call would not leave by itself, so the 0 below shows that the length is set on
  // failure too.
  std::size_t length = 99;
  EXPECT_EQ(TextReadLine(file, line, sizeof line, length), kIoDiskReadError);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace dwv
