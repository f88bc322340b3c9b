/*
 * Checks that COMSPEC is filled in with the interpreter lying near an executable, and that the
 * command time limit is read from the environment. Each lookup case builds a scratch folder with
 * placeholder programs, sets or unsets variables through guards, and then inspects the variable or
 * path that results. Expected paths go through canonical(), because the lookup answers with
 * resolved host paths.
 */
#include "dos/dos_comspec.h"
#include "server/interpreter_beside.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_exec.h"
#include "dos/dos_path.h"
#include "dos/dos_test_folder.h"

namespace dwv {
namespace {

using dostest::EnvGuard;
using dostest::TempDir;

// The lookup goes by presence and execute permission, so the body is a placeholder that would
// merely fail if it were run.
void MakeProgram(const std::string& path) {
  dostest::WriteBytes(path, "#!/bin/false\n");
  ::chmod(path.c_str(), 0755);
}

// Keeps every drive variable a supply may set.
struct DriveGuards {
  std::vector<std::unique_ptr<EnvGuard>> guards;
  // Each variable is guarded with its own present value, and a null from getenv stands for unset.
  // The unique_ptr keeps each guard at one address while the vector grows.
  DriveGuards() {
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const std::string name = std::string("DWV_DRIVE_") + letter;
      guards.push_back(std::make_unique<EnvGuard>(name, std::getenv(name.c_str())));
    }
  }
};

// Walks through the order of preference: nothing found gives an empty string, libexec is used when
// bin has no interpreter, and bin wins when both do. bin/dirweave itself is never created, so the
// lookup needs only its path.
TEST(DosComspec, InterpreterBesideTheExecutableOrInLibexec) {
  TempDir folder;
  std::filesystem::create_directories(folder / "bin");
  std::filesystem::create_directories(folder / "libexec/dirweave");
  EXPECT_EQ(InterpreterBeside(folder / "bin/dirweave"), "");
  MakeProgram(folder / "libexec/dirweave/dwvcmd");
  const std::string real = std::filesystem::canonical(folder.path).string();
  EXPECT_EQ(InterpreterBeside(folder / "bin/dirweave"), real + "/libexec/dirweave/dwvcmd");
  MakeProgram(folder / "bin/dwvcmd");
  EXPECT_EQ(InterpreterBeside(folder / "bin/dirweave"), real + "/bin/dwvcmd");
  dostest::WriteBytes(folder / "bin/dwvcmd", "");
  ::chmod((folder / "bin/dwvcmd").c_str(), 0644);  // not executable: not an interpreter
  EXPECT_EQ(InterpreterBeside(folder / "bin/dirweave"), real + "/libexec/dirweave/dwvcmd");
}

TEST(DosComspec, SetComspecStandsAndNoneIsSuppliedWithoutAnInterpreter) {
  TempDir folder;
  MakeProgram(folder / "dwvcmd");
  {
    // A value already set counts as success and is kept, although an interpreter lies right
    // beside.
    EnvGuard comspec("COMSPEC", "C:\\COMMAND.COM");
    EXPECT_TRUE(DosSupplyComspecFor(folder / "dirweave"));
    EXPECT_STREQ(std::getenv("COMSPEC"), "C:\\COMMAND.COM");
  }
  {
    // Set but empty: as unset, the interpreter beside is supplied.
    EnvGuard comspec("COMSPEC", "");
    EXPECT_TRUE(DosSupplyComspecFor(folder / "dirweave"));
    EXPECT_EQ(std::string(std::getenv("COMSPEC")), std::filesystem::canonical(folder / "dwvcmd").string());
  }
  {
    EnvGuard comspec("COMSPEC", nullptr);
    // SUB does not exist and no interpreter is found from there, so the call fails and must leave
    // the variable unset.
    EXPECT_FALSE(DosSupplyComspecFor(folder / "SUB/dirweave"));
    EXPECT_EQ(std::getenv("COMSPEC"), nullptr);
    EXPECT_TRUE(DosSupplyComspecFor(folder / "dirweave"));
    EXPECT_EQ(std::string(std::getenv("COMSPEC")), std::filesystem::canonical(folder / "dwvcmd").string());
  }
}

TEST(DosComspec, DeepInterpreterGetsADriveOfItsOwn) {
  TempDir folder;
  // Each round adds 14 characters, so the folder path ends up 91 to 104 long, too long for the
  // interpreter's host path to be used directly.
  std::string deep = folder.path;
  while (deep.size() <= 90) deep += "/a-folder-name";
  std::filesystem::create_directories(deep);
  MakeProgram(deep + "/dwvcmd");
  // Declared before the single guards so that it is destroyed after them.
  DriveGuards drives;
  EnvGuard z("DWV_DRIVE_Z", "/somewhere");  // taken: the next letter down is used
  EnvGuard y("DWV_DRIVE_Y", nullptr);
  EnvGuard comspec("COMSPEC", nullptr);
  ASSERT_TRUE(DosSupplyComspecFor(deep + "/dirweave"));
  EXPECT_STREQ(std::getenv("COMSPEC"), "Y:\\dwvcmd");
  const std::string real = std::filesystem::canonical(deep).string();
  EXPECT_EQ(std::string(std::getenv("DWV_DRIVE_Y")), real);
  std::string resolved;
  // The short DOS path must lead back to the real file through the new drive.
  EXPECT_EQ(DosResolvePath(std::getenv("COMSPEC"), resolved), 0);
  EXPECT_EQ(resolved, real + "/dwvcmd");
}

// The test binary lies beside dwvcmd in the build folder, as dirweave does.
TEST(DosComspec, SuppliedForTheRunningExecutable) {
  // Supplying may map a drive if the build folder lies deep.
  DriveGuards drives;
  EnvGuard comspec("COMSPEC", nullptr);
  ASSERT_TRUE(DosSupplyComspec());
  std::string resolved;
  ASSERT_EQ(DosResolvePath(std::getenv("COMSPEC"), resolved), 0);
  EXPECT_EQ(resolved, std::filesystem::canonical(std::string(DWV_BINARY_DIR) + "/dwvcmd").string());
  EXPECT_LE(std::string(std::getenv("COMSPEC")).size(), kDosMaxProgramPath);
}

// Only a whole positive number counts, so "7x" falls back to 120000 ms just as "0" and "-5" do,
// while "1" gives 1000 ms.
TEST(DosCommandTimeout, SecondsFromTheEnvironmentOrTheDefault) {
  struct Case {
    const char* value;
    long long ms;
  };
  for (const Case& c : {Case{nullptr, 120000}, Case{"", 120000}, Case{"abc", 120000}, Case{"0", 120000},
                        Case{"-5", 120000}, Case{"7x", 120000}, Case{"1", 1000}, Case{"3600", 3600000}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "<unset>");
    EnvGuard limit("DWV_COMMAND_TIMEOUT", c.value);
    EXPECT_EQ(DosCommandTimeoutMs(), c.ms);
  }
}

}  // namespace
}  // namespace dwv
