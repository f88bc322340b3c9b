// Telling a self-extracting program from a plain one by its bytes: the ZIP
// end record at the end, an ARJ main header or an LHA header within the
// first 64 KiB, in that order; and the file read behind it.
#include "formats/self_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "archivers/extract_fixtures.h"
#include "dos/dos_test_folder.h"
#include "dos/dos_path.h"
#include "support/sfx_bytes.h"

namespace dwv {
namespace {

// The kind of the file a DOS path names, as the extraction command finds it.
SelfExtractorKind KindAt(const char* dosPath) {
  std::string host;
  // A path that doesn't resolve ends as kNone too, so callers can't tell a missing file from a
  // plain program here.
  return DosResolvePath(dosPath, host) == 0 ? SelfExtractorKindOfPath(host) : SelfExtractorKind::kNone;
}

using extracttest::Level0Lzh;
using testsupport::ArjMainHeader;
using testsupport::MzStub;
using testsupport::ZipEndRecord;

// Cuts the bytes the way the classifier takes them: a head, a tail and the full size. For input
// shorter than both limits, head and tail each hold the whole of it and overlap.
SelfExtractorKind KindOf(const std::string& bytes) {
  const std::string head = bytes.substr(0, kSelfExtractorHeadBytes);
  // The minimum keeps bytes.size() - tailSize from wrapping below zero on short input such as
  // "MZ"; the head needs no such care, since substr stops at the end by itself.
  const std::size_t tailSize = std::min(bytes.size(), kSelfExtractorTailBytes);
  return SelfExtractorKindOf(head, std::string_view(bytes).substr(bytes.size() - tailSize), bytes.size());
}

TEST(SelfExtractorKind, FindsTheArchiveInsideAProgramAndNothingInAPlainOne) {
  const std::string lzh = Level0Lzh({{"FILE_ID.DIZ", "an LHA upload\r\n"}});
  const std::string lzh5 = Level0Lzh({{"FILE_ID.DIZ", "x"}}, "-lh5-");
  std::string badSum = lzh;
  // In a level-0 header, byte 0 is the header size and byte 1 the checksum of what follows, so
  // adding one leaves a well-formed header whose sum no longer matches.
  badSum[1] = static_cast<char>(badSum[1] + 1);
  struct Case {
    const char* what;
    std::string bytes;
    SelfExtractorKind kind;
  };
  // The offsets sit on the edges of the rules. An end record is 22 bytes plus its comment, so
  // ZipEndRecord("ab") has 24 and the cut to 23 leaves one byte of a comment declared as two. A
  // stub of 65535 bytes puts the ARJ header at the last offset within 64 KiB, and one more byte
  // puts it outside, though nearly all of the header lies past the limit in both cases.
  const Case cases[] = {
      {"ZIP end record at the end", MzStub(4000) + ZipEndRecord(), SelfExtractorKind::kZip},
      {"ZIP end record with a comment", MzStub(4000) + ZipEndRecord("made by PKSFX"), SelfExtractorKind::kZip},
      {"ZIP end record followed by junk", MzStub(4000) + ZipEndRecord() + "junk", SelfExtractorKind::kNone},
      {"ZIP end record whose comment runs past the end", MzStub(4000) + ZipEndRecord("ab").substr(0, 23),
       SelfExtractorKind::kNone},
      {"ARJ header behind the stub", MzStub(30000) + ArjMainHeader(), SelfExtractorKind::kArj},
      {"ARJ header at the start", ArjMainHeader(), SelfExtractorKind::kArj},
      {"ARJ header with a wrong CRC", MzStub(3000) + ArjMainHeader(1), SelfExtractorKind::kNone},
      {"ARJ header just inside 64 KiB", MzStub(65535) + ArjMainHeader(), SelfExtractorKind::kArj},
      {"ARJ header past 64 KiB", MzStub(65536) + ArjMainHeader(), SelfExtractorKind::kNone},
      {"LHA level-0 header behind the stub", MzStub(2048) + lzh, SelfExtractorKind::kLzh},
      {"LHA -lh5- header", MzStub(2048) + lzh5, SelfExtractorKind::kLzh},
      {"LHA header with a wrong checksum", MzStub(2048) + badSum, SelfExtractorKind::kNone},
      {"LHA header past 64 KiB", MzStub(70000) + lzh, SelfExtractorKind::kNone},
      {"ZIP is tested first", MzStub(100) + ArjMainHeader() + ZipEndRecord(), SelfExtractorKind::kZip},
      {"ARJ is tested before LHA", MzStub(100) + lzh + ArjMainHeader(), SelfExtractorKind::kArj},
      {"a plain program", MzStub(50000), SelfExtractorKind::kNone},
      {"signatures without their headers", MzStub(900) + "PK\x05\x06 \x60\xEA -lh5- -lz4-", SelfExtractorKind::kNone},
      {"too short for anything", "MZ", SelfExtractorKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.bytes), c.kind) << c.what;
}

TEST(SelfExtractorKind, TheArjHeaderOffsetIsWhereTheArchiveStarts) {
  // The offset counts from the start of the file, stub included. Since 0 is a valid answer, for an
  // archive with no stub, "not found" has to be -1.
  EXPECT_EQ(FindArjMainHeader(MzStub(12345) + ArjMainHeader()), 12345);
  // A false start (a signature with a wrong CRC) before the real header.
  EXPECT_EQ(FindArjMainHeader(MzStub(100) + ArjMainHeader(7) + ArjMainHeader()),
            static_cast<long>(100 + ArjMainHeader().size()));
  EXPECT_EQ(FindArjMainHeader(MzStub(100)), -1);
}

TEST(SelfExtractorKind, ReadsTheFileADosPathNames) {
  dostest::TempDir folder;
  dostest::CwdGuard cwd;
  // The paths below name no drive, so they're looked up from the current folder.
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  // The file is 70000 + 22 + 60000 = 130022 bytes. Its end record starts beyond the 64 KiB head
  // and 60022 bytes before the end, so kZip comes out only if the tail read reaches back that far.
  dostest::WriteBytes("sub/Zipped.exe", MzStub(70000) + ZipEndRecord(std::string(60000, 'c')));
  dostest::WriteBytes("sub/plain.exe", MzStub(70000));
  dostest::WriteBytes("sub/empty.exe", "");
  // Nothing opens the writing end, so a plain blocking open for reading would hang the test rather
  // than fail it.
  ASSERT_EQ(::mkfifo("sub/fifo.exe", 0644), 0);
  // Case differs from the names on disk and both kinds of slash are used, so the lookup has to
  // match names as DOS does.
  EXPECT_EQ(KindAt("SUB\\ZIPPED.EXE"), SelfExtractorKind::kZip);
  EXPECT_EQ(KindAt("sub/PLAIN.EXE"), SelfExtractorKind::kNone);
  EXPECT_EQ(KindAt("SUB\\EMPTY.EXE"), SelfExtractorKind::kNone);
  EXPECT_EQ(KindAt("SUB\\MISSING.EXE"), SelfExtractorKind::kNone);
  EXPECT_EQ(KindAt("SUB"), SelfExtractorKind::kNone);
  // A FIFO is not waited on.
  EXPECT_EQ(KindAt("SUB\\FIFO.EXE"), SelfExtractorKind::kNone);
  EXPECT_STREQ(SelfExtractorKindName(SelfExtractorKind::kLzh), "LHA");
}

}  // namespace
}  // namespace dwv
