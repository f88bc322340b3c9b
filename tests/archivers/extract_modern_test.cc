// The stand-ins for the types uploads come in today (7z, unrar, tar) on
// archives made by the real tools (7-Zip, GNU tar) or written from the RAR
// block layouts: the description files of the root come out as stored, and
// links, folders, climbing names, locked, damaged or undecodable members
// give nothing, with nothing written outside the current directory.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract_test_support.h"
#include "archivers/archivers.h"
#include "support/rar_writer.h"

namespace dwv::extracttest {
namespace {

const char kSecret[] = "root:secret hash\n";
const char kDiz[] = "NEWTOOL 2.0 - a tool of today\r\nSecond line of it\r\n";
const char kSdi[] = "Newtool, described the old way\r\n";
const char kLfDiz[] = "NEWTOOL 2.0\nwritten on Unix\n";

using StandInMain = int (*)(const cmd::Args&);

// A place with a file outside the current directory that a member may try
// to reach, and a folder an absolute member name may point into.
struct ModernPlace : ExtractPlace {
  std::string secret = root.path + "/SECRET.TXT";
  std::string elsewhere = root.path + "/ELSEWHER";
  std::string stage = src + "/IN";  // where the tools run; "../" names land in SRC
  ModernPlace() {
    dostest::WriteBytes(secret, kSecret);
    ::mkdir(elsewhere.c_str(), 0755);
    ::mkdir(stage.c_str(), 0755);
  }
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(dostest::ReadBytes(secret), kSecret);
    EXPECT_TRUE(FolderContents(elsewhere).empty());
    EXPECT_FALSE(dostest::Exists(root.path + "/FILE_ID.DIZ"));
    EXPECT_FALSE(dostest::Exists(root.path + "/DESC.SDI"));
  }
};

// One member as the archive is to store it. A name starting with "@" is
// placed in the place's ELSEWHER folder and stored by its absolute path.
struct Item {
  enum Kind { kFile, kSymlink, kHardLink, kFolder };
  std::string name;
  std::string data;  // a link's target
  Kind kind = kFile;
};

Item File(std::string name, std::string data) { return {std::move(name), std::move(data), Item::kFile}; }

// How the members are locked, and how the archive is damaged after.
enum class Lock { kNone, kData, kHeaders, kUnsupportedMethod };
enum class Damage { kNone, kCorrupt, kTruncated };

struct Making {
  std::vector<Item> items;
  Lock lock = Lock::kNone;
  bool solid = false;  // one compressed stream for all members (7z, tgz only)
};

// The archive's bytes, or nothing when the format cannot hold the case.
using Maker = std::function<std::optional<std::string>(const ModernPlace&, const Making&)>;

std::string StoredName(const ModernPlace& place, const Item& item) {
  return item.name.front() == '@' ? place.elsewhere + "/" + item.name.substr(1) : item.name;
}

// Gives what Stage made, and the folders above it in the stage folder, one
// fixed time and mode, so that a tool makes the same archive every run and
// damage at a fixed place of it hits the same bytes.
void FixTimesAndModes(const ModernPlace& place, const std::vector<std::string>& made) {
  const timespec fixed[2] = {{760000000, 0}, {760000000, 0}};
  std::vector<std::string> paths = made;
  for (const std::string& path : made) {
    if (path.compare(0, place.stage.size() + 1, place.stage + "/") != 0) continue;
    for (std::size_t slash = path.rfind('/'); slash > place.stage.size(); slash = path.rfind('/', slash - 1)) {
      paths.push_back(path.substr(0, slash));
    }
  }
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644);
    ::utimensat(AT_FDCWD, path.c_str(), fixed, AT_SYMLINK_NOFOLLOW);
  }
}

// Puts the items as loose files and links where a tool run in the stage
// folder finds them under their stored names; gives the host paths made.
std::vector<std::string> Stage(const ModernPlace& place, const std::vector<Item>& items) {
  std::vector<std::string> made;
  for (const Item& item : items) {
    const std::string stored = StoredName(place, item);
    std::string path = stored.front() == '/' ? stored : place.stage + "/" + stored;
    const std::size_t slash = path.rfind('/');
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    switch (item.kind) {
      case Item::kFile:
        dostest::WriteBytes(path, item.data);
        break;
      case Item::kSymlink:
        if (::symlink(item.data == "@secret" ? place.secret.c_str() : item.data.c_str(), path.c_str()) != 0)
          ADD_FAILURE() << "cannot link " << path;
        break;
      case Item::kHardLink:
        if (::link((place.stage + "/" + item.data).c_str(), path.c_str()) != 0) ADD_FAILURE() << "cannot link " << path;
        break;
      case Item::kFolder:
        ::mkdir(path.c_str(), 0755);
        break;
    }
    made.push_back(path);
  }
  FixTimesAndModes(place, made);
  return made;
}

// Removes what Stage made outside the stage folder (absolute names), so
// only the archive holds them.
void Unstage(const std::vector<std::string>& made, const ModernPlace& place) {
  for (const std::string& path : made) {
    if (path.compare(0, place.elsewhere.size(), place.elsewhere) == 0) ::unlink(path.c_str());
  }
}

bool Climbs(const ModernPlace& place, const std::vector<Item>& items) {
  for (const Item& item : items) {
    const std::string stored = StoredName(place, item);
    if (stored.front() == '/' || stored.compare(0, 3, "../") == 0) return true;
  }
  return false;
}

std::string SevenZipProgram() {
  return e2e::FindProgram("7zz").empty() ? "7z" : "7zz";
}

Maker BySevenZip(std::vector<std::string> methodOptions) {
  return [methodOptions](const ModernPlace& place, const Making& making) -> std::optional<std::string> {
    std::vector<std::string> args = {"a", "-bd", "-y", "-snl"};
    for (const Item& item : making.items)
      if (item.kind == Item::kHardLink) return std::nullopt;
    args.insert(args.end(), methodOptions.begin(), methodOptions.end());
    if (Climbs(place, making.items)) args.push_back("-spf");
    if (making.lock == Lock::kData) args.insert(args.end(), {"-pSECRET", "-mhe=off"});
    if (making.lock == Lock::kHeaders) args.insert(args.end(), {"-pSECRET", "-mhe=on"});
    if (making.lock == Lock::kUnsupportedMethod) args.push_back("-m0=Deflate64");
    if (making.solid) args.push_back("-ms=on");
    const std::string path = place.root.path + "/MADE.7Z";
    args.push_back(path);
    for (const Item& item : making.items) args.push_back(StoredName(place, item));
    const std::vector<std::string> made = Stage(place, making.items);
    const bool ok = RunTool(SevenZipProgram(), args, place.stage);
    Unstage(made, place);
    if (!ok) return std::string();
    return dostest::ReadBytes(path);
  };
}

Maker ByTar(bool gzip) {
  return [gzip](const ModernPlace& place, const Making& making) -> std::optional<std::string> {
    if (making.lock != Lock::kNone || (making.solid && !gzip)) return std::nullopt;
    const std::string path = place.root.path + "/MADE.TAR";
    std::vector<std::string> args = {"--owner=0", "--group=0", "--numeric-owner", gzip ? "-czf" : "-cf", path};
    if (Climbs(place, making.items)) args.push_back("-P");
    for (const Item& item : making.items) args.push_back(StoredName(place, item));
    const std::vector<std::string> made = Stage(place, making.items);
    const bool ok = RunTool("tar", args, place.stage);
    Unstage(made, place);
    if (!ok) return std::string();
    return dostest::ReadBytes(path);
  };
}

Maker ByRarWriter(std::string (*write)(const std::vector<testsupport::RarMember>&)) {
  return [write](const ModernPlace& place, const Making& making) -> std::optional<std::string> {
    const bool rar4 = write == testsupport::MakeRar4;
    if ((making.lock == Lock::kHeaders && !rar4) || making.lock == Lock::kUnsupportedMethod || making.solid)
      return std::nullopt;
    std::vector<testsupport::RarMember> members;
    for (const Item& item : making.items) {
      testsupport::RarMember m;
      m.name = StoredName(place, item);
      m.data = item.data == "@secret" ? place.secret : item.data;
      m.encrypted = making.lock != Lock::kNone;
      switch (item.kind) {
        case Item::kFile:
          break;
        case Item::kSymlink:
          m.kind = testsupport::RarMember::Kind::kSymlink;
          break;
        case Item::kFolder:
          m.kind = testsupport::RarMember::Kind::kFolder;
          m.data.clear();
          break;
        case Item::kHardLink:
          return std::nullopt;
      }
      members.push_back(m);
    }
    std::string bytes = write(members);
    if (making.lock == Lock::kHeaders) {
      // RAR 4's main header (after the 7-byte marker) with flag 80h: every
      // later header is encrypted. Its CRC is made anew.
      bytes[7 + 3] = static_cast<char>(bytes[7 + 3] | 0x80);
      const std::uint32_t crc = testsupport::Crc32(bytes.substr(7 + 2, 11));
      bytes[7] = static_cast<char>(crc & 0xFF);
      bytes[8] = static_cast<char>((crc >> 8) & 0xFF);
    }
    return bytes;
  };
}

// A stand-in, the extension of its archives and how one is made.
struct ModernFormat {
  const char* label;
  const char* extension;
  StandInMain run;
  cmd::Args options;
  Maker make;
  bool plainTar = false;  // no checksum over the data: damage goes into a header
};

void PrintTo(const ModernFormat& format, std::ostream* out) { *out << format.label; }

const std::vector<ModernFormat>& Formats() {
  static const std::vector<ModernFormat> formats = {
      {"sevenzip_lzma2", "7Z", cmd::SevenZipMain, {"e", "-y"}, BySevenZip({})},
      {"sevenzip_lzma", "7Z", cmd::SevenZipMain, {"e", "-y"}, BySevenZip({"-m0=LZMA"})},
      {"sevenzip_ppmd", "7Z", cmd::SevenZipMain, {"e", "-y"}, BySevenZip({"-m0=PPMd"})},
      {"sevenzip_bcj", "7Z", cmd::SevenZipMain, {"e", "-y"}, BySevenZip({"-mf=BCJ", "-m0=LZMA2"})},
      {"rar4", "RAR", cmd::UnrarMain, {"e", "-o+"}, ByRarWriter(testsupport::MakeRar4)},
      {"rar5", "RAR", cmd::UnrarMain, {"e", "-o+"}, ByRarWriter(testsupport::MakeRar5)},
      {"tar", "TAR", cmd::TarMain, {"-xf"}, ByTar(false), true},
      {"tgz", "TGZ", cmd::TarMain, {"-xzf"}, ByTar(true)},
  };
  return formats;
}

std::string Compressible() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + " of a long description\r\n";
  return text;
}

// Flips bytes in the middle of the archive (the same bytes every run: the
// archives are made alike), or in the first member's name (its header's
// checksum) for a plain tar, whose data no checksum covers.
std::string Damaged(std::string bytes, Damage damage, bool plainTar) {
  if (damage == Damage::kTruncated) return bytes.substr(0, bytes.size() / 2);
  if (damage == Damage::kCorrupt && bytes.size() > 64) {
    const std::size_t at = plainTar ? 0 : bytes.size() / 2 - 8;
    for (std::size_t i = at; i < at + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  }
  return bytes;
}

using Left = std::map<std::string, std::string>;

struct ModernCase {
  const char* what;
  Making making;
  Damage damage;
  Left left;
};

const std::vector<ModernCase>& Cases() {
  static const std::vector<ModernCase> cases = {
      {"FILE_ID.DIZ only", {{File("README.TXT", "read me"), File("FILE_ID.DIZ", kDiz)}}, Damage::kNone,
       {{"FILE_ID.DIZ", kDiz}}},
      {"DESC.SDI only", {{File("DESC.SDI", kSdi), File("TOOL.EXE", "MZ binary")}}, Damage::kNone,
       {{"DESC.SDI", kSdi}}},
      {"both", {{File("FILE_ID.DIZ", kDiz), File("DESC.SDI", kSdi)}}, Damage::kNone,
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"neither", {{File("README.TXT", "read me")}}, Damage::kNone, {}},
      {"stored in lower case", {{File("file_id.diz", kDiz), File("desc.sdi", kSdi)}}, Damage::kNone,
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"LF line ends, extracted as they are", {{File("FILE_ID.DIZ", kLfDiz)}}, Damage::kNone,
       {{"FILE_ID.DIZ", kLfDiz}}},
      {"stored as ./ is a root member", {{File("./FILE_ID.DIZ", kDiz)}}, Damage::kNone, {{"FILE_ID.DIZ", kDiz}}},
      {"in a subfolder only", {{File("SUB/FILE_ID.DIZ", kDiz), File("SUB/DESC.SDI", kSdi)}}, Damage::kNone,
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"in a subfolder and at the root",
       {{File("SUB/FILE_ID.DIZ", "not this one"), File("FILE_ID.DIZ", kDiz), File("SUB/DESC.SDI", kSdi)}},
       Damage::kNone,
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kSdi}}},
      {"symbolic links", {{{"FILE_ID.DIZ", "@secret", Item::kSymlink}, {"DESC.SDI", "../SECRET.TXT", Item::kSymlink}}},
       Damage::kNone, {}},
      {"hard link to another member",
       {{File("README.TXT", kDiz), {"FILE_ID.DIZ", "README.TXT", Item::kHardLink}}},
       Damage::kNone,
       {}},
      {"folder named FILE_ID.DIZ", {{{"FILE_ID.DIZ", "", Item::kFolder}}}, Damage::kNone, {}},
      {"names climbing out: ../ and absolute",
       {{File("../FILE_ID.DIZ", "up"), File("@DESC.SDI", "absolute")}},
       Damage::kNone,
       {}},
      {"encrypted data", {{File("FILE_ID.DIZ", kDiz), File("DESC.SDI", kSdi)}, Lock::kData}, Damage::kNone, {}},
      {"encrypted headers", {{File("FILE_ID.DIZ", kDiz)}, Lock::kHeaders}, Damage::kNone, {}},
      {"a method libarchive cannot decode", {{File("FILE_ID.DIZ", kDiz)}, Lock::kUnsupportedMethod},
       Damage::kNone, {}},
      {"corrupt", {{File("FILE_ID.DIZ", Compressible())}}, Damage::kCorrupt, {}},
      {"truncated", {{File("FILE_ID.DIZ", Compressible())}}, Damage::kTruncated, {}},
      {"behind damage in a solid stream",
       {{File("README.TXT", Compressible()), File("FILE_ID.DIZ", kDiz)}, Lock::kNone, true},
       Damage::kCorrupt,
       {}},
  };
  return cases;
}

class ExtractModern : public ::testing::TestWithParam<ModernFormat> {};

TEST_P(ExtractModern, WritesTheDescriptionFilesFlatAndNothingElse) {
  const ModernFormat& format = GetParam();
  int ran = 0;
  for (const ModernCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ModernPlace place;
    const std::optional<std::string> made = format.make(place, c.making);
    if (!made) continue;  // the format cannot hold this case
    ASSERT_FALSE(made->empty());
    ++ran;
    const std::string name = std::string("NEW.") + format.extension;
    dostest::WriteBytes(place.ArchivePath(name), Damaged(*made, c.damage, format.plainTar));
    cmd::Args args = format.options;
    args.push_back("..\\" + name);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    const int status = format.run(args);
    if (c.damage == Damage::kNone && c.making.lock == Lock::kNone) {
      EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(place.Left(), c.left);
    place.ExpectOutsideUntouched();
  }
  EXPECT_GE(ran, 14);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractModern, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<ModernFormat>& p) { return std::string(p.param.label); });

// Each of the three takes only the command line the program builds.
TEST(ExtractModernCommandLine, RefusesAnyOtherForm) {
  const std::vector<std::pair<StandInMain, cmd::Args>> refused = {
      {cmd::SevenZipMain, {}},
      {cmd::SevenZipMain, {"e", "-y"}},
      {cmd::SevenZipMain, {"x", "-y", "A.7Z", "FILE_ID.DIZ"}},
      {cmd::SevenZipMain, {"e", "A.7Z", "FILE_ID.DIZ"}},
      {cmd::SevenZipMain, {"e", "-Y", "A.7Z"}},
      {cmd::UnrarMain, {"e", "A.RAR", "FILE_ID.DIZ"}},
      {cmd::UnrarMain, {"x", "-o+", "A.RAR"}},
      {cmd::UnrarMain, {"e", "-o-", "A.RAR"}},
      {cmd::UnrarMain, {"e", "-o+"}},
      {cmd::TarMain, {}},
      {cmd::TarMain, {"-xf"}},
      {cmd::TarMain, {"xf", "A.TAR"}},
      {cmd::TarMain, {"-xvf", "A.TAR"}},
      {cmd::TarMain, {"-xjf", "A.TAR"}},
      {cmd::TarMain, {"-x", "-f", "A.TAR"}},
      {cmd::TarMain, {"-cf", "A.TAR", "FILE_ID.DIZ"}},
      {cmd::TarMain, {"-xzf"}},
  };
  for (const auto& [run, args] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(args), cmd::kBadCommandLine);
  }
}

// An archive written under a name, and the stand-in run on it with its
// option words.
struct StandInCase {
  const char* name;
  std::string bytes;
  StandInMain run;
  cmd::Args options;
};

// The engine reads by content: a ZIP named .7Z or .RAR, a 7z named .ZIP or
// .TAR, a plain tar named .TGZ give their descriptions.
TEST(ExtractModern, AMislabelledArchiveStillGivesItsDescription) {
  ModernPlace maker;
  const std::optional<std::string> sevenZip = BySevenZip({})(maker, {{File("FILE_ID.DIZ", kDiz)}});
  const std::optional<std::string> tar = ByTar(false)(maker, {{File("FILE_ID.DIZ", kDiz)}});
  ASSERT_TRUE(sevenZip && !sevenZip->empty() && tar && !tar->empty());
  const std::string zip = WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz)});
  const std::string rar = testsupport::MakeRar5({{"FILE_ID.DIZ", kDiz}});
  const StandInCase cases[] = {
      {"ZIP.7Z", zip, cmd::SevenZipMain, {"e", "-y"}},
      {"ZIP.RAR", zip, cmd::UnrarMain, {"e", "-o+"}},
      {"SEVEN.ZIP", *sevenZip, cmd::PkunzipMain, {"-o"}},
      {"SEVEN.TAR", *sevenZip, cmd::TarMain, {"-xf"}},
      {"RAR.7Z", rar, cmd::SevenZipMain, {"e", "-y"}},
      {"PLAIN.TGZ", *tar, cmd::TarMain, {"-xzf"}},
  };
  for (const StandInCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModernPlace place;
    dostest::WriteBytes(place.ArchivePath(c.name), c.bytes);
    cmd::Args args = c.options;
    args.push_back(std::string("..\\") + c.name);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    EXPECT_EQ(c.run(args), 0);
    EXPECT_EQ(place.Left(), (Left{{"FILE_ID.DIZ", kDiz}}));
  }
}

// Content no reader knows ends with a failure and leaves nothing; no host
// archiver is tried, even one that would read it.
TEST(ExtractModern, UnreadableContentEndsWithAFailure) {
  const std::string arj = std::string("\x60\xEA", 2) + std::string(60, '\0');
  const StandInCase cases[] = {
      {"TEXT.7Z", "Just some text, no archive.\r\n", cmd::SevenZipMain, {"e", "-y"}},
      {"TEXT.RAR", "Just some text, no archive.\r\n", cmd::UnrarMain, {"e", "-o+"}},
      {"TEXT.TAR", "Just some text, no archive.\r\n", cmd::TarMain, {"-xf"}},
      {"OLD.TGZ", StoredZoo({{"FILE_ID.DIZ", kDiz}}), cmd::TarMain, {"-xzf"}},
      {"OLD.RAR", StoredArc({{"FILE_ID.DIZ", kDiz}}), cmd::UnrarMain, {"e", "-o+"}},
      {"OLD.7Z", arj, cmd::SevenZipMain, {"e", "-y"}},
  };
  for (const StandInCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModernPlace place;
    dostest::WriteBytes(place.ArchivePath(c.name), c.bytes);
    cmd::Args args = c.options;
    args.push_back(std::string("..\\") + c.name);
    args.push_back("FILE_ID.DIZ");
    EXPECT_EQ(c.run(args), 1);
    EXPECT_TRUE(place.Left().empty());
  }
}

}  // namespace
}  // namespace dwv::extracttest
