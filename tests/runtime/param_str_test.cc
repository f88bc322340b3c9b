#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace dwv {
namespace {

// The runtime's start takes over signal dispositions for the process: it
// runs in a child, which reports each check that fails and exits 0 when all
// hold.
void StartAndCheckParameters() {
  // 200 two-byte letters: 400 bytes of UTF-8, 200 CP437 characters, none cut.
  std::string longUtf8;
  std::string longCp437;
  for (int i = 0; i < 200; ++i) {
    longUtf8 += "\xC3\xBC";
    longCp437 += '\x81';
  }
  static std::vector<std::string> args;  // the runtime keeps the command line
  args = {
      "dirweave",
      "/dB\xC3\xBC" "cher",                 // Bücher
      "/fB\x81" "cher",                     // raw CP437: not UTF-8, as it is
      "/c\xE2\x82\xAC",                     // € has no CP437 code: as it is
      "/d" + longUtf8,
      "/d" + std::string(300, 'x'),
  };
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RuntimeStart(static_cast<int>(args.size()), argv.data());

  int failed = 0;
  auto check = [&](bool holds, const char* what) {
    if (!holds) {
      std::fprintf(stderr, "wrong: %s\n", what);
      ++failed;
    }
  };
  check(ParamCount() == 5, "ParamCount");
  check(ParamStr(1).Str() == "/dB\x81" "cher", "UTF-8 parameter");
  check(ParamStr(2).Str() == "/fB\x81" "cher", "raw CP437 parameter");
  check(ParamStr(3).Str() == "/c\xE2\x82\xAC", "parameter without a CP437 form");
  check(ParamStr(4).Str() == "/d" + longCp437, "long UTF-8 parameter");
  check(ParamStr(5).Str() == "/d" + std::string(253, 'x'), "parameter cut to 255");
  check(ParamStr(6).Str().empty(), "parameter past the last");
  std::fflush(stderr);
  std::_Exit(failed == 0 ? 0 : 1);
}

TEST(ParamStr, ParametersArriveInCp437CutAfterConversion) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(StartAndCheckParameters(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dwv
