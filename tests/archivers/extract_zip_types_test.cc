// ZIP members whose Unix file type is kept only in the central directory:
// libarchive reads a FIFO, device or socket member as an empty regular file,
// so the stand-in must look at the type itself and never write one.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "extract_test_support.h"
#include "archivers/archivers.h"

namespace dwv::cmd {
namespace {

// A ZIP made by python's zipfile with FILE_ID.DIZ of the given Unix mode
// (and DESC.SDI an ordinary file), optionally as ZIP64.
void MakeTypedZip(const std::string& path, int mode, bool zip64) {
  const std::string script =
      "import sys, zipfile\n"
      "path, mode, z64 = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'\n"
      "with zipfile.ZipFile(path, 'w', allowZip64=True) as z:\n"
      "    info = zipfile.ZipInfo('FILE_ID.DIZ', (1994, 6, 1, 12, 0, 0))\n"
      "    info.create_system = 3\n"
      "    info.external_attr = mode << 16\n"
      "    z.writestr(info, b'')\n"
      "    with z.open(zipfile.ZipInfo('DESC.SDI', (1994, 6, 1, 12, 0, 0)), 'w', force_zip64=z64) as f:\n"
      "        f.write(b'From the SDI\\r\\n')\n";
  ASSERT_EQ(e2e::MissingProgram("python3"), "");
  e2e::RunOptions options;
  options.args = {"-c", script, path, std::to_string(mode), zip64 ? "1" : "0"};
  const e2e::RunResult r = e2e::RunProgram("python3", options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(ExtractZipTypes, SpecialUnixMembersAreNeverWrittenWhateverLibarchiveSays) {
  struct Case {
    const char* what;
    int mode;
    bool written;
  };
  const Case cases[] = {
      {"regular file", 0100644, true},
      {"no type (DOS attributes only)", 0, true},
      {"FIFO", 010644, false},
      {"character device", 020644, false},
      {"block device", 060644, false},
      {"socket", 0140644, false},
  };
  for (const bool zip64 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (zip64 ? ", ZIP64" : ""));
      extracttest::ExtractPlace place;
      MakeTypedZip(place.ArchivePath("T.ZIP"), c.mode, zip64);
      EXPECT_EQ(PkunzipMain({"-o", "..\\T.ZIP", "FILE_ID.DIZ", "DESC.SDI"}), 0);
      const auto left = place.Left();
      EXPECT_EQ(left.count("FILE_ID.DIZ"), c.written ? 1u : 0u);
      ASSERT_EQ(left.count("DESC.SDI"), 1u);
      EXPECT_EQ(left.at("DESC.SDI"), "From the SDI\r\n");
    }
  }
}

}  // namespace
}  // namespace dwv::cmd
