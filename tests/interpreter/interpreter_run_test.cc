// The built dwvcmd run as dirweave runs it: "/C " and the command as one
// argument, in a folder of its own, with real programs from PATH.

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codepage/host_codepage.h"
#include "e2e/harness.h"
#include "support/sorted_names.h"

namespace dwv::cmd {
namespace {

using e2e::BinaryPath;
using e2e::EnvList;
using e2e::ReadFile;
using e2e::RunOptions;
using e2e::RunProgram;
using e2e::RunResult;
using e2e::TempDir;
using e2e::WriteFile;

// Runs the interpreter as a child process and judges it from outside: by its exit status, the
// exact text of its two output streams, and the names and contents of the files left behind. A
// command goes through a small wrapper that fills in the run options, and commands meant to
// succeed quietly go through a second helper on top of it. Each test works in its own temporary
// folder, so a listing of that folder also reveals files that should not have been made. Between
// commands only the files persist, so the order of commands within a test matters.
RunResult Dwvcmd(const std::string& command, const std::string& cwd, EnvList env = {},
                 std::vector<std::string> unsetEnv = {}) {
  RunOptions opts;
  // The whole tail is a single argument, so splitting it at blanks and reading its quotes is left
  // to dwvcmd's own parser.
  opts.args = {"/C " + command};
  opts.cwd = cwd;
  opts.env = std::move(env);
  opts.unsetEnv = std::move(unsetEnv);
  return RunProgram(BinaryPath("dwvcmd"), opts);
}

// A set compares without regard to order, and comparing it whole catches a stray file as well as a
// missing one.
std::set<std::string> Names(const std::string& folder) {
  const std::vector<std::string> names = testsupport::SortedNames(folder);
  return {names.begin(), names.end()};
}

// ASSERT_EQ needs a void function and returns from this helper alone: after a failed mkdir the
// calling test still goes on.
void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Expects a quiet success: status 0, nothing on standard error and exactly
// `out` on standard output.
void ExpectRuns(const std::string& command, const std::string& cwd, const std::string& out, EnvList env = {}) {
  const RunResult r = Dwvcmd(command, cwd, std::move(env));
  EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
  EXPECT_EQ(r.err, "") << command;
  EXPECT_EQ(r.out, out) << command;
}

TEST(DwvcmdRun, RedirectsToAndFromFilesWithDosNames) {
  TempDir dir;
  MakeDir(dir.path + "/Sub Folder");
  WriteFile(dir.path + "/my note.txt", "a note\n");

  // The commands below build on each other: OUT.TXT is created as "abc", grows to "abcdef", is
  // copied in that state, and is cut to "x" near the end.
  ExpectRuns("printf abc >OUT.TXT", dir.path, "");
  EXPECT_EQ(ReadFile(dir.path + "/OUT.TXT"), "abc");
  ExpectRuns("printf def>>out.txt", dir.path, "");  // the existing file, whatever its case
  EXPECT_EQ(ReadFile(dir.path + "/OUT.TXT"), "abcdef");
  ExpectRuns("printf new >> NEW.TXT", dir.path, "");
  EXPECT_EQ(ReadFile(dir.path + "/NEW.TXT"), "new");
  ExpectRuns("cat<OUT.TXT>COPY.TXT", dir.path, "");
  EXPECT_EQ(ReadFile(dir.path + "/COPY.TXT"), "abcdef");
  // Quotes keep the blank inside each name. The folder was made as "Sub Folder", so both the
  // backslash and the different case have to be resolved to reach it.
  ExpectRuns("cat <\"MY NOTE.TXT\" >\"SUB FOLDER\\COPY.TXT\"", dir.path, "");
  EXPECT_EQ(ReadFile(dir.path + "/Sub Folder/COPY.TXT"), "a note\n");
  ExpectRuns("cat <\"sub folder/copy.txt\"", dir.path, "a note\n");
  ExpectRuns("printf x >OUT.TXT", dir.path, "");  // > truncates
  EXPECT_EQ(ReadFile(dir.path + "/OUT.TXT"), "x");
  // One OUT.TXT and no out.txt: had the append in lower case missed the existing file, a second
  // entry would appear here.
  EXPECT_EQ(Names(dir.path),
            (std::set<std::string>{"COPY.TXT", "NEW.TXT", "OUT.TXT", "Sub Folder", "my note.txt"}));
}

TEST(DwvcmdRun, NulIsTheEmptyDeviceInAnyCase) {
  TempDir dir;
  for (const char* command : {"cat <NUL", "cat<nul:", "printf x >NuL", "printf x>>nul:", "printf x > NUL"}) {
    ExpectRuns(command, dir.path, "");
  }
  // An ordinary file created under any spelling of NUL would be listed here.
  EXPECT_TRUE(Names(dir.path).empty());
}

TEST(DwvcmdRun, DriveLettersNameTheirMappedFolders) {
  TempDir dir;
  MakeDir(dir.path + "/files");
  WriteFile(dir.path + "/files/in.txt", "on drive Q\n");
  const EnvList env = {{"DWV_DRIVE_Q", dir.path + "/files"}};
  // "Q:\" and "q:" without a backslash both lead to the mapped folder, and the letter's case does
  // not matter.
  ExpectRuns("cat <Q:\\IN.TXT >q:OUT.TXT", dir.path, "", env);
  EXPECT_EQ(ReadFile(dir.path + "/files/OUT.TXT"), "on drive Q\n");

  // The variable is removed from the child's environment, so a mapping inherited from the machine
  // running the test cannot make drive R valid.
  const RunResult r = Dwvcmd("printf x >R:\\X.TXT", dir.path, {}, {"DWV_DRIVE_R"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot open R:\\X.TXT: Invalid drive\n");
}

TEST(DwvcmdRun, ARedirectionThatCannotBeOpenedRunsNothing) {
  TempDir dir;
  MakeDir(dir.path + "/SUB");
  struct Case {
    const char* command;
    const char* message;
  };
  // The first three rows separate a missing file in an existing folder, a missing folder, and a
  // folder used as the target. In "> <NUL" the first sign is followed by another redirection
  // instead of a name, and an empty pair of quotes counts as no name.
  const Case cases[] = {
      {"<MISSING.TXT printf ran", "Cannot open MISSING.TXT: File not found\n"},
      {"printf ran >NOPE\\OUT.TXT", "Cannot open NOPE\\OUT.TXT: Path not found\n"},
      {"printf ran >SUB", "Cannot open SUB: Access denied\n"},
      {"pkzip -z A.ZIP<", "Syntax error: a redirection without a file name\n"},
      {"printf ran <", "Syntax error: a redirection without a file name\n"},
      {"printf ran > <NUL", "Syntax error: a redirection without a file name\n"},
      {"printf ran >\"\"", "Syntax error: a redirection without a file name\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Dwvcmd(c.command, dir.path);
    EXPECT_EQ(r.exitCode, 1) << c.command;
    // "ran" on standard output would mean that printf was started despite the failed redirection.
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_EQ(r.err, c.message) << c.command;
  }
  EXPECT_EQ(Names(dir.path), std::set<std::string>{"SUB"});
}

TEST(DwvcmdRun, PassesTheCommandsExitStatusOn) {
  TempDir dir;
  struct Case {
    std::string command;
    int status;
  };
  // The last row starts a second dwvcmd inside the first: the inner one gives 127 for the unknown
  // command and the outer one has to hand that on.
  const Case cases[] = {
      {"true", 0},
      {"false", 1},
      {"ls NO-SUCH-FILE >NUL", 2},
      {std::string("\"").append(BinaryPath("dwvcmd")).append("\" /C NO-SUCH-COMMAND-DWV"), 127},
  };
  for (const Case& c : cases) {
    // Only the status is compared, since ls and the inner dwvcmd write error messages of their
    // own.
    EXPECT_EQ(Dwvcmd(c.command, dir.path).exitCode, c.status) << c.command;
  }
}

TEST(DwvcmdRun, CommandThatIsNotFoundOrCannotRunIsSaidInOneLine) {
  TempDir dir;
  MakeDir(dir.path + "/bin");
  // An executable text without "#!": no shell may be tried on it.
  WriteFile(dir.path + "/bin/plain", "printf SHELL >PWNED.TXT\n");
  ASSERT_EQ(::chmod((dir.path + "/bin/plain").c_str(), 0755), 0);
  WriteFile(dir.path + "/DATA.TXT", "not a program\n");
  const EnvList env = {{"PATH", dir.path + "/bin:/usr/bin:/bin"}};
  struct Case {
    const char* command;
    int status;
    const char* message;
  };
  // Status 127 stands for a command that was not found, 126 for one that was found but could not
  // be run. The message repeats the command word as typed, even when it is empty.
  const Case cases[] = {
      {"no-such-command-dwv a b", 127, "Bad command or file name: no-such-command-dwv\n"},
      {"C:\\NOWHERE\\PKUNZIP.EXE -o X.ZIP", 127, "Bad command or file name: C:\\NOWHERE\\PKUNZIP.EXE\n"},
      {"NOWHERE\\TOOL", 127, "Bad command or file name: NOWHERE\\TOOL\n"},
      {"\"\"", 127, "Bad command or file name: \n"},
      {".\\DATA.TXT", 126, "Cannot run .\\DATA.TXT: Access denied\n"},
      {"plain", 126, "Cannot run plain: Invalid format\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Dwvcmd(c.command, dir.path, env, {"DWV_DRIVE_C"});
    EXPECT_EQ(r.exitCode, c.status) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_EQ(r.err, c.message) << c.command;
  }
  // PWNED.TXT is absent, so the text of "plain" was not run as a shell script.
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"DATA.TXT", "bin"}));
}

TEST(DwvcmdRun, CommandWordsAreMatchedWithoutRegardToCase) {
  TempDir dir;
  MakeDir(dir.path + "/bin");
  WriteFile(dir.path + "/bin/Tool-DWV", "#!/bin/cat\n");
  ASSERT_EQ(::chmod((dir.path + "/bin/Tool-DWV").c_str(), 0755), 0);
  ExpectRuns("PRINTF [%s] X", dir.path, "[X]");
  // A path word, resolved by the DOS file system: "#!/bin/cat" prints itself.
  ExpectRuns("BIN\\TOOL-DWV", dir.path, "#!/bin/cat\n");
  ExpectRuns("tool-dwv", dir.path, "#!/bin/cat\n", {{"PATH", dir.path + "/bin:/usr/bin:/bin"}});
}

TEST(DwvcmdRun, BuiltInRefusingItsCommandLineShowsItsUsage) {
  TempDir dir;
  const RunResult r = Dwvcmd("ARJ", dir.path);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "\r");  // the carriage return every built-in starts with
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  EXPECT_EQ(r.err.rfind("usage: arj ", 0), 0u) << r.err;
}

// 7z, unrar and tar are built in: with host programs of those names first
// on PATH (each would leave a mark), any command line of theirs, accepted
// or refused, runs the stand-in and never the host program.
TEST(DwvcmdRun, SevenZipUnrarAndTarNeverReachTheHostPrograms) {
  TempDir dir;
  MakeDir(dir.path + "/bin");
  MakeDir(dir.path + "/work");
  for (const char* name : {"7z", "7zz", "unrar", "tar", "7Z", "UNRAR", "TAR"}) {
    const std::string path = dir.path + "/bin/" + name;
    // The mark is written by absolute path beside "bin" and "work", so it shows up whatever folder
    // the host program runs in.
    WriteFile(path, "#!/bin/sh\necho ran >\"" + dir.path + "/HOST-" + name + "\"\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  WriteFile(dir.path + "/NEW.7Z", "not really a 7z");
  const EnvList env = {{"PATH", dir.path + "/bin:/usr/bin:/bin"}};
  struct Case {
    const char* command;
    int status;
    const char* firstLine;
  };
  // Status 1 belongs to accepted forms that then fail on the file, which is no archive; status 2
  // belongs to refused command lines.
  const Case cases[] = {
      {"7z e -y ..\\NEW.7Z FILE_ID.DIZ DESC.SDI", 1, "\r7Z: ..\\NEW.7Z"},
      {"7Z E -Y ..\\NEW.7Z FILE_ID.DIZ", 2, ""},
      {"unrar e -o+ ..\\NEW.7Z FILE_ID.DIZ", 1, "\rUNRAR: ..\\NEW.7Z"},
      {"UnRar x ..\\NEW.7Z", 2, ""},
      {"tar -xzf ..\\NEW.7Z FILE_ID.DIZ", 1, "\rTAR: ..\\NEW.7Z"},
      {"tar -xf ..\\NEW.7Z FILE_ID.DIZ", 1, "\rTAR: ..\\NEW.7Z"},
      {"TAR -cf ..\\NEW.TAR FILE_ID.DIZ", 2, ""},
      {"tar --version", 2, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = Dwvcmd(c.command, dir.path + "/work", env);
    EXPECT_EQ(r.exitCode, c.status) << c.command;
    // An empty firstLine matches any output, so for the refused rows the usage check below does
    // the work.
    EXPECT_EQ(r.out.rfind(c.firstLine, 0), 0u) << c.command << "\n" << r.out;
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << c.command << "\n" << r.err;
    }
  }
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"NEW.7Z", "bin", "work"}));
  EXPECT_TRUE(Names(dir.path + "/work").empty());
}

TEST(DwvcmdRun, TakesTheTailAsOneArgumentOrAsSeveral) {
  TempDir dir;
  RunOptions opts;
  opts.cwd = dir.path;
  // printf reuses its format for each further argument, so "a" and "b" print as "[a][b]" and the
  // brackets show where each argument began and ended.
  opts.args = {"/c", "printf", "[%s]", "a", "b"};
  RunResult r = RunProgram(BinaryPath("dwvcmd"), opts);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "[a][b]");
  // Blanks before the switch are skipped, and the quoted "b c" stays one argument.
  opts.args = {"  /C printf [%s] a \"b c\""};
  r = RunProgram(BinaryPath("dwvcmd"), opts);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "[a][b c]");
  opts.args = {"printf", "x"};
  r = RunProgram(BinaryPath("dwvcmd"), opts);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: dwvcmd [/C command]\n");
}

// Uploaders choose the file names: no character of a name may make dwvcmd
// run anything but the program and arguments the command line names.
TEST(DwvcmdRun, HostileNamesAreOrdinaryArguments) {
  TempDir dir;
  // None of these words holds a blank or a redirection sign, so each should arrive as one
  // argument. A shell given the same line would act on several of them, for instance creating
  // PWNED3 through "|touch".
  const std::vector<std::string> words = {
      "$HOME", "${PATH}", "a&b", "&&", "||", ";rm", "-rf", "'quoted'", "(x)", "^y", "`id`",
      "$(id)", "|touch", "PWNED3", ";touch", "PWNED4", "&&touch", "PWNED5", "~", "~root", "!1", "*", "?.TXT", "%PATH%", "\\", "C:\\X\\",
      "\xc3\xa9t\xc3\xa9", "\xc2\xa0\xe2\x96\xa0",
  };
  std::string command = "printf [%s]";
  std::string expected;
  for (const std::string& w : words) {
    command.append(" ").append(w);
    // The expected text takes each word through CP437 and back, the form in which it should reach
    // the program.
    expected.append("[").append(Cp437ToHost(HostToCp437(w))).append("]");
  }
  // Quoted words with blanks, and a redirection target named like the rest.
  command.append(" \"a b; c\" \"x & y\" >\"A&B;C$(D)'E'~!.TXT\"");
  expected.append("[a b; c][x & y]");
  ExpectRuns(command, dir.path, "");
  EXPECT_EQ(ReadFile(dir.path + "/A&B;C$(D)'E'~!.TXT"), expected);
  // The single entry shows that no PWNED file was made and that the target's own "&", ";" and "$"
  // were taken literally.
  EXPECT_EQ(Names(dir.path), std::set<std::string>{"A&B;C$(D)'E'~!.TXT"});

  // A command line that is not UTF-8 is taken as CP437 bytes as a whole:
  // its words reach the program as the same characters in UTF-8.
  ExpectRuns("printf [%s] \x81\x94\xe9 $(id) \xff\xfe >RAW.TXT", dir.path, "");
  // Byte 0x81 cannot begin a UTF-8 character, so the line is read as CP437: 81, 94 and E9 become
  // ü, ö and Θ, while FF and FE become a no-break space and a black square. "$(id)" stays plain
  // text here too.
  EXPECT_EQ(ReadFile(dir.path + "/RAW.TXT"), "[\xc3\xbc\xc3\xb6\xce\x98][$(id)][\xc2\xa0\xe2\x96\xa0]");
}

}  // namespace
}  // namespace dwv::cmd
