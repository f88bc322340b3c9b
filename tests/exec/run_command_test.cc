/*
 * Runs commands through RunCommand, mostly with the test child as COMSPEC, and compares the
 * result, the DOS error, the events reported and what the child wrote to its log. The base fixture
 * sets the environment that the child inherits, which is how it knows where to log. A second
 * fixture puts fake memory services in force, so a test can choose how much heap is releasable and
 * which resize request is refused. Those tests follow the block being shrunk before the run and
 * grown back after it.
 */
#include "exec/run_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_comspec.h"
#include "dos/dos_memory.h"
#include "dos/dos_search.h"
#include "dos/dos_test_folder.h"
#include "exec/exec_test_support.h"
#include "support/affinity_guard.h"

namespace dwv {
namespace {

using dostest::TempDir;
using exectest::ChildDosPath;
using exectest::EnvGuard;
using exectest::Events;
using exectest::LogValue;
using exectest::RecordEvent;
using Ev = std::vector<std::pair<int, int>>;

// The child program as COMSPEC, logging into a fresh folder.
struct RunFixture : ::testing::Test {
  testsupport::AffinityGuard processors;  // the commands pin this process
  TempDir folder;
  ChildDosPath child;
  // Members are built in the order declared: the log path needs the folder, and the guard after it
  // needs the log path.
  std::string log = folder / "child.log";
  EnvGuard logGuard{"DWV_EXEC_CHILD_LOG", log};
  EnvGuard comspecGuard0{"COMSPEC", child.path};
  EnvGuard timeout{"DWV_COMMAND_TIMEOUT", "20"};
  void SetUp() override {
    Events().clear();
    // No test expects 99, so a 0 or an error code read later must have been set by the run.
    SetDosLastError(99);
  }
  std::int16_t Run(const std::string& command, bool useInterpreter = true) {
    return RunCommand(Str255(command), useInterpreter, RecordEvent);
  }
};

TEST_F(RunFixture, InterpreterRunsTheCommandWhateverItsExitCode) {
  for (const char* command : {"exit 0", "exit 7"}) {
    SCOPED_TRACE(command);
    Events().clear();
    // The result tells whether the command could be run, not how it ended: "exit 7" gives 0 as
    // well.
    EXPECT_EQ(Run(command), 0);
    // Each pair is an event number and its value, in order of arrival. A run with a command
    // reports 0, 2, 3; an empty command has event 1 in place of 2.
    EXPECT_EQ(Events(), (Ev{{0, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(DosLastError(), 0);
    EXPECT_EQ(LogValue(log, "tail"), std::string("/C ") + command);
    EXPECT_EQ(LogValue(log, "argc"), "2");
  }
}

TEST_F(RunFixture, DirectRunSplitsAtTheFirstBlank) {
  exectest::EmptyStdin stdinEmpty;
  EXPECT_EQ(Run(child.path + " exit  5 x", false), 0);
  // The blank that ends the program path belongs to the tail, and the double blank inside it is
  // kept. An argc of 2 means that the whole tail arrives as one argument.
  EXPECT_EQ(LogValue(log, "tail"), " exit  5 x");
  EXPECT_EQ(LogValue(log, "argc"), "2");
  EXPECT_EQ(Events(), (Ev{{0, 0}, {2, 0}, {3, 0}}));

  // Starts the log afresh, so the argc read below can come only from the second run.
  std::filesystem::remove(log);
  Events().clear();
  EXPECT_EQ(Run(child.path, false), 0);  // no blank: no parameters at all
  EXPECT_EQ(LogValue(log, "argc"), "1");
  EXPECT_EQ(Events(), (Ev{{0, 0}, {2, 0}, {3, 0}}));
}

TEST_F(RunFixture, EmptyCommandStartsTheInterpreterWithNoTail) {
  exectest::EmptyStdin stdinEmpty;
  const DosMemoryServices& memory = DosMemory();
  // A paragraph is 16 bytes, hence the shift by 4, and one paragraph is held back: 0x1000 free
  // bytes are 256 paragraphs, of which 255 are releasable.
  const auto releasable = static_cast<std::uint16_t>(((memory.heapEnd() - memory.heapTop()) >> 4) - 1);
  EXPECT_EQ(Run("", false), 0);  // the flag is set for an empty command
  EXPECT_EQ(Events(), (Ev{{0, 0}, {1, static_cast<std::uint16_t>(releasable - 240) >> 6}, {3, 0}}));
  EXPECT_EQ(LogValue(log, "argc"), "1");
  EXPECT_EQ(LogValue(log, "stdin"), "0");
}

TEST_F(RunFixture, InterpreterGetsSlashCAndTheFirst123Characters) {
  std::string command;
  for (int i = 0; command.size() < 200; ++i) command += std::to_string(i % 10);
  EXPECT_EQ(Run(command), 0);
  // "/C " takes 3 characters, so with the 123 of the command the tail is 126 long, the same limit
  // as in a direct run.
  EXPECT_EQ(LogValue(log, "tail"), "/C " + command.substr(0, 123));
}

TEST_F(RunFixture, DirectRunGetsTheFirst126CharactersFromTheBlank) {
  std::string words;
  for (int i = 0; words.size() < 200; ++i) words += std::to_string(i % 10);
  EXPECT_EQ(Run(child.path + " " + words, false), 0);
  // The blank counts towards the 126, which leaves room for 125 digits.
  EXPECT_EQ(LogValue(log, "tail"), (" " + words).substr(0, 126));
}

// Two copies of the child: one at a path of exactly 79 characters, one at
// that path with one more letter. Asked for the longer one, DOS loads the
// first.
TEST_F(RunFixture, ProgramPathIsCutTo79Characters) {
  const std::size_t fixed = folder.path.size() + std::string("/").size() + std::string("/dwvcmd").size();
  if (fixed + 1 > 79) GTEST_SKIP() << "the temporary folder's path is too long";
  // Fills the path up to 79 exactly: with a folder path of 20 characters, fixed is 20 + 1 + 7 = 28
  // and the pad is 51 letters. The skip above leaves at least one letter, as the pad is a folder
  // name of its own.
  const std::string pad(79 - fixed, 'p');
  const std::string exact = folder.path + "/" + pad + "/dwvcmd";
  ASSERT_EQ(exact.size(), 79u);
  std::filesystem::create_directory(folder / pad);
  std::filesystem::copy_file(exectest::ChildHostPath(), exact);
  std::filesystem::copy_file(exectest::ChildHostPath(), exact + "X");
  EnvGuard comspecGuard("COMSPEC", exact + "X");
  EXPECT_EQ(Run("exit 0"), 0);
  EXPECT_EQ(LogValue(log, "self"), exact);
}

TEST_F(RunFixture, ChildStartsInASessionOfItsOwnOnAPseudoTerminal) {
  // The literal is split before "cher" because its c is a hex digit and would be read as part of
  // the escape.
  EnvGuard echo("DWV_EXEC_CHILD_ECHO", "B\xc3\xbc" "cher \xcd\xb9");  // host text, UTF-8
  EXPECT_EQ(Run("exit 0"), 0);
  EXPECT_EQ(LogValue(log, "echo"), "B\xc3\xbc" "cher \xcd\xb9");
  // A process that leads its own session and its own group has its pid as both ids.
  const std::string pid = LogValue(log, "pid");
  EXPECT_EQ(LogValue(log, "sid"), pid);
  EXPECT_EQ(LogValue(log, "pgid"), pid);
  EXPECT_EQ(LogValue(log, "tty"), "yes");
  EXPECT_EQ(LogValue(log, "ctty"), "no");
  EXPECT_EQ(LogValue(log, "cols"), "80");
  EXPECT_EQ(LogValue(log, "rows"), "25");
  EXPECT_EQ(LogValue(log, "mask"), "0");
  EXPECT_EQ(LogValue(log, "sigchld"), "default");
}

TEST_F(RunFixture, ComspecThatNamesNoProgramGivesItsDosError) {
  const std::string text = folder / "TEXT.TXT";
  dostest::WriteBytes(text, "not a program\n");
  // Unlike TEXT.TXT this file gets the execute bit, so it is not turned down with 5 but fails on
  // loading, with 11.
  const std::string script = folder / "GARBAGE";
  dostest::WriteBytes(script, "\x7f\x45\x4c\x46garbage");
  ::chmod(script.c_str(), 0755);
  std::filesystem::create_directory(folder / "SUB");
  struct Case {
    std::optional<std::string> comspec;
    std::int16_t result;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2},               // not set: an empty program path
      {folder / "MISSING.EXE", 2},     // no such file
      {folder / "NODIR/X.EXE", 3},     // no such path
      {folder / "SUB", 5},             // a folder
      {text, 5},                       // not executable
      {script, 11},                    // no program the host can load
      {std::string("Q:\\X.EXE"), 15},  // a drive that is not mapped
  };
  // Keeps a drive Q from the tester's own environment from turning the last case into another
  // error.
  EnvGuard noDriveQ("DWV_DRIVE_Q", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec.value_or("<unset>"));
    EnvGuard comspecGuard("COMSPEC", c.comspec);
    Events().clear();
    EXPECT_EQ(Run("exit 0"), c.result);
    EXPECT_EQ(DosLastError(), static_cast<std::uint16_t>(c.result));
    // A failed start reports the same events as a run that worked, so only the result and the DOS
    // error tell them apart.
    EXPECT_EQ(Events(), (Ev{{0, 0}, {2, 0}, {3, 0}}));
  }
  EXPECT_FALSE(dostest::Exists(log));
}

// A folder deeper than 79 characters holding a copy of the child as dwvcmd,
// beside a would-be dirweave.
struct DeepFolder {
  std::string path;
  explicit DeepFolder(const TempDir& base) {
    path = base.path;
    while (path.size() <= 100) path += "/deeper-and-deeper";
    std::filesystem::create_directories(path);
    std::filesystem::copy_file(exectest::ChildHostPath(), path + "/dwvcmd");
  }
};

TEST_F(RunFixture, ComspecDeeperThan79CharactersIsCut) {
  DeepFolder deep(folder);
  EnvGuard comspecGuard("COMSPEC", deep.path + "/dwvcmd");
  const std::int16_t result = Run("exit 0");
  // Where the cut falls depends on the length of the temporary folder's path, so file not found
  // and path not found are both accepted.
  EXPECT_TRUE(result == 2 || result == 3) << result;
  EXPECT_FALSE(dostest::Exists(log));
}

TEST_F(RunFixture, SuppliedComspecReachesAnInterpreterDeeperThan79Characters) {
  DeepFolder deep(folder);
  std::vector<std::unique_ptr<EnvGuard>> drives;
  // Guards every drive variable at its present value, so that a mapping made by
  // DosSupplyComspecFor is undone when the test ends.
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("DWV_DRIVE_") + letter;
    drives.push_back(std::make_unique<EnvGuard>(name, std::getenv(name.c_str())));
  }
  EnvGuard comspecGuard("COMSPEC", nullptr);
  ASSERT_TRUE(DosSupplyComspecFor(deep.path + "/dirweave"));
  const std::string comspec = std::getenv("COMSPEC");
  EXPECT_LE(comspec.size(), 79u);
  // The drive letter stands for the whole deep folder, which brings the path down to 9 characters.
  // Which letter is taken is left open.
  EXPECT_EQ(comspec.substr(1), ":\\dwvcmd");
  EXPECT_EQ(std::getenv((std::string("DWV_DRIVE_") + comspec[0]).c_str()),
            std::filesystem::canonical(deep.path).string());
  EXPECT_EQ(Run("exit 0"), 0);
  EXPECT_EQ(LogValue(log, "tail"), "/C exit 0");
}

// Memory services whose figures and refusals a test chooses.
struct FakeMemory {
  std::uint16_t blockSize = 0x9000;
  std::uint32_t heapTop = 0;
  std::uint32_t heapEnd = 0;
  int refuse = 0;  // the resize request (1 or 2) that DOS refuses
  std::vector<std::uint16_t> resizes;
};
// The functions in kFake capture nothing and share this one object. Heap replaces it whole, which
// also empties the list of resizes.
FakeMemory gFake;
const DosMemoryServices kFake{[] { return gFake.blockSize; }, [] { return gFake.heapTop; },
                              [] { return gFake.heapEnd; }, [](std::uint32_t linear) { gFake.heapEnd = linear; },
                              [](std::uint16_t paragraphs) -> std::uint16_t {
                                gFake.resizes.push_back(paragraphs);
                                // The request is already in the list here, so the size is its
                                // number counted from 1, and a refuse of 0 matches none.
                                return static_cast<int>(gFake.resizes.size()) == gFake.refuse ? 8 : 0;
                              }};

struct MemoryFixture : RunFixture {
  void SetUp() override {
    RunFixture::SetUp();
    SetDosMemory(&kFake);
  }
  void TearDown() override { SetDosMemory(nullptr); }
  // A heap with `releasable` paragraphs above its top.
  static void Heap(std::uint16_t releasable, int refuse = 0) {
    gFake = FakeMemory{};
    gFake.heapTop = 0x20000;
    // The extra paragraph is the one held back: 1250 releasable gives a gap of 1251 * 16 = 20016
    // bytes, and 20016 >> 4 less 1 is 1250 again.
    gFake.heapEnd = gFake.heapTop + (static_cast<std::uint32_t>(releasable) + 1) * 16;
    gFake.refuse = refuse;
  }
};

TEST_F(MemoryFixture, TooLittleToReleaseIsMinus4AndNothingHappens) {
  // 1249 is the largest amount still refused; 1250, tried after the loop, is the smallest that
  // runs.
  for (std::uint16_t releasable : {std::uint16_t{1}, std::uint16_t{1249}}) {
    Heap(releasable);
    Events().clear();
    EXPECT_EQ(Run("exit 0"), -4);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(gFake.resizes.empty());
    EXPECT_EQ(gFake.heapEnd, gFake.heapTop + (releasable + 1u) * 16);
  }
  EXPECT_FALSE(dostest::Exists(log));
  Heap(1250);
  EXPECT_EQ(Run("exit 0"), 0);
  // The block shrinks by what is releasable and then returns to full size: 36864 - 1250 = 35614
  // paragraphs, then 36864.
  EXPECT_EQ(gFake.resizes, (std::vector<std::uint16_t>{0x9000 - 1250, 0x9000}));
}

TEST_F(MemoryFixture, ShrinkRefusedIsMinus2AndNothingRuns) {
  Heap(4000, 1);
  const std::uint32_t heapEnd = gFake.heapEnd;
  EXPECT_EQ(Run("exit 0"), -2);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(gFake.heapEnd, heapEnd);
  EXPECT_FALSE(dostest::Exists(log));
}

TEST_F(MemoryFixture, RegrowRefusedIsMinus3AfterTheRun) {
  Heap(4000, 2);
  EXPECT_EQ(Run("exit 0"), -3);
  // The child has run, as its log shows, but after the refused regrow neither event 2 nor event 3
  // is reported.
  EXPECT_EQ(Events(), (Ev{{0, 0}}));
  EXPECT_EQ(gFake.heapEnd, gFake.heapTop);  // stays lowered
  EXPECT_EQ(LogValue(log, "tail"), "/C exit 0");
  EXPECT_EQ(gFake.resizes, (std::vector<std::uint16_t>{0x9000 - 4000, 0x9000}));
}

TEST_F(MemoryFixture, EventOneCarriesTheReleasableKilobytesLess240Paragraphs) {
  exectest::EmptyStdin stdinEmpty;
  struct Case {
    std::uint16_t releasable;
    int value;
  };
  // The value is (releasable - 240) in 16 bits, shifted by 6 since 64 paragraphs make a kilobyte.
  // 1250 gives 1010 >> 6 = 15, and 0x8000 gives 32528 >> 6 = 508. 0 wraps to 65296 and gives 1020;
  // it also shows that the minimum of 1250 does not hold for an empty command.
  for (const Case& c : {Case{0, 1020}, Case{1250, 15}, Case{0x8000, 508}}) {
    SCOPED_TRACE(c.releasable);
    Heap(c.releasable);
    Events().clear();
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(Events(), (Ev{{0, 0}, {1, c.value}, {3, 0}}));
    EXPECT_EQ(gFake.resizes.front(), static_cast<std::uint16_t>(0x9000 - c.releasable));
    EXPECT_EQ(gFake.heapEnd, gFake.heapTop + (c.releasable + 1u) * 16);
  }
}

}  // namespace
}  // namespace dwv
