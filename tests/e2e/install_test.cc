// The install step of this build (cmake --install into a temporary prefix):
// the layout it makes and the installed programs run from there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen_rows.h"

#ifndef DWV_CMAKE_COMMAND
#error "DWV_CMAKE_COMMAND (the cmake of this build) must be defined by the build"
#endif

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;


bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This build installed under a fresh prefix, as a sysop would with
// cmake --install build --prefix DIR.
struct Installed {
  TempDir tmp;
  std::string prefix = tmp.path + "/prefix";
  RunResult install;
  Installed() {
    RunOptions options;
    options.args = {"--install", DWV_BINARY_DIR, "--prefix", prefix};
    options.timeoutMs = 120000;
    install = RunProgram(DWV_CMAKE_COMMAND, options);
  }
  std::string Path(const std::string& rel) const { return prefix + "/" + rel; }
  // The regular files under the prefix, relative to it, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), prefix).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST(Install, PutsTheProgramInBinTheInterpreterInLibexecAndTheDocumentation) {
  Installed inst;
  ASSERT_EQ(inst.install.exitCode, 0) << inst.install.out << inst.install.err;

  EXPECT_TRUE(IsExecutableFile(inst.Path("bin/dirweave")));
  EXPECT_TRUE(IsExecutableFile(inst.Path("libexec/dirweave/dwvcmd")));

  // The man page, gzipped as Debian wants it (plain when the build had no gzip).
  const bool gzipped = fs::exists(inst.Path("share/man/man1/dirweave.1.gz"));
  const std::string manPage = gzipped ? "share/man/man1/dirweave.1.gz" : "share/man/man1/dirweave.1";
  const std::string man = ReadFile(inst.Path(manPage));
  if (gzipped) {
    ASSERT_GE(man.size(), 2u);
    EXPECT_EQ(man.substr(0, 2), "\x1f\x8b") << "not gzip data";
  } else {
    EXPECT_NE(man.find(".TH DIRWEAVE 1"), std::string::npos);
  }

  EXPECT_EQ(ReadFile(inst.Path("share/doc/dirweave/README.md")), ReadFile(SourcePath("README.md")));

  // The copyright file, in Debian's machine-readable form, carries LICENSE's
  // copyright line and its text.
  const std::string copyright = ReadFile(inst.Path("share/doc/dirweave/copyright"));
  const std::string license = ReadFile(SourcePath("LICENSE"));
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("\nCopyright: 2026 The DIRWEAVE developers\nLicense: Expat\n Permission is hereby granted"),
            std::string::npos)
      << copyright;
  EXPECT_NE(copyright.find("\n .\n THE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos) << copyright;
  EXPECT_NE(license.find("Copyright (c) 2026 The DIRWEAVE developers"), std::string::npos);

  // Exactly these files: the test binary and the build's leftovers stay out.
  const std::vector<std::string> expected = {"bin/dirweave", "libexec/dirweave/dwvcmd", "share/doc/dirweave/README.md",
                                             "share/doc/dirweave/copyright", manPage};
  std::vector<std::string> sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(inst.Files(), sortedExpected);
}

TEST(Install, InstalledProgramShowsTheHelpScreen) {
  Installed inst;
  ASSERT_EQ(inst.install.exitCode, 0) << inst.install.out << inst.install.err;
  const std::string dump = inst.tmp.path + "/screen.txt";
  RunOptions options;
  options.args = {"/?"};
  options.cwd = inst.tmp.path;
  options.env = {{"DWV_SCREEN_DUMP", dump}};
  options.unsetEnv = {"COMSPEC"};
  const RunResult r = RunProgram(inst.Path("bin/dirweave"), options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> rows = Lines(ReadFile(dump));
  ASSERT_GE(rows.size(), 3u + std::size(kHelpLines));
  EXPECT_EQ(rows[0], "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).");
  EXPECT_EQ(rows[2], "");
  for (std::size_t i = 0; i < std::size(kHelpLines); ++i) EXPECT_EQ(rows[3 + i], kHelpLines[i]) << "row " << 4 + i;
}

TEST(Install, InstalledProgramWritesADirectoryFile) {
  Installed inst;
  ASSERT_EQ(inst.install.exitCode, 0) << inst.install.out << inst.install.err;
  const std::string area = inst.tmp.path + "/area";
  ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
  WriteFile(area + "/ONE.TXT", "12345");
  WriteFile(area + "/TWO.ZIP", "");
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST", "/i"};
  options.cwd = inst.tmp.path;
  options.env = {{"DWV_SCREEN_DUMP", inst.tmp.path + "/screen.txt"}};
  options.unsetEnv = {"COMSPEC"};
  const RunResult r = RunProgram(inst.Path("bin/dirweave"), options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> entries = Lines(ReadFile(inst.tmp.path + "/FILES.LST"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(0, 22), "ONE.TXT             5 ");
  EXPECT_EQ(entries[1].substr(0, 22), "TWO.ZIP             0 ");
  for (const std::string& e : entries) {
    EXPECT_EQ(e.substr(33), "Description is unknown at this time.\r") << e;
  }
}

// Without COMSPEC (and no dwvcmd on PATH or beside it), the installed program runs
// the archivers through the dwvcmd installed in libexec/dirweave, so the
// descriptions in the sample archives arrive in the directory file.
// Disabled until the program supplies COMSPEC from its own location and runs
// the archiver commands.
TEST(Install, InstalledProgramFindsItsInterpreterWithoutComspec) {
  Installed inst;
  ASSERT_EQ(inst.install.exitCode, 0) << inst.install.out << inst.install.err;
  const std::string area = inst.tmp.path + "/area";
  fs::copy(SourcePath("examples/files"), area);
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = inst.tmp.path;
  options.env = {{"DWV_SCREEN_DUMP", inst.tmp.path + "/screen.txt"}};
  options.unsetEnv = {"COMSPEC"};
  const RunResult r = RunProgram(inst.Path("bin/dirweave"), options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string listing = ReadFile(inst.tmp.path + "/FILES.LST");
  EXPECT_NE(listing.find("  ANSI ART PAK #7 - Winter 1994\r\n"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(inst.tmp.path + "/DWVTEMP"));
}

}  // namespace
}  // namespace dwv::e2e
