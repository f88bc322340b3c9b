/*
 * Checks two lookups: whether a DOS path names a file, and which value a key has in the
 * environment. The first test fills a temporary folder, makes it the current one and maps it as
 * drive Q, then tries names relative to the folder, on a drive and as a host path. The second sets
 * variables through guards and asks for them with keys in several spellings.
 */
#include "exec/file_exists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::CwdGuard;
using dostest::EnvGuard;
using dostest::TempDir;
using dostest::WriteBytes;

TEST(FileExists, FilesOnlyWhateverTheirAttributes) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(chdir(folder.path.c_str()), 0);
  WriteBytes(folder / "plain.txt", "x");
  WriteBytes(folder / ".hidden", "x");
  WriteBytes(folder / "ro.txt", "x");
  chmod((folder / "ro.txt").c_str(), 0444);
  mkdir((folder / "SUB").c_str(), 0755);
  symlink("plain.txt", (folder / "link.txt").c_str());
  symlink("SUB", (folder / "dirlink").c_str());
  EnvGuard drive("DWV_DRIVE_Q", folder.path);

  struct Case {
    const char* name;
    bool exists;
  };
  // Case does not matter, and a link counts as what it points to: LINK.TXT leads to a file and
  // exists, DIRLINK leads to the folder SUB and does not.
  const Case cases[] = {
      {"", false},           {"plain.txt", true},  {"PLAIN.TXT", true},    {".HIDDEN", true},
      {"RO.TXT", true},      {"SUB", false},       {"sub\\", false},       {"DIRLINK", false},
      {"LINK.TXT", true},    {"missing", false},   {"NOPE\\plain.txt", false},
      {"Q:\\", false},       {"Q:", false},        {"Q:\\SUB\\..\\PLAIN.TXT", true},
      {"Z:\\PLAIN.TXT", false}, {"\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << '"' << c.name << '"';
  EXPECT_TRUE(FileExists(Str255(folder.path + "/SUB/../Plain.Txt")));
}

TEST(GetEnvValue, UpperCasedKeyAgainstTheEntriesAsStored) {
  EnvGuard spec("COMSPEC", "/usr/libexec/dwvcmd");
  EnvGuard lower("dwvLower", "hidden");
  const std::string longName(40, 'N');
  // The entry's name has 31 letters and the key asked for below has 40, so the lookup succeeds
  // only when the key is cut to 31.
  EnvGuard cut(longName.substr(0, 31), "thirty-one");
  EnvGuard big("DWVBIG", std::string(300, 'v'));
  EnvGuard unset("DWVUNSET", std::nullopt);

  EXPECT_EQ(GetEnvValue("COMSPEC").Str(), "/usr/libexec/dwvcmd");
  EXPECT_EQ(GetEnvValue("COMSPEC=").Str(), "/usr/libexec/dwvcmd");
  EXPECT_EQ(GetEnvValue("comspec==").Str(), "/usr/libexec/dwvcmd");
  EXPECT_EQ(GetEnvValue("DWVUNSET").Str(), "");
  EXPECT_EQ(GetEnvValue("").Str(), "");
  // An entry stored with lower-case letters in its name is never found.
  EXPECT_EQ(GetEnvValue("dwvLower").Str(), "");
  EXPECT_EQ(GetEnvValue(Str255(longName)).Str(), "thirty-one");
  // Of the 300 characters stored, 255 come back.
  EXPECT_EQ(GetEnvValue("DWVBIG").Str(), std::string(255, 'v'));
  // A key is a whole name: COMSPEC does not match COMSPECX.
  EnvGuard longer("COMSPECX", "other");
  EXPECT_EQ(GetEnvValue("COMSPECX").Str(), "other");
  EXPECT_EQ(GetEnvValue("COMSPEC").Str(), "/usr/libexec/dwvcmd");
}

}  // namespace
}  // namespace dwv
