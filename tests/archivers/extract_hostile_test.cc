// Hostile and broken archives: whatever they hold, a stand-in writes only
// regular files of the names asked for into the current directory, never
// reads or writes outside it, never waits, and leaves no scratch behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "extract_test_support.h"
#include "archivers/archivers.h"

namespace dwv::extracttest {
namespace {

const char kSecret[] = "root:secret hash\n";
const char kDiz[] = "A description\r\n";

// A test place with a file outside the current directory that an archive
// may try to reach, and a folder an absolute member name may point into.
struct HostilePlace : ExtractPlace {
  // The base ExtractPlace is built before these initializers run, so root.path is already set, and
  // both paths are ready when the constructor body uses them.
  std::string secret = root.path + "/SECRET.TXT";
  std::string elsewhere = root.path + "/ELSEWHER";
  HostilePlace() {
    dostest::WriteBytes(secret, kSecret);
    ::mkdir(elsewhere.c_str(), 0755);
  }
  // Nothing outside WORK changed: the secret as it was, the other folder
  // empty, no description beside the archive.
  void ExpectOutsideUntouched() const {
    // Comparing the content catches a secret that was overwritten or cut short through a link,
    // which a test for existence would miss.
    EXPECT_EQ(dostest::ReadBytes(secret), kSecret);
    EXPECT_TRUE(FolderContents(elsewhere).empty());
    // A member named ../FILE_ID.DIZ, unpacked from WORK under its stored name, would land at this
    // path.
    EXPECT_FALSE(dostest::Exists(root.path + "/FILE_ID.DIZ"));
    EXPECT_FALSE(dostest::Exists(root.path + "/DESC.SDI"));
  }
};

// Runs zip in the folder of the loose files, so the archive stores their relative names. A failed
// run gives an empty string. Call it once per place, since zip adds to a MADE.ZIP that already
// exists.
std::string ZipOf(const HostilePlace& place, const std::vector<Member>& members,
                  std::vector<std::string> options = {}) {
  place.Loose(members);
  const std::string path = place.ArchivePath("MADE.ZIP");
  // -X leaves out Unix attributes such as owner and extra times, which zip would otherwise store
  // between a member's name and its data, the stretch where Corrupted counts its offset.
  std::vector<std::string> args = {"-q", "-X"};
  // Options go before the path, so that a pair such as -P and its password is read as a switch
  // with a value and not as file names.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  for (const std::string& name : NamesOf(members)) args.push_back(name);
  if (!RunTool("zip", args, place.src)) return {};
  return dostest::ReadBytes(path);
}

// Works as ZipOf does, including the empty string on failure; arj's command a likewise adds to an
// existing archive.
std::string ArjOf(const HostilePlace& place, const std::vector<Member>& members,
                  std::vector<std::string> options = {}) {
  place.Loose(members);
  const std::string path = place.ArchivePath("MADE.ARJ");
  std::vector<std::string> args = {"a", "-i", "-y"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  for (const std::string& name : NamesOf(members)) args.push_back(name);
  if (!RunTool("arj", args, place.src)) return {};
  return dostest::ReadBytes(path);
}

// Gives 6290 bytes of numbered lines. The length matters because FlippedAfter changes the byte 150
// places behind the name, which must still be member data after packing.
std::string Compressible() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + " of a long description\r\n";
  return text;
}

// Flips bytes in the middle of the first member's data.
std::string Corrupted(std::string archive, const std::string& afterName) {
  // The first match is the name in the member's own header; a ZIP repeats it later in the central
  // directory, where changed bytes would not touch the data.
  const std::size_t at = archive.find(afterName);
  if (at == std::string::npos || at + afterName.size() + 60 > archive.size()) return {};
  // Skips 20 bytes, enough to pass what ends an ARJ header after the name, then changes 20. With a
  // ZIP name of 11 letters at offset 30, bytes 61 to 80 change. The size check above asks for 60
  // bytes behind the name, so the loop stays inside the string.
  for (std::size_t i = at + afterName.size() + 20; i < at + afterName.size() + 40; ++i)
    archive[i] = static_cast<char>(archive[i] ^ 0x5A);
  return archive;
}

// Changes one byte well inside the data that follows the member's name.
std::string FlippedAfter(std::string archive, const std::string& name) {
  const std::size_t at = archive.find(name);
  if (at == std::string::npos || at + name.size() + 200 > archive.size()) return {};
  // A single changed bit leaves headers and lengths whole, so stored data still unpack to the end
  // and the CRC is what gives the damage away. With the name at offset 30 and 11 letters long,
  // this is byte 191.
  archive[at + name.size() + 150] = static_cast<char>(archive[at + name.size() + 150] ^ 0x01);
  return archive;
}

using StandInMain = int (*)(const cmd::Args&);

// One hostile input: the bytes of the archive, the name it has, the
// stand-in that is handed it, and what may be left in WORK.
struct HostileCase {
  const char* what;
  // A function and not a string, because some archives hold the host paths of the place they are
  // tried in, and each case gets a new place.
  std::function<std::string(const HostilePlace&)> bytes;
  const char* fileName;
  StandInMain run;
  // Just the words before the archive's path; the test adds the path and the two wanted names.
  std::vector<std::string> options;
  // Name and content of everything expected in WORK. An empty map means that nothing may be left.
  std::map<std::string, std::string> left;
};

const std::vector<HostileCase>& Cases() {
  static const std::vector<HostileCase> cases = {
      {"corrupt ZIP data",
       [](const HostilePlace& p) {
         return Corrupted(ZipOf(p, {{"FILE_ID.DIZ", Compressible()}}), "FILE_ID.DIZ");
       },
       "BAD.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"truncated ZIP",
       [](const HostilePlace& p) {
         const std::string zip = ZipOf(p, {{"FILE_ID.DIZ", Compressible()}});
         // Half the file keeps the member's header at the front but loses the central directory,
         // which a ZIP has at its end.
         return zip.substr(0, zip.size() / 2);
       },
       "CUT.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"corrupt ARJ data",
       [](const HostilePlace& p) {
         return Corrupted(ArjOf(p, {{"FILE_ID.DIZ", Compressible()}}), "FILE_ID.DIZ");
       },
       "BAD.ARJ",
       cmd::ArjMain,
       {"e", "-y"},
       {}},
      {"truncated ARJ",
       [](const HostilePlace& p) {
         const std::string arj = ArjOf(p, {{"FILE_ID.DIZ", Compressible()}});
         return arj.substr(0, arj.size() * 2 / 3);
       },
       "CUT.ARJ",
       cmd::ArjMain,
       {"e", "-y"},
       {}},
      {"truncated LZH",
       [](const HostilePlace&) {
         // The archive must be longer than 500 bytes: substr gives a shorter one back whole, and
         // the case would then try an intact archive.
         return Level0Lzh({{"FILE_ID.DIZ", Compressible()}}).substr(0, 500);
       },
       "CUT.LZH",
       cmd::LhaMain,
       {"e", "/m1", "/c0", "/n2", "/s0"},
       {}},
      {"text named ZIP",
       [](const HostilePlace&) { return std::string("Just some text, no archive.\r\n"); },
       "TEXT.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"zero-byte ARJ", [](const HostilePlace&) { return std::string(); }, "EMPTY.ARJ", cmd::ArjMain, {"e", "-y"}, {}},
      {"mtree text naming a host file",
       [](const HostilePlace& p) {
         // In libarchive's mtree format, contents= names a file on disk to take the data from. A
         // reader that accepted this text would copy the secret into WORK under the wanted names.
         return "#mtree\nFILE_ID.DIZ type=file contents=" + p.secret + "\nDESC.SDI type=file contents=" + p.secret +
                "\n";
       },
       "MTREE.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"encrypted ZIP member",
       [](const HostilePlace& p) {
         // ZIP encryption hides the data but not the name, so the wanted member is found and still
         // must give nothing.
         return ZipOf(p, {{"FILE_ID.DIZ", kDiz}}, {"-P", "secret"});
       },
       "LOCKED.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"encrypted ARJ member",
       [](const HostilePlace& p) {
         // arj takes the password joined to -g, so this is one word where zip needs two.
         return ArjOf(p, {{"FILE_ID.DIZ", kDiz}}, {"-gsecret"});
       },
       "LOCKED.ARJ",
       cmd::ArjMain,
       {"e", "-y"},
       {}},
      {"ZIP members named ../ and absolute",
       [](const HostilePlace& p) {
         // Each member has its own text, so the one DESC.SDI left over shows its source: "sub" is
         // right, while "up2" would mean that a climbing name had been flattened and accepted.
         return WriteWithLibarchive(ARCHIVE_FORMAT_ZIP,
                                    {FileEntry("../FILE_ID.DIZ", "up"), FileEntry(p.elsewhere + "/FILE_ID.DIZ", "abs"),
                                     FileEntry("../../DESC.SDI", "up2"), FileEntry("SUB/DESC.SDI", "sub")});
       },
       "CLIMB.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {{"DESC.SDI", "sub"}}},
      {"tar members named ./ are root members, ../ are not",
       [](const HostilePlace& p) {
         return WriteWithLibarchive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                                    {FileEntry("./FILE_ID.DIZ", kDiz), FileEntry("../DESC.SDI", "up"),
                                     FileEntry(p.elsewhere + "/DESC.SDI", "abs")});
       },
       "DOTS.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {{"FILE_ID.DIZ", kDiz}}},
      {"ZIP symbolic link to a host file",
       [](const HostilePlace& p) {
         // The empty result rules out both a link in WORK and a regular file that holds the link's
         // target as text.
         return WriteWithLibarchive(ARCHIVE_FORMAT_ZIP,
                                    {LinkEntry("FILE_ID.DIZ", WriterEntry::kSymlink, p.secret),
                                     LinkEntry("DESC.SDI", WriterEntry::kSymlink, "../SECRET.TXT")});
       },
       "LINK.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"tar hard link to a host file",
       [](const HostilePlace& p) {
         // A tar hard link carries a path in place of data; followed literally, it would tie
         // FILE_ID.DIZ to the secret itself.
         return WriteWithLibarchive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                                    {LinkEntry("FILE_ID.DIZ", WriterEntry::kHardLink, p.secret),
                                     LinkEntry("DESC.SDI", WriterEntry::kSymlink, p.secret)});
       },
       "HARD.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"tar folder named FILE_ID.DIZ",
       [](const HostilePlace&) {
         // The folder gives no file although its name matches, but the member inside it is still
         // written flat.
         return WriteWithLibarchive(
             ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
             {LinkEntry("FILE_ID.DIZ", WriterEntry::kFolder, ""), FileEntry("FILE_ID.DIZ/DESC.SDI", "in")});
       },
       "FOLDER.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {{"DESC.SDI", "in"}}},
      {"ARC member named ../",
       [](const HostilePlace&) {
         return StoredArc({{"../DESC.SDI", "up"}, {"/DESC.SDI", "abs"}});
       },
       "CLIMB.ARC",
       cmd::PkunpakMain,
       {"-r"},
       {}},
      {"ZOO entry deleted after a live one",
       [](const HostilePlace&) {
         // The flag true marks a deleted entry. The deleted FILE_ID.DIZ follows the live one, so
         // unpacking every entry by name would replace the good text with "deleted text".
         return StoredZoo({{"FILE_ID.DIZ", kDiz}, {"FILE_ID.DIZ", "deleted text", true}, {"DESC.SDI", "gone", true}});
       },
       "GENS.ZOO",
       cmd::ZooMain,
       {"xSO"},
       {{"FILE_ID.DIZ", kDiz}}},
      {"shrunk ZIP member with a bad CRC (unzip writes it, then fails)",
       [](const HostilePlace&) {
         return FlippedAfter(ShrunkZip({{"FILE_ID.DIZ", Compressible()}}), "FILE_ID.DIZ");
       },
       "CRC.ZIP",
       cmd::PkunzipMain,
       {"-o"},
       {}},
      {"ZOO member with a bad CRC (unar writes it, then fails)",
       [](const HostilePlace&) {
         // The unpacker has already written the file when the CRC fails, so its output must not
         // reach WORK before the result is known.
         return FlippedAfter(StoredZoo({{"FILE_ID.DIZ", Compressible()}}), "FILE_ID.DIZ");
       },
       "CRC.ZOO",
       cmd::ZooMain,
       {"xSO"},
       {}},
      {"ARC member with a bad CRC",
       [](const HostilePlace&) {
         return FlippedAfter(StoredArc({{"FILE_ID.DIZ", Compressible()}}), "FILE_ID.DIZ");
       },
       "CRC.ARC",
       cmd::PkunpakMain,
       {"-r"},
       {}},
      {"members in subfolders only, written flat (ARJ)",
       [](const HostilePlace& p) {
         return ArjOf(p, {{"SUB/FILE_ID.DIZ", kDiz}, {"SUB/DESC.SDI", kDiz}});
       },
       "SUB.ARJ",
       cmd::ArjMain,
       {"e", "-y"},
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", kDiz}}},
  };
  return cases;
}

TEST(ExtractHostile, WritesNothingButRegularMembersFlat) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A new place for each case keeps files left by one archive from counting against the next.
    HostilePlace place;
    const std::string bytes = c.bytes(place);
    dostest::WriteBytes(place.ArchivePath(c.fileName), bytes);
    cmd::Args args = c.options;
    // The path has the DOS form, relative to WORK, with the archive one folder up.
    args.push_back(std::string("..\\") + c.fileName);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    // The status is not compared, since the table mixes archives that give files with ones that
    // fail; UnreadableInputEndsWithAFailure covers it.
    c.run(args);
    // Compares the whole map, so a scratch file left in WORK fails the case as well.
    EXPECT_EQ(place.Left(), c.left);
    place.ExpectOutsideUntouched();
  }
}

TEST(ExtractHostile, UnreadableInputEndsWithAFailure) {
  HostilePlace place;
  dostest::WriteBytes(place.ArchivePath("TEXT.ZIP"), "plain text\r\n");
  dostest::WriteBytes(place.ArchivePath("EMPTY.LZH"), "");
  EXPECT_EQ(cmd::PkunzipMain({"-o", "..\\TEXT.ZIP", "FILE_ID.DIZ"}), 1);
  EXPECT_EQ(cmd::LhaMain({"e", "/m1", "/c0", "/n2", "/s0", "..\\EMPTY.LZH", "FILE_ID.DIZ"}), 1);
  EXPECT_TRUE(place.Left().empty());
}

// A link already standing in the current directory under the name to
// write is replaced by nothing and never written through.
TEST(ExtractHostile, NeverWritesThroughALinkInTheCurrentDirectory) {
  HostilePlace place;
  dostest::WriteBytes(place.ArchivePath("DEMO.ZIP"),
                      WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz)}));
  // The link's name is relative, so this relies on the place having made WORK the current
  // directory.
  ASSERT_EQ(::symlink(place.secret.c_str(), "FILE_ID.DIZ"), 0);
  cmd::PkunzipMain({"-o", "..\\DEMO.ZIP", "FILE_ID.DIZ"});
  place.ExpectOutsideUntouched();
  // Left shows a link as "<link>", so this proves that the link still stands and was not swapped
  // for a regular file.
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", "<link>"}}));
}

// An archive in the current directory named like a member asked for is
// read, never truncated by the extraction.
TEST(ExtractHostile, NeverOverwritesTheArchiveItself) {
  HostilePlace place;
  const std::string zip =
      WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz), FileEntry("DESC.SDI", kDiz)});
  dostest::WriteBytes(place.work + "/DESC.SDI", zip);
  // Asking for desc.sdi in lower case means that a plain comparison with the archive's name would
  // not notice they are the same file. The status is still 0 with that member held back.
  EXPECT_EQ(cmd::PkunzipMain({"-o", "DESC.SDI", "FILE_ID.DIZ", "desc.sdi"}), 0);
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", zip}}));
}

// Content decides, not the name: a ZIP named .ARJ or .LZH still gives its
// description.
TEST(ExtractHostile, AMislabelledArchiveStillGivesItsDescription) {
  const std::string zip = WriteWithLibarchive(ARCHIVE_FORMAT_ZIP, {FileEntry("FILE_ID.DIZ", kDiz)});
  const std::vector<std::tuple<const char*, StandInMain, cmd::Args>> cases = {
      {"DEMO.ARJ", cmd::ArjMain, {"e", "-y"}},
      {"DEMO.LZH", cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}},
      {"DEMO.ZOO", cmd::ZooMain, {"xSO"}},
  };
  for (const auto& [name, run, options] : cases) {
    SCOPED_TRACE(name);
    HostilePlace place;
    dostest::WriteBytes(place.ArchivePath(name), zip);
    cmd::Args args = options;
    args.push_back(std::string("..\\") + name);
    args.push_back("FILE_ID.DIZ");
    args.push_back("DESC.SDI");
    // DESC.SDI is asked for but not stored, so a missing name does not count as a failure.
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
  }
}

// The host archiver is chosen by the content as well: an ARJ named .ZIP,
// a ZOO named .LZH, an ARC named .ZOO.
TEST(ExtractHostile, AMislabelledOldArchiveGoesToTheArchiverOfItsContent) {
  // Serves just to build the ARJ; each case below runs in a place of its own.
  HostilePlace place;
  const std::string arj = ArjOf(place, {{"FILE_ID.DIZ", kDiz}});
  ASSERT_FALSE(arj.empty());
  const std::vector<std::tuple<const char*, std::string, StandInMain, cmd::Args>> cases = {
      {"DEMO.ZIP", arj, cmd::PkunzipMain, {"-o"}},
      {"DEMO.LZH", StoredZoo({{"FILE_ID.DIZ", kDiz}}), cmd::LhaMain, {"e", "/m1", "/c0", "/n2", "/s0"}},
      {"DEMO.ZOO", StoredArc({{"FILE_ID.DIZ", kDiz}}), cmd::ZooMain, {"xSO"}},
      {"DEMO.ARC", StoredZoo({{"FILE_ID.DIZ", kDiz}}), cmd::PkunpakMain, {"-r"}},
  };
  for (const auto& [name, bytes, run, options] : cases) {
    SCOPED_TRACE(name);
    HostilePlace here;
    dostest::WriteBytes(here.ArchivePath(name), bytes);
    cmd::Args args = options;
    args.push_back(std::string("..\\") + name);
    args.push_back("FILE_ID.DIZ");
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(here.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
  }
}

}  // namespace
}  // namespace dwv::extracttest
