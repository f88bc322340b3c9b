// Whole-program runs of dirweave, headless, over a file area of today's
// archive types, made by 7-Zip and GNU tar or written from the RAR layouts:
// each entry gets its archive's description, a broken or locked archive
// the placeholder, with no host archiver on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/rar_writer.h"

namespace dwv::e2e {
namespace {

const std::string kPlaceholder = "Description is unknown at this time.";

// A tool run to make an archive; a test failure when it is missing or fails.
void Make(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string path = FindProgram(program);
  ASSERT_FALSE(path.empty()) << program << " is not installed (scripts/setup installs it)";
  RunOptions options;
  options.args = args;
  options.cwd = cwd;
  const RunResult r = RunProgram(path, options);
  ASSERT_EQ(r.exitCode, 0) << program << ": " << r.out << r.err;
}

void Date(const std::string& path) { SetFileDate(path, 2026, 12, 18); }

// The entry of a file of the area: name, size, date and the description's
// lines (the first on the entry line, the rest as continuation lines).
std::string Entry(const std::string& area, const std::string& name, const std::vector<std::string>& lines) {
  struct stat st {};
  EXPECT_EQ(::stat((area + "/" + name).c_str(), &st), 0) << name;
  std::string size = std::to_string(st.st_size);
  size.insert(0, 9 - size.size(), ' ');
  std::string entry = name;
  entry.resize(12, ' ');
  entry.append(size).append("  12-18-26  ").append(lines.front()).append("\r\n");
  for (std::size_t i = 1; i < lines.size(); ++i) entry.append(31, ' ').append("| ").append(lines[i]).append("\r\n");
  return entry;
}

TEST(ModernTypes, TodaysArchiveTypesGiveTheirDescriptions) {
  TempDir tmp;
  const std::string area = tmp.path + "/AREA";
  const std::string src = tmp.path + "/SRC";
  const std::string work = tmp.path + "/WORK";
  const std::string noTools = tmp.path + "/NOTOOLS";
  for (const std::string& dir : {area, src, work, noTools}) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
  WriteFile(src + "/FILE_ID.DIZ", "NEWTOOL 2.0 - packed by 7-Zip\r\nLZMA2, solid\r\n");
  WriteFile(src + "/README.TXT", "read me\r\n");
  Make(FindProgram("7zz").empty() ? "7z" : "7zz", {"a", "-bd", "-y", area + "/NEW.7Z", "README.TXT", "FILE_ID.DIZ"},
       src);
  Make(FindProgram("7zz").empty() ? "7z" : "7zz",
       {"a", "-bd", "-y", "-pSECRET", "-mhe=off", area + "/LOCKED.7Z", "FILE_ID.DIZ"}, src);
  WriteFile(src + "/FILE_ID.DIZ", "SRCKIT 1.1 - a gzipped tar\nwith Unix line ends\n");
  Make("tar", {"-czf", area + "/SRCKIT.TGZ", "README.TXT", "FILE_ID.DIZ"}, src);
  WriteFile(src + "/DESC.SDI", "PLAIN TAR of today\r\n");
  Make("tar", {"-cf", area + "/PLAIN.TAR", "./README.TXT", "./DESC.SDI"}, src);
  WriteFile(area + "/NEW5.RAR",
            testsupport::MakeRar5({{"README.TXT", "read me"}, {"file_id.diz", "RAR 5 upload\r\nstored\r\n"}}));
  WriteFile(area + "/OLD4.RAR", testsupport::MakeRar4({{"DESC.SDI", "RAR 4 upload\r\n"}}));
  WriteFile(area + "/LOCKED.RAR",
            testsupport::MakeRar4({{"FILE_ID.DIZ", "not to be read\r\n", testsupport::RarMember::Kind::kFile, true}}));
  const std::string whole = ReadFile(area + "/NEW.7Z");
  WriteFile(area + "/BROKEN.7Z", whole.substr(0, whole.size() / 2));
  const std::string tgz = ReadFile(area + "/SRCKIT.TGZ");
  WriteFile(area + "/BROKEN.TGZ", tgz.substr(0, tgz.size() - 30));
  const char* names[] = {"BROKEN.7Z", "BROKEN.TGZ", "LOCKED.7Z", "LOCKED.RAR", "NEW.7Z",
                         "NEW5.RAR",  "OLD4.RAR",   "PLAIN.TAR", "SRCKIT.TGZ"};
  for (const char* name : names) Date(area + "/" + name);

  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = work;
  options.env = {{"PATH", noTools}};
  const RunResult r = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work + "/FILES.LST"),
            Entry(area, "BROKEN.7Z", {kPlaceholder}) + Entry(area, "BROKEN.TGZ", {kPlaceholder}) +
                Entry(area, "LOCKED.7Z", {kPlaceholder}) + Entry(area, "LOCKED.RAR", {kPlaceholder}) +
                Entry(area, "NEW.7Z", {"NEWTOOL 2.0 - packed by 7-Zip", "LZMA2, solid"}) +
                Entry(area, "NEW5.RAR", {"RAR 5 upload", "stored"}) + Entry(area, "OLD4.RAR", {"RAR 4 upload"}) +
                Entry(area, "PLAIN.TAR", {"PLAIN TAR of today"}) +
                Entry(area, "SRCKIT.TGZ", {"SRCKIT 1.1 - a gzipped tar", "with Unix line ends"}));
  // The scratch directory and every description file are gone.
  struct stat st {};
  EXPECT_NE(::stat((work + "/DWVTEMP").c_str(), &st), 0);
  EXPECT_NE(::stat((area + "/FILE_ID.DIZ").c_str(), &st), 0);
  EXPECT_NE(::stat((tmp.path + "/FILE_ID.DIZ").c_str(), &st), 0);
}

// A description whose archive's check fails gets the placeholder, and the
// run log says why: a gzip trailer's CRC-32 (the tar decodes in full) and
// a stored ZIP member's CRC, each with one byte changed.
TEST(ModernTypes, ADescriptionTheArchiveDoesNotVouchForGetsThePlaceholder) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  TempDir tmp;
  const std::string area = tmp.path + "/AREA";
  const std::string src = tmp.path + "/SRC";
  const std::string work = tmp.path + "/WORK";
  for (const std::string& dir : {area, src, work}) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
  WriteFile(src + "/FILE_ID.DIZ", "SRCKIT 1.1 - a gzipped tar\r\nof today\r\n");
  WriteFile(src + "/README.TXT", "read me\r\n");
  Make("tar", {"-czf", area + "/GOOD.TGZ", "FILE_ID.DIZ", "README.TXT"}, src);
  Make("zip", {"-q", "-0", "-X", area + "/GOOD.ZIP", "FILE_ID.DIZ", "README.TXT"}, src);
  std::string tgz = ReadFile(area + "/GOOD.TGZ");
  tgz[tgz.size() - 8] = static_cast<char>(tgz[tgz.size() - 8] ^ 0x01);
  WriteFile(area + "/TRAILER.TGZ", tgz);
  std::string zip = ReadFile(area + "/GOOD.ZIP");
  const std::size_t text = zip.find("a gzipped tar");
  ASSERT_NE(text, std::string::npos);
  zip[text] = 'A';
  WriteFile(area + "/BADCRC.ZIP", zip);
  for (const char* name : {"BADCRC.ZIP", "GOOD.TGZ", "GOOD.ZIP", "TRAILER.TGZ"}) Date(area + "/" + name);

  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = work;
  options.env = {{"DWV_RUN_LOG", tmp.path + "/RUN.LOG"}};
  const RunResult r = RunProgram(BinaryPath("dirweave"), options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> good = {"SRCKIT 1.1 - a gzipped tar", "of today"};
  EXPECT_EQ(ReadFile(work + "/FILES.LST"), Entry(area, "BADCRC.ZIP", {kPlaceholder}) + Entry(area, "GOOD.TGZ", good) +
                                               Entry(area, "GOOD.ZIP", good) +
                                               Entry(area, "TRAILER.TGZ", {kPlaceholder}));
  const std::string log = ReadFile(tmp.path + "/RUN.LOG");
  EXPECT_NE(log.find("BADCRC.ZIP  pkunzip: FILE_ID.DIZ fails the archive's check; no description, placeholder\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TRAILER.TGZ  tar: FILE_ID.DIZ fails the archive's check; no description, placeholder\n"),
            std::string::npos)
      << log;
  struct stat st {};
  EXPECT_NE(::stat((work + "/DWVTEMP").c_str(), &st), 0);
}

}  // namespace
}  // namespace dwv::e2e
