// Whole-program runs as root where another user planted the name of the
// directory file, the run log or the screen dump in a sticky world-writable
// folder, as a symlink or a hard link to a root-only file: the run follows
// neither (whatever fs.protected_symlinks and fs.protected_hardlinks say),
// the root-only file stays as it was, and the run says so: "Error opening
// file" for the directory file, a line on the screen for the others. A link
// of the run's own user there is followed as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kStranger = 65534;
constexpr uid_t kThirdUser = 65533;
const std::string kSecret = "root only\n";

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How the name is planted: who owns the sticky world-writable folder, and a
// symlink of `linkOwner` or a hard link in it.
struct Plant {
  const char* what;
  uid_t folderOwner;
  bool hardLink;
  uid_t linkOwner;
  bool followed;  // the kernel's rule lets root follow it
};
const Plant kPlants[] = {
    {"a stranger's symlink in a sticky folder of root", 0, false, kStranger, false},
    {"a third user's symlink in a stranger's sticky folder", kStranger, false, kThirdUser, false},
    {"a hard link in a stranger's sticky folder", kStranger, true, 0, false},
    {"the run's own symlink in a stranger's sticky folder", kStranger, false, 0, true},
};

// A sample area, a root-only victim file, and the shared folder SHARED
// (mode 1777) where `name` is planted to lead to the victim.
struct Planted {
  TempDir tmp;
  std::string area = tmp.path + "/AREA";
  std::string work = tmp.path + "/WORK";
  std::string shared = tmp.path + "/SHARED";
  std::string victim = tmp.path + "/VICTIM";
  struct stat before {};
  Planted(const Plant& plant, const std::string& name) {
    fs::create_directories(area);
    fs::create_directories(work);
    for (const char* file : {"BOTHDESC.ZIP", "NODESC.ZIP", "TOOLKIT.ZIP"})
      fs::copy_file(SourcePath(std::string("examples/files/") + file), area + "/" + file);
    WriteFile(victim, kSecret);
    ::chmod(victim.c_str(), 0600);
    fs::create_directories(shared);
    EXPECT_EQ(::chown(shared.c_str(), plant.folderOwner, plant.folderOwner), 0);
    ::chmod(shared.c_str(), 01777);
    const std::string path = shared + "/" + name;
    if (plant.hardLink) {
      EXPECT_EQ(::link(victim.c_str(), path.c_str()), 0);
    } else {
      EXPECT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
      EXPECT_EQ(::lchown(path.c_str(), plant.linkOwner, plant.linkOwner), 0);
    }
    ::stat(victim.c_str(), &before);
  }
  // The victim is as it was: contents, size, mode, owner, modification time.
  void ExpectVictimUnchanged(const std::string& where) const {
    EXPECT_EQ(ReadFile(victim), kSecret) << where;
    struct stat now {};
    ASSERT_EQ(::stat(victim.c_str(), &now), 0) << where;
    EXPECT_EQ(now.st_size, before.st_size) << where;
    EXPECT_EQ(now.st_mode, before.st_mode) << where;
    EXPECT_EQ(now.st_uid, before.st_uid) << where;
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec) << where;
    EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << where;
  }
};

// /f names FILES.LST in the shared folder (the run starts there).
TEST(PlantedLinkE2e, ADirectoryFilePlantedInASharedFolderIsNotOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other owners need root";
  for (const Plant& plant : kPlants) {
    Planted t(plant, "FILES.LST");
    RunOptions o;
    o.args = {"/d" + t.area, "/fFILES.LST", "/i"};
    o.cwd = t.shared;
    o.env = {{"DWV_SCREEN_DUMP", t.tmp.path + "/screen.txt"}};
    const RunResult run = RunProgram(BinaryPath("dirweave"), o);
    EXPECT_EQ(run.exitCode, 0) << plant.what;
    const std::vector<std::string> screen = TextLines(ReadFile(t.tmp.path + "/screen.txt"));
    ASSERT_GE(screen.size(), 4u) << plant.what;
    if (plant.followed) {
      EXPECT_EQ(screen[3].find("Error"), std::string::npos) << plant.what;
      EXPECT_EQ(ReadFile(t.victim).substr(0, kSecret.size()), kSecret) << plant.what;
      EXPECT_NE(ReadFile(t.victim).find("TOOLKIT.ZIP"), std::string::npos) << plant.what;
    } else {
      EXPECT_EQ(screen[3], "Error opening file (FILES.LST).  Aborting...") << plant.what;
      t.ExpectVictimUnchanged(plant.what);
    }
  }
}

// DWV_RUN_LOG or DWV_SCREEN_DUMP names a file in the shared folder: the run
// lists as ever and says on the screen (and in the run log, when it is the
// dump that is refused) that it writes no log or dump.
TEST(PlantedLinkE2e, ARunLogOrScreenDumpPlantedInASharedFolderIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other owners need root";
  const struct {
    const char* setting;
    const char* line;
  } settings[] = {
      {"DWV_RUN_LOG", "No run log: DWV_RUN_LOG names a link planted in a shared folder."},
      {"DWV_SCREEN_DUMP", "No screen dump: DWV_SCREEN_DUMP names a link planted in a shared folder."},
  };
  for (const auto& setting : settings) {
    for (const Plant& plant : kPlants) {
      const std::string where = std::string(setting.setting) + ", " + plant.what;
      Planted t(plant, "PLANTED.TXT");
      const std::string log = t.tmp.path + "/run.log";
      EnvList env = {{setting.setting, t.shared + "/PLANTED.TXT"}};
      if (std::string(setting.setting) != "DWV_RUN_LOG") env.emplace_back("DWV_RUN_LOG", log);
      TmuxSession session = StartInTmux({BinaryPath("dirweave"), "/d" + t.area, "/fFILES.LST"}, t.work, env);
      ASSERT_FALSE(session.socket.empty()) << where;
      EXPECT_EQ(WaitForExit(session, 60000), 0) << where;
      const TmuxScreen screen = CaptureScreen(session);
      StopTmux(session);
      EXPECT_EQ(Contains(screen.rows, setting.line), !plant.followed) << where;
      EXPECT_NE(ReadFile(t.work + "/FILES.LST").find("TOOLKIT.ZIP"), std::string::npos) << where;
      if (plant.followed) {
        EXPECT_NE(ReadFile(t.victim), kSecret) << where << ": the run's own link is followed";
      } else {
        t.ExpectVictimUnchanged(where);
      }
      if (std::string(setting.setting) != "DWV_RUN_LOG") {
        EXPECT_EQ(Contains(TextLines(ReadFile(log)), setting.line), !plant.followed) << where;
      }
    }
  }
}

}  // namespace
}  // namespace dwv::e2e
