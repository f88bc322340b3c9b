#include "driver/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_services.h"
#include "dos/dos_test_folder.h"
#include "shared/run_settings.h"
#include "runtime/runtime.h"
#include "pc/display.h"
#include "pc/terminal.h"
#include "pc/video_adapter.h"

namespace dwv {
namespace {

// The program's start as RunProgram makes it, with the given parameters, in
// a child process of the test: without a controlling terminal, so the
// display stays on the in-memory adapter. The start takes over signal
// dispositions and the display, which must not outlive the child.
void StartWith(const std::vector<std::string>& parameters) {
  ::setsid();
  TerminalClose();
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage = parameters;
  storage.insert(storage.begin(), "dirweave");
  argv.clear();
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  RuntimeStart(static_cast<int>(storage.size()), argv.data());
  VideoPowerOn();
  ConsoleStartup();
  DisplayStart();
  Settings() = RunSettings{};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    std::ofstream(dir_ + "/comment.txt") << "Welcome\r\n";
    mkdir((dir_ + "/SUBDIR").c_str(), 0755);
  }
  dostest::TempDir folder_;
  dostest::CwdGuard cwd_;  // back to the start folder before the folder goes
  std::string dir_;
};

// The exit code of a child whose parser returned and whose settings were
// written, one field a line.
constexpr int kParsed = 42;

[[noreturn]] void ParseAndReport(const std::string& result, const std::vector<std::string>& parameters) {
  StartWith(parameters);
  ParseOptions();
  const RunSettings& s = Settings();
  std::ofstream out(result, std::ios::binary);
  out << s.dirPath.Str() << '\n' << s.listFile.Str() << '\n' << s.ignoreDescriptions << '\n'
      << s.deleteComment << '\n' << s.insertComment << '\n' << s.commentFile.Str() << '\n';
  out.close();
  std::_Exit(out ? kParsed : 1);
}

struct Accepted {
  std::vector<std::string> parameters;
  std::string dirPath;
  std::string listFile;
  bool ignore;
  bool deleteComment;
  bool insertComment;
  std::string commentFile;
};

TEST_F(OptionsTest, AcceptedParametersFillTheRunSettings) {
  const std::string longValue(300, 'x');
  const Accepted cases[] = {
      {{"-dfiles", "/i"}, "FILES\\", "", true, false, false, ""},
      {{"/Dfiles\\", "/fout.lst"}, "FILES\\", "OUT.LST", false, false, false, ""},
      {{"/dir", "/i"}, "IR\\", "", true, false, false, ""},
      {{"/dC:", "/i"}, "C:\\", "", true, false, false, ""},
      {{"/d", "/I"}, "\\", "", true, false, false, ""},
      {{"/dC:\\FILES\\", "/i"}, "C:\\FILES\\", "", true, false, false, ""},
      {{"/cnone", "/i"}, "", "", true, true, false, ""},
      {{"/cNone", "/ixyz"}, "", "", true, true, false, ""},
      {{"/cmissing.txt", "/i"}, "", "", true, false, false, ""},
      {{"/cSUBDIR", "/i"}, "", "", true, false, false, ""},
      {{"/c", "/i"}, "", "", true, false, false, ""},
      {{"/cCOMMENT.TXT", "/i"}, "", "", true, false, true, "COMMENT.TXT"},
      {{"/ccomment.txt", "/cNONE"}, "", "", false, true, true, ""},
      {{"/ccomment.txt", "/cmissing"}, "", "", false, false, true, ""},
      {{"/da", "/db"}, "B\\", "", false, false, false, ""},
      // The longest paths DOS holds: a folder to list of 76 characters with
      // its closing backslash (its search adds "*.*"), a file of 79.
      {{"/d" + std::string(75, 'x'), "/f" + std::string(79, 'y')}, std::string(75, 'X') + "\\",
       std::string(79, 'Y'), false, false, false, ""},
      {{"/d" + std::string(75, 'x') + "\\", "/i"}, std::string(75, 'X') + "\\", "", true, false, false, ""},
      {{"/d\x81\xA4", "/f\x82.lst"}, "\x9A\xA5\\", "E.LST", false, false, false, ""},
      // UTF-8 parameters arrive in CP437: "Bücher", "café╔.lst".
      {{"/dB\xC3\xBC" "cher", "/fcaf\xC3\xA9\xE2\x95\x94.lst"}, "B\x9A" "CHER\\", "CAFE\xC9.LST", false, false,
       false, ""},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string result = dir_ + "/settings.txt";
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.parameters[0] + " " + c.parameters[1]);
    std::remove(result.c_str());
    // The parser must return: a child that ends in it (with any code) has
    // not reported the settings with kParsed.
    EXPECT_EXIT(ParseAndReport(result, c.parameters), ::testing::ExitedWithCode(kParsed), "");
    std::istringstream in(ReadAll(result));
    std::vector<std::string> fields;
    for (std::string line; std::getline(in, line);) fields.push_back(line);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], c.dirPath);
    EXPECT_EQ(fields[1], c.listFile);
    EXPECT_EQ(fields[2], c.ignore ? "1" : "0");
    EXPECT_EQ(fields[3], c.deleteComment ? "1" : "0");
    EXPECT_EQ(fields[4], c.insertComment ? "1" : "0");
    EXPECT_EQ(fields[5], c.commentFile);
  }
}

void ParseInChild(const std::string& dump, const std::vector<std::string>& parameters) {
  setenv("DWV_SCREEN_DUMP", dump.c_str(), 1);
  StartWith(parameters);
  ParseOptions();
  std::_Exit(99);
}

struct Rejected {
  std::vector<std::string> parameters;
  std::string invalidLine;  // empty: the help screen only
};

// Each case runs in a child process, which ends through the help screen;
// its final screen is read back from the dump file.
TEST_F(OptionsTest, HelpScreenAndInvalidOptions) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const Rejected cases[] = {
      {{}, ""},
      {{"/dC:\\FILES\\"}, ""},
      {{"/?"}, ""},
      {{"/?", "/x"}, ""},
      {{"/x", "/?"}, "/x is an invalid option."},
      {{"files", "/i"}, "files is an invalid option."},
      {{"/", "/i"}, "/ is an invalid option."},
      {{"-", "/i"}, "- is an invalid option."},
      {{"", "/i"}, " is an invalid option."},
      {{"/i", "/Zebra"}, "/Zebra is an invalid option."},
      {{"/i", std::string("/\xE9\xFF")}, "/\xCE\x98  is an invalid option."},
      {{"/i", "/Z\xC3\xA9\xE2\x95\x94"}, "/Z\xC3\xA9\xE2\x95\x94 is an invalid option."},
  };
  const std::string dump = dir_ + "/screen.txt";
  for (const Rejected& c : cases) {
    std::remove(dump.c_str());
    EXPECT_EXIT(ParseInChild(dump, c.parameters), ::testing::ExitedWithCode(0), "");
    std::vector<std::string> rows;
    std::istringstream in(ReadAll(dump));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 25u);
    std::size_t help = 0;
    if (!c.invalidLine.empty()) {
      EXPECT_EQ(rows[0], c.invalidLine);
      EXPECT_EQ(rows[1], "");
      help = 2;
    }
    EXPECT_EQ(rows[help], "DIRWEAVE is a sysop utility for PCBoard(tm)");
    EXPECT_EQ(rows[help + 10], "     /c[<name>|NONE]   Insert/Delete a comment for ARJ/ZIP compressed files.");
    EXPECT_EQ(rows[help + 12], "     /?             This help screen.");
  }
}

// A path longer than DOS holds would be cut and name another folder or
// file: the run says so, names the drive letters as the way to reach it,
// and ends (exit 0, as the option errors do) before listing anything.
TEST_F(OptionsTest, PathsTooLongForDosAreRefusedWithAReason) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const struct {
    std::vector<std::string> parameters;
    std::string value;
    std::string reason;
    std::string hint;
  } cases[] = {
      {{"/d" + std::string(76, 'x'), "/i"}, std::string(76, 'x'),
       "The /d path is too long for DOS: 77 characters with its closing \\, at most 76.", "/dX:\\<rest>."},
      {{"/i", "/d" + std::string(76, 'x') + "\\"}, std::string(76, 'x') + "\\",
       "The /d path is too long for DOS: 77 characters with its closing \\, at most 76.", "/dX:\\<rest>."},
      {{"/i", "/f" + std::string(85, 'y')}, std::string(85, 'y'), "The /f path is too long for DOS: 85 characters, at most 79.",
       "/fX:\\<rest>."},
      {{"/i", "/c" + std::string(80, 'z')}, std::string(80, 'z'), "The /c path is too long for DOS: 80 characters, at most 79.",
       "/cX:\\<rest>."},
  };
  const std::string dump = dir_ + "/screen.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::remove(dump.c_str());
    EXPECT_EXIT(ParseInChild(dump, c.parameters), ::testing::ExitedWithCode(0), "");
    std::vector<std::string> rows;
    std::istringstream in(ReadAll(dump));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 25u);
    const std::size_t pathRows = (c.value.size() + 79) / 80;
    std::string path;
    for (std::size_t row = 1; row <= pathRows; ++row) path += rows[row];
    EXPECT_EQ(rows[0], c.reason);
    EXPECT_EQ(path, c.value);
    // A path that fills its last row whole leaves an empty row after it.
    const std::size_t hintRow = 1 + pathRows + (c.value.size() % 80 == 0 ? 1 : 0);
    EXPECT_EQ(rows[hintRow], "Reach its folder by a drive letter: DWV_DRIVE_X=<host folder> and " + c.hint);
  }
}

// A parameter is taken as at most 255 characters and the message follows it
// whole, wrapped by the window at 80 columns.
TEST_F(OptionsTest, ALongInvalidParameterKeepsItsMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string dump = dir_ + "/screen.txt";
  for (const std::size_t length : {std::size_t{252}, std::size_t{255}, std::size_t{300}}) {
    SCOPED_TRACE(length);
    std::string parameter = "/z";
    for (std::size_t i = parameter.size(); i < length; ++i) parameter.push_back(static_cast<char>('a' + i % 26));
    std::remove(dump.c_str());
    EXPECT_EXIT(ParseInChild(dump, {"/i", parameter}), ::testing::ExitedWithCode(0), "");
    std::vector<std::string> rows;
    std::istringstream in(ReadAll(dump));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 25u);

    const std::string expected = parameter.substr(0, 255) + " is an invalid option.";
    const std::size_t used = (expected.size() + 79) / 80;
    std::string shown;
    for (std::size_t row = 0; row < used; ++row) {
      std::string text = rows[row];
      if (row + 1 < used) text.resize(80, ' ');
      shown += text;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(rows[used], "");
    EXPECT_EQ(rows[used + 1], "DIRWEAVE is a sysop utility for PCBoard(tm)");
  }
}

}  // namespace
}  // namespace dwv
