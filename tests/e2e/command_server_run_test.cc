// Whole runs with the command server: a run forked from the server lists,
// describes and comments a lower-case file area exactly as a run that spawns
// every command (COMSPEC naming a copy of dwvcmd, which is not served), the
// interpreter is loaded once per run whatever the number of archives, and a
// run that starts no command starts no server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

// A lower-case file area with DOS-name twins (Foo.zip and foo.zip: FOO.ZIP
// reaches Foo.zip), made by python's zipfile with a fixed member date, so
// that two areas made one after the other are the same byte for byte.
void MakeArea(const std::string& area) {
  fs::create_directory(area);
  const std::string script =
      "import sys, zipfile\n"
      "area = sys.argv[1]\n"
      "names = {'alpha.zip': 'Alpha tools', 'Foo.zip': 'The upper F', 'foo.zip': 'The lower f',\n"
      "         'mixed.Zip': 'Mixed case', 'UPPER.ZIP': 'Upper case'}\n"
      "for i in range(12):\n"
      "    names['f%04d.zip' % i] = 'Number %d' % i\n"
      "for name, text in names.items():\n"
      "    with zipfile.ZipFile(area + '/' + name, 'w') as z:\n"
      "        for member, body in (('FILE_ID.DIZ', text + '\\r\\n'), ('README.TXT', 'read me\\r\\n')):\n"
      "            z.writestr(zipfile.ZipInfo(member, (1994, 3, 7, 12, 0, 0)), body)\n";
  ASSERT_EQ(MissingProgram("python3"), "");
  RunOptions make;
  make.args = {"-c", script, area};
  const RunResult made = RunProgram("python3", make);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const auto& entry : fs::directory_iterator(area)) SetFileDate(entry.path().string(), 1994, 3, 7);
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult RunDirweave(const std::string& cwd, const std::vector<std::string>& args, const EnvList& env = {}) {
  RunOptions opts;
  opts.args = args;
  opts.cwd = cwd;
  opts.env = env;
  return RunProgram(BinaryPath("dirweave"), opts);
}

TEST(ServedRun, ListsDescribesAndCommentsAsASpawningRun) {
  TempDir tmp;
  const std::string served = tmp.path + "/SERVED";
  const std::string spawned = tmp.path + "/SPAWNED";
  fs::create_directory(served);
  fs::create_directory(spawned);
  MakeArea(served + "/area");
  MakeArea(spawned + "/area");
  const std::string copy = tmp.path + "/dwvcmd";
  fs::copy_file(BinaryPath("dwvcmd"), copy);
  fs::permissions(copy, fs::perms::owner_all);
  for (const std::string& dir : {served, spawned}) WriteFile(dir + "/note.txt", "From the Night Owl BBS\r\n");

  const EnvList spawnEnv = {{"COMSPEC", copy}};
  const RunResult a = RunDirweave(served, {"/d" + served + "/area/", "/fOUT.LST", "/cnote.txt"});
  const RunResult b = RunDirweave(spawned, {"/d" + spawned + "/area/", "/fOUT.LST", "/cnote.txt"}, spawnEnv);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  const std::string listing = ReadFile(served + "/OUT.LST");
  EXPECT_EQ(listing, ReadFile(spawned + "/OUT.LST"));
  // The twin FOO.ZIP reaches Foo.zip, the smallest spelling in byte order.
  EXPECT_NE(listing.find("FOO.ZIP"), std::string::npos) << listing;
  EXPECT_NE(listing.find("The upper F"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("The lower f"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Number 11"), std::string::npos) << listing;
  // Every archive the comment change rewrote is the same in both.
  for (const auto& entry : fs::directory_iterator(served + "/area")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(Bytes(entry.path().string()), Bytes(spawned + "/area/" + name)) << name;
  }
  // A second run over the commented area (the renames of the first one made
  // during the run) still finds every description.
  const RunResult again = RunDirweave(served, {"/d" + served + "/area/", "/fAGAIN.LST"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const RunResult againSpawned = RunDirweave(spawned, {"/d" + spawned + "/area/", "/fAGAIN.LST"}, spawnEnv);
  ASSERT_EQ(againSpawned.exitCode, 0) << againSpawned.err;
  EXPECT_EQ(ReadFile(served + "/AGAIN.LST"), ReadFile(spawned + "/AGAIN.LST"));
}

// How often the run loads dwvcmd, counted with strace: once a job (a server
// each) for all the archives of a run, never for /i.
int InterpreterLoads(const std::string& cwd, const std::vector<std::string>& args, const std::string& jobs) {
  const std::string trace = cwd + "/trace.txt";
  RunOptions opts;
  opts.cwd = cwd;
  opts.env = {{"DWV_JOBS", jobs}};
  opts.args = {"-f", "-qq", "-e", "trace=execve", "-o", trace, BinaryPath("dirweave")};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  const RunResult r = RunProgram("strace", opts);
  if (r.exitCode != 0) return -1;
  std::ifstream in(trace);
  const std::string needle = "execve(\"" + BinaryPath("dwvcmd") + "\"";
  int loads = 0;
  for (std::string line; std::getline(in, line);) loads += line.find(needle) != std::string::npos ? 1 : 0;
  return loads;
}

TEST(ServedRun, LoadsTheInterpreterOnceAndNeverForAListingAlone) {
  ASSERT_EQ(MissingProgram("strace"), "");
  TempDir tmp;
  MakeArea(tmp.path + "/area");
  const int listing = InterpreterLoads(tmp.path, {"/d" + tmp.path + "/area/", "/fI.LST", "/i"}, "4");
  if (listing < 0) GTEST_SKIP() << "strace cannot trace here";
  EXPECT_EQ(listing, 0);
  EXPECT_EQ(InterpreterLoads(tmp.path, {"/d" + tmp.path + "/area/", "/fD.LST"}, "1"), 1);
  EXPECT_NE(ReadFile(tmp.path + "/D.LST").find("Number 11"), std::string::npos);
  // Side by side: the server of the file in hand and one a job ahead, for
  // all the archives.
  const int sideBySide = InterpreterLoads(tmp.path, {"/d" + tmp.path + "/area/", "/fJ.LST"}, "2");
  EXPECT_GE(sideBySide, 1);
  EXPECT_LE(sideBySide, 3);
  EXPECT_EQ(ReadFile(tmp.path + "/J.LST"), ReadFile(tmp.path + "/D.LST"));
}

}  // namespace
}  // namespace dwv::e2e
