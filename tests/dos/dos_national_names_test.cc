// DOS names with national letters, box characters and bytes that are not
// UTF-8, on a real host folder: how paths reach host names, how new names
// are spelled, and what the directory search delivers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dos/country_case.h"
#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/dos_search.h"
#include "dos/dos_test_folder.h"
#include "dos/host_name.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

TEST(DosCountryCase, FoldsNamesAsDosCompares) {
  struct Case {
    std::string name, folded;
  };
  const Case cases[] = {
      {"caf\x82.txt", "CAFE.TXT"},        // é becomes E
      {"CAF\x90.TXT", "CAF\x90.TXT"},     // É stays É
      {"b\x81" "cher", "B\x9A" "CHER"},   // ü becomes Ü
      {"\x84rger\xA4", "\x8ERGER\xA5"},   // ä Ä, ñ Ñ
      {"na\x8Bve", "NAIVE"},              // ï becomes I
      {"\xC9\xCD\xBB\xE0\xFF", "\xC9\xCD\xBB\xE0\xFF"},  // box, Greek, 255 stay
      {"x-1_2.zip", "X-1_2.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(DosUpperName(c.name), c.folded) << c.name;
}

TEST(DosCountryCase, QuickFoldTestAgreesWithTheDosName) {
  const std::string hostNames[] = {
      "caf\xC3\xA9.zip", "CAFE.ZIP", "CAF\xC3\x89.ZIP", "CAF\x90.ZIP", "caf\x82.zip",
      "\xE2\x82\xAC.ZIP", "\xE2\x82\xAC\x90.ZIP", "\xC3\x89\x90.ZIP", "\xE2\x94\x9C\xC3\xAB.ZIP",
      "\xC3\x89.ZIP", "b\xC3\xBC" "cher", "B\x81" "CHER", "", "a", "CAFE.ZIP2", "\xC3",
  };
  std::vector<std::string> folded;
  for (const std::string& host : hostNames) {
    std::string dos;
    if (DosNameOfHost(host, dos)) folded.push_back(DosUpperName(dos));
  }
  folded.push_back("\xE2\x82\xAC.ZIP");
  for (const std::string& host : hostNames) {
    std::string dos;
    const bool hasDosName = DosNameOfHost(host, dos);
    for (const std::string& f : folded) {
      EXPECT_EQ(DosNameFoldsTo(host, f), hasDosName && DosUpperName(dos) == f) << host << " / " << f;
    }
  }
}

// A file area named "Bücher" with names of every kind.
struct NationalFolder {
  TempDir folder;
  EnvGuard drive{"DWV_DRIVE_T", folder.path};
  std::string area = folder / "B\xC3\xBC" "cher";
  NationalFolder() {
    ::mkdir(area.c_str(), 0777);
    WriteBytes(area + "/CAF\xC3\x89.TXT", "CAFE acute");     // CAFÉ.TXT
    WriteBytes(area + "/caf\xC3\xA9.zip", "cafe acute zip");  // café.zip
    WriteBytes(area + "/\x84rger.txt", "raw cp437");          // ärger.txt as CP437 bytes
    WriteBytes(area + "/na\xC3\xAFve.txt", "naive");           // naïve.txt
    WriteBytes(area + "/\xE2\x82\xAC" "uro.txt", "euro");      // €uro.txt
  }
};

TEST(DosNationalNames, PathsReachHostNamesByTheirDosNames) {
  NationalFolder t;
  struct Case {
    std::string dosPath;
    std::uint16_t result;
    std::string hostBelowArea;  // when the result is 0
  };
  const Case cases[] = {
      {"T:\\B\x9A" "CHER\\CAF\x90.TXT", kDosOk, "/CAF\xC3\x89.TXT"},
      {"t:\\b\x81" "cher\\caf\x90.txt", kDosOk, "/CAF\xC3\x89.TXT"},
      {"T:\\B\x81" "CHER\\CAFE.ZIP", kDosOk, "/caf\xC3\xA9.zip"},
      {"T:\\B\x9A" "CHER\\caf\x82.ZIP", kDosOk, "/caf\xC3\xA9.zip"},
      {"T:\\B\x9A" "CHER\\\x8ERGER.TXT", kDosOk, "/\x84rger.txt"},
      {"T:\\B\x9A" "CHER\\\x84rger.txt", kDosOk, "/\x84rger.txt"},
      {"T:\\B\x9A" "CHER\\NAIVE.TXT", kDosOk, "/na\xC3\xAFve.txt"},
      // É is no é: CAFÉ.ZIP is a new name, spelled in UTF-8.
      {"T:\\B\x9A" "CHER\\CAF\x90.ZIP", kDosOk, "/CAF\xC3\x89.ZIP"},
      // Ü is no U.
      {"T:\\BUCHER\\CAFE.ZIP", kDosPathNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(DosResolvePath(c.dosPath, host), c.result) << c.dosPath;
    if (c.result == kDosOk) {
      EXPECT_EQ(host, t.area + c.hostBelowArea) << c.dosPath;
    }
  }
}

TEST(DosNationalNames, AHostNameWithACharacterCp437LacksIsNeverReached) {
  NationalFolder t;
  for (const std::string dosPath : {"T:\\B\x9A" "CHER\\\xE2\x82\xAC" "URO.TXT",
                                    "T:\\B\x9A" "CHER\\\xE2\x82\xAC" "uro.txt"}) {
    std::string host;
    EXPECT_EQ(DosResolvePath(dosPath, host), kDosOk);
    EXPECT_NE(host, t.area + "/\xE2\x82\xAC" "uro.txt");
    DosHandle handle = -1;
    EXPECT_EQ(DosOpen(dosPath, DosOpenMode::kRead, handle), kDosFileNotFound);
  }
}

TEST(DosNationalNames, NewNamesAreCreatedInUtf8AndFoundAgain) {
  NationalFolder t;
  DosHandle handle = -1;
  ASSERT_EQ(DosCreate("T:\\B\x9A" "CHER\\NEU\x8E\xC9.TXT", handle), kDosOk);  // NEUÄ╔.TXT
  std::uint32_t written = 0;
  ASSERT_EQ(DosWrite(handle, "new", 3, written), kDosOk);
  ASSERT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadBytes(t.area + "/NEU\xC3\x84\xE2\x95\x94.TXT"), "new");

  for (const char* again : {"T:\\B\x9A" "CHER\\NEU\x8E\xC9.TXT", "T:\\b\x81" "cher\\neu\x84\xC9.txt"}) {
    std::uint16_t attributes = 0;
    EXPECT_EQ(DosGetAttributes(again, attributes), kDosOk) << again;
    EXPECT_EQ(attributes, kAttrArchive) << again;
  }
  dostest::CwdGuard cwd;
  ASSERT_EQ(DosMakeDir("T:\\\x9A" "BER"), kDosOk);
  struct stat st {};
  EXPECT_EQ(::stat((t.folder / "\xC3\x9C" "BER").c_str(), &st), 0);
  EXPECT_EQ(DosChangeDir("T:\\\x81" "ber"), kDosOk);
  EXPECT_EQ(DosRemoveDir("T:\\\x9A" "BER"), kDosOk);
  EXPECT_FALSE(Exists(t.folder / "\xC3\x9C" "BER"));
}

struct Delivered {
  std::string name;
  std::uint32_t size;
};

std::vector<Delivered> SearchAll(const std::string& pattern) {
  std::vector<Delivered> found;
  DosSearch search;
  for (std::uint16_t r = DosFindFirst(pattern, kAttrArchive, search); r == kDosOk; r = DosFindNext(search)) {
    found.push_back({search.name, search.size});
  }
  return found;
}

TEST(DosNationalNames, SearchDeliversCp437NamesInUpperCaseOrderOnePerDosName) {
  TempDir folder;
  EnvGuard drive("DWV_DRIVE_T", folder.path);
  const std::string d = folder.path;
  struct File {
    std::string host;
    std::size_t size;
  };
  const File files[] = {
      {"ZERO.TXT", 1},
      {"lower.txt", 2},
      {"ALPHA.TXT", 3},
      {"Mixed.Txt", 4},
      // One DOS name, several host names: the exact upper-case spelling wins,
      // else the first in byte order.
      {"foo.zip", 5},
      {"FOO.ZIP", 6},
      {"bar.ZIP", 7},
      {"Bar.zip", 8},
      {"caf\xC3\xA9.txt", 9},   // café.txt folds to CAFE.TXT
      {"CAFE.TXT", 10},
      {"CAF\xC3\x89.TXT", 11},  // CAFÉ.TXT is a name of its own
      {"CAF\x90.TXT", 12},      // ... and so are its CP437 bytes; UTF-8 wins
      {"dir.zip", 13},          // loses to the directory DIR.ZIP
      // The 8.3 test counts CP437 characters, not UTF-8 bytes.
      {"B\xC3\xBC" "cherei.txt", 14},                                    // 13 bytes, 12 characters
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9.\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", 15},
      {"B\xC3\xBC" "chereien.txt", 16},                                  // 10 characters: no DOS name
      // Characters CP437 lacks: no DOS name.
      {"\xE2\x82\xAC" "uro.txt", 17},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 18},
  };
  for (const File& f : files) WriteBytes(d + "/" + f.host, std::string(f.size, 'x'));
  ASSERT_EQ(::mkdir((d + "/DIR.ZIP").c_str(), 0777), 0);

  const std::vector<Delivered> found = SearchAll("T:\\*.*");
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"ALPHA.TXT", 3},
      {"BAR.ZIP", 8},
      {"B\x9A" "CHEREI.TXT", 14},
      {"CAFE.TXT", 10},
      {"CAF\x90.TXT", 11},
      {"FOO.ZIP", 6},
      {"LOWER.TXT", 2},
      {"MIXED.TXT", 4},
      {"ZERO.TXT", 1},
      {"\x8E\x99\x9A\x8E\x99\x9A\xE1" "E.\xC9\xCD\xBB", 15},
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].name, expected[i].first) << i;
    EXPECT_EQ(found[i].size, expected[i].second) << expected[i].first;
    // The name delivered, as it stands and upper-cased as the listing
    // writes it, opens the very file the search looked at.
    for (const std::string& name : {found[i].name, DosUpperName(found[i].name)}) {
      std::string host;
      ASSERT_EQ(DosResolvePath("T:\\" + name, host), kDosOk) << name;
      struct stat st {};
      ASSERT_EQ(::stat(host.c_str(), &st), 0) << name;
      EXPECT_EQ(static_cast<std::uint32_t>(st.st_size), found[i].size) << name;
    }
  }
}

TEST(DosNationalNames, PatternsWithNationalLettersMatchWithoutRegardToCase) {
  NationalFolder t;
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"T:\\B\x9A" "CHER\\CAF*.*", {"CAFE.ZIP", "CAF\x90.TXT"}},
      {"T:\\b\x81" "cher\\caf\x90.*", {"CAF\x90.TXT"}},
      {"T:\\B\x9A" "CHER\\CAFE.*", {"CAFE.ZIP"}},
      {"T:\\B\x9A" "CHER\\\x8E*.TXT", {"\x8ERGER.TXT"}},
      {"T:\\B\x9A" "CHER\\*.TXT", {"CAF\x90.TXT", "NAIVE.TXT", "\x8ERGER.TXT"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const Delivered& d : SearchAll(c.pattern)) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

}  // namespace
}  // namespace dwv
