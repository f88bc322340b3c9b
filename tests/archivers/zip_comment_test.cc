/*
 * Drives ChangeZipComment and FindZipEnd over real files in a DriveFolder: the zip tool makes an
 * archive, the test may alter its tail by hand, and the result is read back as raw bytes, through
 * OwnZipComment and through unzip. The helpers at the top build end records and comments byte by
 * byte, so expected files can be computed rather than recorded. Success cases compare everything
 * around the comment; refusal cases require the file and the folder listing to stay as they were.
 * The code under test gets a drive path such as F:\DEMO.ZIP, while the checks use the host path.
 */
#include "archivers/zip_comment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivers/comment_fixture.h"

namespace dwv::cmd {
namespace {

using cmdtest::DriveFolder;
using cmdtest::kArtComment;
using cmdtest::MakeZip;
using cmdtest::OwnZipComment;
using cmdtest::RunTool;

// Low byte first, and bits above 16 are dropped. The braced pair makes a string of exactly two
// characters, so zero bytes are kept: 0x1234 gives 34 12, and 0 gives two NULs.
std::string Le16(std::size_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(std::size_t v) { return Le16(v & 0xFFFF) + Le16((v >> 16) & 0xFFFF); }
// Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
// bits. The caller must make sure that at + 3 is inside the string.
std::uint32_t ReadLe32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// An end record as the format lays it out.
std::string EndRecord(std::size_t entries, std::size_t directorySize, std::size_t directoryOffset,
                      std::size_t commentLength) {
  // The fields add up to 22 bytes, which the tests below subtract to find a record at the end of a
  // file. Within it the entry counts sit at 8 and 10, the directory offset at 16 and the comment
  // length at 20.
  return std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) + Le32(directorySize) +
         Le32(directoryOffset) + Le16(commentLength);
}

// A real archive from zip (no comment), with `comment` put after its end
// record by hand: the way to build hostile old comments.
std::string ZipWithRawComment(const std::string& plain, const std::string& comment) {
  // Without a comment the last two bytes are the zero length field, so they are cut off and
  // written anew. A `plain` that already had a comment would lose two bytes of it instead.
  return plain.substr(0, plain.size() - 2) + Le16(comment.size()) + comment;
}

// What `unzip -z` must print. A newline is added unless the shown comment already ends in one, so
// an empty comment gives a blank line.
std::string UnzipShows(const std::string& path, const std::string& comment) {
  std::string shown = cmdtest::AsUnzipShowsIt(comment);
  if (shown.empty() || shown.back() != '\n') shown.push_back('\n');
  return "Archive:  " + path + "\n" + shown;
}

// Archives that real tools make in three layouts: plain, ZIP64 end records,
// and a self-extracting stub before the archive with offsets adjusted.
enum class Layout { kPlain, kZip64, kStubbed };

std::string MakeLayout(const DriveFolder& folder, Layout layout) {
  if (layout == Layout::kZip64) return MakeZip(folder, "demo.zip", {"-fz"});
  const std::string path = MakeZip(folder);
  if (layout == Layout::kStubbed) {
    // The stub moves the archive by 3000 bytes, which leaves its stored offsets that much too
    // small until `zip -A` corrects them.
    e2e::WriteFile(path, std::string(3000, 'M') + e2e::ReadFile(path));
    const e2e::RunResult adjusted = RunTool(folder.dir.path, {"zip", "-q", "-A", "demo.zip"});
    // EXPECT rather than ASSERT: ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(adjusted.exitCode, 0) << adjusted.out << adjusted.err;
  }
  return path;
}

class ZipCommentLayouts : public testing::TestWithParam<Layout> {};

TEST_P(ZipCommentLayouts, SetsTheCommentByteForByteAndRemovesItAgain) {
  DriveFolder folder;
  const std::string path = MakeLayout(folder, GetParam());
  const std::string original = e2e::ReadFile(path);
  // The size and prefix checks below rely on this: without a comment, the original ends in its
  // two-byte length field.
  ASSERT_EQ(OwnZipComment(path), "");

  // The file on disk is demo.zip, so this also covers finding it under a drive path in capitals;
  // the removal below uses lower case and a forward slash.
  ASSERT_EQ(ChangeZipComment("F:\\DEMO.ZIP", kArtComment), CommentOutcome::kSet);
  const std::string changed = e2e::ReadFile(path);
  bool zip64 = false;
  EXPECT_EQ(OwnZipComment(path, &zip64), kArtComment);
  EXPECT_EQ(zip64, GetParam() == Layout::kZip64);
  // Everything before the comment length stays as zip wrote it.
  EXPECT_EQ(changed.substr(0, original.size() - 2), original.substr(0, original.size() - 2));
  EXPECT_EQ(changed.size(), original.size() + kArtComment.size());
  EXPECT_EQ(RunTool(".", {"unzip", "-z", path}).out, UnzipShows(path, kArtComment));
  cmdtest::ExpectUnzipTestsOk(path);

  // An empty comment means removal. The length field must return to zero, or the bytes would
  // differ from the original.
  ASSERT_EQ(ChangeZipComment("f:/demo.zip", ""), CommentOutcome::kRemoved);
  EXPECT_EQ(e2e::ReadFile(path), original);
  // Shows that no working file was left beside the archive.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"demo.zip"});
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZipCommentLayouts,
                         testing::Values(Layout::kPlain, Layout::kZip64, Layout::kStubbed),
                         [](const testing::TestParamInfo<Layout>& param) {
                           // googletest builds test names from these strings, so they may hold
                           // only letters, digits and underscores.
                           return param.param == Layout::kPlain   ? std::string("Plain")
                                  : param.param == Layout::kZip64 ? std::string("Zip64")
                                                                 : std::string("Stubbed");
                         });

TEST(ZipComment, ReplacesAnOldCommentThatHoldsAnEndSignatureButNoRecord) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  const std::string plain = e2e::ReadFile(path);
  // Read as a record from its signature on, this text would have "or" as its comment length,
  // 0x726F or 29295, while a single byte follows it. So it does not reach the end of the file as a
  // real record does.
  const std::string old = std::string("old PK\x05\x06 text, not a record");
  e2e::WriteFile(path, ZipWithRawComment(plain, old));
  ASSERT_EQ(OwnZipComment(path), old);

  ASSERT_EQ(ChangeZipComment("F:\\DEMO.ZIP", "new"), CommentOutcome::kSet);
  // The new comment is shorter than the old one, so the comparison also catches leftover bytes of
  // the old text.
  EXPECT_EQ(e2e::ReadFile(path), ZipWithRawComment(plain, "new"));
  cmdtest::ExpectUnzipTestsOk(path);
}

TEST(ZipComment, AnArchiveThatAlreadyHasTheCommentIsNotRewritten) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  ASSERT_EQ(ChangeZipComment("F:\\DEMO.ZIP", "same"), CommentOutcome::kSet);
  // The contents would be equal after a rewrite too, so the inode is compared: a new file put in
  // the archive's place would have another one.
  const ino_t inode = cmdtest::StatOf(path).st_ino;
  EXPECT_EQ(ChangeZipComment("F:\\DEMO.ZIP", "same"), CommentOutcome::kUnchanged);
  EXPECT_EQ(cmdtest::StatOf(path).st_ino, inode);
}

TEST(ZipComment, RefusesCommentsItCannotStoreSafely) {
  DriveFolder folder;
  const std::string path = MakeZip(folder);
  const std::string original = e2e::ReadFile(path);
  EXPECT_EQ(ChangeZipComment("F:\\DEMO.ZIP", std::string(kZipCommentMax + 1, 'x')), CommentOutcome::kCommentTooLong);
  // A new comment with an end signature is refused even though too few bytes follow it to form a
  // record; the test above shows that such text in an old comment can still be replaced.
  EXPECT_EQ(ChangeZipComment("F:\\DEMO.ZIP", std::string("a PK\x05\x06 b")), CommentOutcome::kCommentUnstorable);
  // Has to come before the longest comment is set, which does change the file.
  EXPECT_EQ(e2e::ReadFile(path), original);
  // The longest comment there is still fits.
  EXPECT_EQ(ChangeZipComment("F:\\DEMO.ZIP", std::string(kZipCommentMax, '\xB0')), CommentOutcome::kSet);
  EXPECT_EQ(OwnZipComment(path), std::string(kZipCommentMax, '\xB0'));
  cmdtest::ExpectUnzipTestsOk(path);
}

// Files under a .ZIP name that are no archive whose end we can trust.
struct HostileCase {
  const char* label;
  // What FindZipEnd must report. The outcome expected from ChangeZipComment is derived from it.
  ZipEndStatus status;
  // May leave its source archive in the folder, so the folder listing is taken after this has run.
  std::string (*make)(const DriveFolder& folder);  // the bytes, made in the folder
};

// The fixed seed gives the same bytes on every run, and the unsigned arithmetic wraps by
// definition. The top byte is used because the low bits of such a generator repeat quickly. The
// first state is 1178692198, whose top byte is 70.
std::string Noise(std::size_t size) {
  std::string bytes;
  unsigned state = 99;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(state >> 24));
  }
  return bytes;
}

// Longer than 65557 bytes, a 22-byte record plus the longest comment of 65535, so there is more
// noise than the stretch in which an end record could start.
std::string RandomBytes(const DriveFolder&) { return Noise(70000); }

std::string ArjArchive(const DriveFolder& folder) { return e2e::ReadFile(cmdtest::MakeArj(folder, "other.arj")); }

// The fake has comment length 0 and ends where the file ends, so it and the real record both fit
// the file's length, though the fake's directory fields match nothing.
std::string FakeRecordWithGarbage(const DriveFolder& folder) {
  const std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  return ZipWithRawComment(plain, "art " + EndRecord(7, 1234, 99, 0));
}

// The fake names the real central directory, so it looks right on its own.
std::string FakeRecordOverRealDirectory(const DriveFolder& folder) {
  const std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  const std::size_t real = plain.size() - 22;
  const std::size_t offset = ReadLe32(plain, real + 16);
  // Where the fake's signature lands, after the four bytes of "art ". Its directory size is chosen
  // to reach exactly there: with 300 bytes of archive and the directory at 200, the fake sits at
  // 304 and claims 104 bytes.
  const std::size_t fake = plain.size() + 4;
  return ZipWithRawComment(plain, "art " + EndRecord(2, fake - offset, offset, 0));
}

// The length field still says 0, so the record now ends four bytes before the file does.
std::string TrailingData(const DriveFolder& folder) { return e2e::ReadFile(MakeZip(folder, "src.zip")) + "tail"; }

std::string Truncated(const DriveFolder& folder) {
  const std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  return plain.substr(0, plain.size() - 1);
}

std::string DamagedDirectory(const DriveFolder& folder) {
  std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  // Flips one bit in the first byte of the central directory, turning the signature's 'P' (0x50)
  // into 'p' (0x70).
  plain[ReadLe32(plain, plain.size() - 22 + 16)] ^= 0x20;
  return plain;
}

std::string WrongCount(const DriveFolder& folder) {
  std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  // Both counts, the total and the one for this disk, are changed so that they agree with each
  // other and just the directory contradicts them.
  plain[plain.size() - 22 + 10] = 3;
  plain[plain.size() - 22 + 8] = 3;
  return plain;
}

// The record claims a directory at bytes 10 to 56, which is inside the file but holds noise and
// ends well before the record at 500.
std::string LoneRecordPointingNowhere(const DriveFolder&) { return Noise(500) + EndRecord(1, 46, 10, 0); }

std::string SpannedArchive(const DriveFolder& folder) {
  std::string plain = e2e::ReadFile(MakeZip(folder, "src.zip"));
  // Offset 4 is the number of this disk; anything but 0 marks the file as a later part of a set.
  plain[plain.size() - 22 + 4] = 1;
  return plain;
}

TEST(ZipComment, LeavesFilesWithoutATrustworthyEndByteIdentical) {
  const HostileCase cases[] = {
      {"random bytes", ZipEndStatus::kNoRecord, RandomBytes},
      {"an ARJ archive", ZipEndStatus::kNoRecord, ArjArchive},
      {"fake record with garbage in the old comment", ZipEndStatus::kAmbiguous, FakeRecordWithGarbage},
      {"fake record over the real directory", ZipEndStatus::kAmbiguous, FakeRecordOverRealDirectory},
      {"data after the end record", ZipEndStatus::kNoRecord, TrailingData},
      {"last byte cut off", ZipEndStatus::kNoRecord, Truncated},
      {"central header signature damaged", ZipEndStatus::kBadDirectory, DamagedDirectory},
      {"entry count wrong", ZipEndStatus::kBadDirectory, WrongCount},
      {"lone record pointing nowhere", ZipEndStatus::kBadDirectory, LoneRecordPointingNowhere},
      {"spanned archive", ZipEndStatus::kMultiDisk, SpannedArchive},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so archives left by one `make` cannot show up in the next case's
    // listing.
    DriveFolder folder;
    const std::string bytes = c.make(folder);
    const std::string path = folder / "junk.zip";
    e2e::WriteFile(path, bytes);
    const std::vector<std::string> names = folder.Names();

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ZipEnd end;
    EXPECT_EQ(FindZipEnd(fd, bytes.size(), end), c.status);
    ::close(fd);

    const CommentOutcome outcome = ChangeZipComment("F:\\JUNK.ZIP", "new comment");
    EXPECT_NE(outcome, CommentOutcome::kSet);
    // kNoRecord and kBadDirectory both end up as kNotArchive; the other two statuses keep outcomes
    // of their own.
    EXPECT_EQ(outcome, c.status == ZipEndStatus::kAmbiguous   ? CommentOutcome::kAmbiguous
                       : c.status == ZipEndStatus::kMultiDisk ? CommentOutcome::kMultiDisk
                                                              : CommentOutcome::kNotArchive);
    EXPECT_EQ(e2e::ReadFile(path), bytes);
    EXPECT_EQ(folder.Names(), names);
  }
}

}  // namespace
}  // namespace dwv::cmd
