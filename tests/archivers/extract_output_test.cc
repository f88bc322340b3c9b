// What a stand-in prints on standard output: a line naming the archive,
// then one line per name asked for, as an archiver shows its progress.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "extract_test_support.h"
#include "archivers/archivers.h"
#include "support/rar_writer.h"

namespace dwv::extracttest {
namespace {

TEST(ExtractOutput, NamesTheArchiveAndEachMember) {
  ExtractPlace place;
  dostest::WriteBytes(place.ArchivePath("DEMO.ZIP"),
                      WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("file_id.diz", "x\r\n"),
                                                               LinkEntry("DESC.SDI", WriterEntry::kSymlink, "/")}));
  // 2u << 20 is 2 MiB, twice the size at which the member is expected to be cut.
  dostest::WriteBytes(place.ArchivePath("HUGE.ZIP"), RepeatedByteZip("FILE_ID.DIZ", 2u << 20, 'a'));
  dostest::WriteBytes(place.ArchivePath("TEXT.ZIP"), "hello");
  // -1 matches neither expected status, so a run that never happened cannot pass.
  int status = -1;
  EXPECT_EQ(Printed(place, cmd::PkunzipMain, {"-o", "..\\DEMO.ZIP", "FILE_ID.DIZ", "DESC.SDI", "READ.ME"}, status),
            "PKUNZIP: ..\\DEMO.ZIP\n"
            "  Extracting: FILE_ID.DIZ\n"
            "  Skipped DESC.SDI: not a regular file\n"
            "  No member named READ.ME\n");
  // A skipped link and a missing name still count as success; only an archive that cannot be
  // opened or read gives 1.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Printed(place, cmd::PkunzipMain, {"-o", "..\\HUGE.ZIP", "FILE_ID.DIZ"}, status),
            "PKUNZIP: ..\\HUGE.ZIP\n"
            "  Extracting: FILE_ID.DIZ (cut at 1 MiB)\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Printed(place, cmd::PkunzipMain, {"-o", "..\\TEXT.ZIP", "FILE_ID.DIZ"}, status),
            "PKUNZIP: ..\\TEXT.ZIP\n"
            "  No member named FILE_ID.DIZ\n"
            "  ..\\TEXT.ZIP: not an archive that can be read\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Printed(place, cmd::ArjMain, {"e", "-y", "..\\NONE.ARJ", "FILE_ID.DIZ"}, status),
            "ARJ: cannot find ..\\NONE.ARJ\n");
  EXPECT_EQ(status, 1);
}

// 7z, unrar and tar speak as the others do; what the reader could not get
// past is named, with no host archiver's line after it.
TEST(ExtractOutput, TodaysTypesNameTheArchiveAndEachMember) {
  ExtractPlace place;
  dostest::WriteBytes(place.ArchivePath("NEW.RAR"),
                      testsupport::MakeRar5({{"FILE_ID.DIZ", "x\r\n"}, {"DESC.SDI", "y", {}, true}}));
  // The "./" prefix must not stop the match with plain FILE_ID.DIZ.
  std::string tar = WriteWithLibarchive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {FileEntry("./FILE_ID.DIZ", "x\r\n")});
  dostest::WriteBytes(place.ArchivePath("NEW.TAR"), tar);
  // Two 512-byte blocks hold a plain header and the padded content; 100 bytes more end inside the
  // third block.
  dostest::WriteBytes(place.ArchivePath("CUT.TAR"), tar.substr(0, 1024 + 100));
  dostest::WriteBytes(place.ArchivePath("TEXT.7Z"), "hello");
  int status = -1;
  EXPECT_EQ(Printed(place, cmd::UnrarMain, {"e", "-o+", "..\\NEW.RAR", "FILE_ID.DIZ", "DESC.SDI"}, status),
            "UNRAR: ..\\NEW.RAR\n"
            "  Extracting: FILE_ID.DIZ\n"
            "  Skipped DESC.SDI: encrypted\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Printed(place, cmd::TarMain, {"-xf", "..\\NEW.TAR", "FILE_ID.DIZ", "DESC.SDI"}, status),
            "TAR: ..\\NEW.TAR\n"
            "  Extracting: FILE_ID.DIZ\n"
            "  No member named DESC.SDI\n");
  EXPECT_EQ(status, 0);
  ::unlink("FILE_ID.DIZ");
  const std::string cut = Printed(place, cmd::TarMain, {"-xf", "..\\CUT.TAR", "DESC.SDI"}, status);
  // rfind from position 0 tests the beginning only, leaving the reader's own message open.
  EXPECT_EQ(cut.rfind("TAR: ..\\CUT.TAR\n  No member named DESC.SDI\n  ..\\CUT.TAR: ", 0), 0u) << cut;
  EXPECT_EQ(Printed(place, cmd::SevenZipMain, {"e", "-y", "..\\TEXT.7Z", "FILE_ID.DIZ"}, status),
            "7Z: ..\\TEXT.7Z\n"
            "  No member named FILE_ID.DIZ\n"
            "  ..\\TEXT.7Z: not an archive that can be read\n");
  EXPECT_EQ(status, 1);
  // Holds only because the earlier FILE_ID.DIZ was unlinked; hidden leftovers would show too.
  EXPECT_TRUE(place.Left().empty());
}

}  // namespace
}  // namespace dwv::extracttest
