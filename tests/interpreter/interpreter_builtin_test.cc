// RunCommandLine in this process with built-ins of the test's own: the
// redirections reach a built-in's standard handles and are taken back after.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "dos/dos_test_folder.h"
#include "interpreter/interpreter.h"

namespace dwv::cmd {
namespace {

using dostest::CwdGuard;
using dostest::Exists;
using dostest::ReadBytes;
using dostest::TempDir;
using dostest::WriteBytes;

// Set by each test built-in on entry and cleared by RunCapturingErrors before a run, so a test can
// tell a built-in that returned a status from a command line that failed before reaching one.
bool gRan = false;

// Copies standard input to standard output upper-cased, through stdio so
// that the interpreter's flush before taking the handles back is needed.
int UpcaseMain(const Args&) {
  gRan = true;
  // An int, because getchar returns EOF outside the range of byte values; in a char, a 0xFF byte
  // could pass for the end of input.
  int c = 0;
  while ((c = std::getchar()) != EOF) std::putchar(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return 0;
}

// Writes its arguments joined by "|" through iostreams and returns 7.
int ArgsMain(const Args& args) {
  gRan = true;
  for (std::size_t i = 0; i < args.size(); ++i) std::cout << (i > 0 ? "|" : "") << args[i];
  return 7;
}

int RefuseMain(const Args&) {
  gRan = true;
  // The refusal comes from the built-in itself, so gRan is already true when the usage is shown.
  return kBadCommandLine;
}

constexpr AppletForm kUpcaseForms[] = {{"", "<IN", 0, 0}};
constexpr AppletForm kArgsForms[] = {{"", "WORDS...", 0, kAnyCount}};
// The first two strings of each form are what the usage text shows, one line a form: "refuse -a
// FILE", then "refuse -b".
constexpr AppletForm kRefuseForms[] = {{"-a", "FILE", 1, 1}, {"-b", "", 0, 0}};
const Applet kUpcase = {"upcase", kUpcaseForms, UpcaseMain};
const Applet kArgs = {"args", kArgsForms, ArgsMain};
const Applet kRefuse = {"refuse", kRefuseForms, RefuseMain};

const Applet* FindTestApplet(std::string_view word) {
  std::string lower(word);
  // Folds ASCII letters only, so "UPCASE" and "Args" find their entries whatever the locale; an
  // unknown word gives a null pointer.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const Applet* applet : {&kUpcase, &kArgs, &kRefuse}) {
    if (lower == applet->name) return applet;
  }
  return nullptr;
}

// The device and inode behind a descriptor, to tell that a handle is back.
std::pair<dev_t, ino_t> Identity(int fd) {
  struct stat st {};
  // A closed descriptor gives {0, 0}, which differs from the identity an open handle had before
  // the run.
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Runs a command line with standard error sent to a file; gives the status
// and what was written there.
int RunCapturingErrors(const TempDir& folder, std::string_view line, std::string& errors) {
  const std::string errPath = folder / "stderr.capture";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  // The close-on-exec flag stays with this descriptor: the copy dup2 puts on standard error does
  // not carry it.
  const int file = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || file < 0) ADD_FAILURE() << "cannot capture standard error";
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  gRan = false;
  const int status = RunCommandLine(line, FindTestApplet);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Read by path once standard error is back, then removed, so the capture is not left among the
  // files of the test's folder.
  errors = ReadBytes(errPath);
  ::unlink(errPath.c_str());
  return status;
}

TEST(InterpreterBuiltIn, ReadsAndWritesTheRedirectedFilesAndTheHandlesComeBack) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
  WriteBytes(folder / "sub/in.txt", "hello, world\n");
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  const auto in = Identity(STDIN_FILENO);
  const auto out = Identity(STDOUT_FILENO);
  std::string errors;
  // No blanks surround the redirections, and SUB\IN.TXT has to find sub/in.txt: the backslash
  // separates folders and case is ignored.
  EXPECT_EQ(RunCapturingErrors(folder, "UPCASE<SUB\\IN.TXT>OUT.TXT", errors), 0);
  EXPECT_TRUE(gRan);
  // Every built-in's output starts with a carriage return.
  EXPECT_EQ(ReadBytes(folder / "OUT.TXT"), "\rHELLO, WORLD\n");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Identity(STDIN_FILENO), in);
  EXPECT_EQ(Identity(STDOUT_FILENO), out);

  // Appending to out.txt must find the existing OUT.TXT, so the text doubles there, second
  // carriage return included, and no lower-case file appears.
  EXPECT_EQ(RunCapturingErrors(folder, "upcase <sub/IN.txt >>out.txt", errors), 0);
  EXPECT_EQ(ReadBytes(folder / "OUT.TXT"), "\rHELLO, WORLD\n\rHELLO, WORLD\n");
  EXPECT_FALSE(Exists(folder / "out.txt"));
}

TEST(InterpreterBuiltIn, GetsItsArgumentsAndGivesItsStatus) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  std::string errors;
  // The quoted path stays one argument and loses its quotes, a&&b is not split, and ;x still
  // counts as an argument although it follows the redirection.
  EXPECT_EQ(RunCapturingErrors(folder, "Args -z \"C:\\MY FILES\\X.ZIP\" a&&b >\"MY OUT.TXT\" ;x", errors), 7);
  EXPECT_EQ(ReadBytes(folder / "MY OUT.TXT"), "\r-z|C:\\MY FILES\\X.ZIP|a&&b|;x");
  EXPECT_EQ(errors, "");
}

TEST(InterpreterBuiltIn, RefusedCommandLineShowsTheUsageAndGivesTwo) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  std::string errors;
  EXPECT_EQ(RunCapturingErrors(folder, "refuse -c", errors), 2);
  EXPECT_TRUE(gRan);
  // The second form is indented by seven blanks, the width of "usage: ".
  EXPECT_EQ(errors, "usage: refuse -a FILE\n       refuse -b\n");
}

TEST(InterpreterBuiltIn, NothingRunsWhenARedirectionFails) {
  TempDir folder;
  CwdGuard cwd;
  ASSERT_EQ(::chdir(folder.path.c_str()), 0);
  const auto in = Identity(STDIN_FILENO);
  const auto out = Identity(STDOUT_FILENO);
  struct Case {
    const char* line;
    const char* message;
  };
  // A missing last name is "File not found", a missing folder on the way "Path not found", and a
  // folder opened as input "Access denied". Two cases name a good output first, so the failure
  // comes with another redirection on the line.
  const Case cases[] = {
      {"upcase >OUT.TXT <MISSING.TXT", "Cannot open MISSING.TXT: File not found\n"},
      {"upcase <NOPE\\IN.TXT", "Cannot open NOPE\\IN.TXT: Path not found\n"},
      {"upcase >OUT.TXT <", "Syntax error: a redirection without a file name\n"},
      {"upcase <.", "Cannot open .: Access denied\n"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(RunCapturingErrors(folder, c.line, errors), 1) << c.line;
    EXPECT_FALSE(gRan) << c.line;
    EXPECT_EQ(errors, c.message) << c.line;
    EXPECT_EQ(Identity(STDIN_FILENO), in) << c.line;
    EXPECT_EQ(Identity(STDOUT_FILENO), out) << c.line;
  }
}

}  // namespace
}  // namespace dwv::cmd
