#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace dwv {
namespace {

TEST(ParamStr, ParametersArriveInCp437CutAfterConversion) {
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

  EXPECT_EQ(ParamCount(), 5);
  EXPECT_EQ(ParamStr(1).Str(), "/dB\x81" "cher");
  EXPECT_EQ(ParamStr(2).Str(), "/fB\x81" "cher");
  EXPECT_EQ(ParamStr(3).Str(), "/c\xE2\x82\xAC");
  EXPECT_EQ(ParamStr(4).Str(), "/d" + longCp437);
  EXPECT_EQ(ParamStr(5).Str(), "/d" + std::string(253, 'x'));
  EXPECT_EQ(ParamStr(6).Str(), "");
}

}  // namespace
}  // namespace dwv
