/*
 * Checks the text side of the command interpreter: SplitTail takes the command out of the tail the
 * interpreter is started with, ParseCommandLine splits that command into words and redirections,
 * and IsNulDevice recognises the name of the empty device. Most tests run a table of inputs
 * against expected results. One chains the first two functions, as a command that was cut to a
 * fixed length has to survive both.
 */
#include "interpreter/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dwv::cmd {
namespace {

using Words = std::vector<std::string>;
using Redirections = std::vector<Redirection>;

constexpr RedirectKind kIn = RedirectKind::kInput;
constexpr RedirectKind kOut = RedirectKind::kOutput;
constexpr RedirectKind kApp = RedirectKind::kAppend;

// A file name that follows a redirection sign appears under redirections and not among the words,
// and both lists are compared in order.
struct ParseCase {
  const char* line;
  Words words;
  Redirections redirections;
};

TEST(InterpreterCommandLine, SplitsWordsAndRedirections) {
  // Quotes are removed and join what they enclose to the text around them, so -z"MY NOTE.TXT" is
  // one word. A redirection sign ends a word without a blank: a>b<c d gives the words a and d,
  // output to b and input from c. A digit before the sign stays an ordinary word, and a line end
  // stops the parse.
  const ParseCase cases[] = {
      // The command lines the program builds.
      {"pkunzip -o C:\\FILES\\DEMO.ZIP FILE_ID.DIZ DESC.SDI",
       {"pkunzip", "-o", "C:\\FILES\\DEMO.ZIP", "FILE_ID.DIZ", "DESC.SDI"},
       {}},
      {"pkzip -z C:\\FILES\\DEMO.ZIP<NUL", {"pkzip", "-z", "C:\\FILES\\DEMO.ZIP"}, {{kIn, "NUL"}}},
      {"pkzip -z C:\\FILES\\DEMO.ZIP<NOTES.TXT", {"pkzip", "-z", "C:\\FILES\\DEMO.ZIP"}, {{kIn, "NOTES.TXT"}}},
      {"arj f -zNOTES.TXT C:\\FILES\\DEMO.ARJ", {"arj", "f", "-zNOTES.TXT", "C:\\FILES\\DEMO.ARJ"}, {}},
      {"lha e /m1 /c0 /n2 /s0 X.LZH FILE_ID.DIZ", {"lha", "e", "/m1", "/c0", "/n2", "/s0", "X.LZH", "FILE_ID.DIZ"}, {}},
      // Quoted paths with blanks, also attached to a redirection.
      {"pkunzip -o \"C:\\MY FILES\\X.ZIP\" FILE_ID.DIZ", {"pkunzip", "-o", "C:\\MY FILES\\X.ZIP", "FILE_ID.DIZ"}, {}},
      {"pkzip -z \"C:\\MY FILES\\X.ZIP\"<\"MY NOTE.TXT\"", {"pkzip", "-z", "C:\\MY FILES\\X.ZIP"}, {{kIn, "MY NOTE.TXT"}}},
      {"arj f -z\"MY NOTE.TXT\" A.ARJ", {"arj", "f", "-zMY NOTE.TXT", "A.ARJ"}, {}},
      {"cat \"A<B>C.TXT\"", {"cat", "A<B>C.TXT"}, {}},
      {"cat \"\" x", {"cat", "", "x"}, {}},
      {"cat \"open to the end", {"cat", "open to the end"}, {}},
      // Redirections attached or separate, anywhere, in order.
      {"cat < IN.TXT > OUT.TXT", {"cat"}, {{kIn, "IN.TXT"}, {kOut, "OUT.TXT"}}},
      {"cat<IN.TXT>>LOG.TXT x", {"cat", "x"}, {{kIn, "IN.TXT"}, {kApp, "LOG.TXT"}}},
      {">OUT.TXT cat x", {"cat", "x"}, {{kOut, "OUT.TXT"}}},
      {"cat a>b<c d", {"cat", "a", "d"}, {{kOut, "b"}, {kIn, "c"}}},
      {"cat >>  LOG.TXT", {"cat"}, {{kApp, "LOG.TXT"}}},
      {"cat >A >B", {"cat"}, {{kOut, "A"}, {kOut, "B"}}},
      {"cat 2>ERR", {"cat", "2"}, {{kOut, "ERR"}}},
      // Blanks and line ends.
      {"  \tprintf   a\t b  ", {"printf", "a", "b"}, {}},
      {"printf a\r\nprintf b", {"printf", "a"}, {}},
      {"", {}, {}},
      {"   ", {}, {}},
      // No other character has a meaning.
      {"printf $HOME a&&b ;rm 'q' (x) ^y `id` ~ !1 a|b %PATH% C:\\\\", {"printf", "$HOME", "a&&b", ";rm", "'q'", "(x)", "^y", "`id`", "~", "!1", "a|b", "%PATH%", "C:\\\\"}, {}},
      {"printf \x81\xe9\xff", {"printf", "\x81\xe9\xff"}, {}},
  };
  for (const ParseCase& c : cases) {
    CommandLine parsed;
    EXPECT_EQ(ParseCommandLine(c.line, parsed), ParseStatus::kOk) << c.line;
    EXPECT_EQ(parsed.words, c.words) << c.line;
    EXPECT_EQ(parsed.redirections, c.redirections) << c.line;
  }
}

TEST(InterpreterCommandLine, RedirectionWithoutFileNameIsAnError) {
  // A second sign where the name should be counts as a missing name, and so does a quoted empty
  // name, although an empty quoted word is accepted elsewhere. Only the status is checked here,
  // not what was parsed before the error.
  const char* const lines[] = {
      "pkzip -z A.ZIP<", "pkzip -z A.ZIP< ", "cat >", "cat >>", "cat > <IN.TXT", "cat <>OUT", "cat < \"\"", ">",
  };
  for (const char* line : lines) {
    CommandLine parsed;
    EXPECT_EQ(ParseCommandLine(line, parsed), ParseStatus::kMissingFileName) << line;
  }
}

TEST(InterpreterCommandLine, TheLongestTailTheProgramSendsIsParsedToItsCutEnd) {
  // RunCommand hands at most 126 characters: "/C " and 123 of the command,
  // so a long path can lose its end.
  std::string path = "C:\\";
  while (path.size() < 100) path.append("FOLDER\\");
  path.append("DEMO.ZIP");
  const std::string full = "pkunzip -o " + path + " FILE_ID.DIZ DESC.SDI";
  const std::string tail = ("/C " + full).substr(0, 126);
  // Guards the setup: a shorter command would not be cut, and the test would prove nothing about a
  // lost end.
  ASSERT_EQ(tail.size(), 126u);
  std::string command;
  ASSERT_EQ(SplitTail(tail, command), TailKind::kCommand);
  EXPECT_EQ(command, full.substr(0, 123));
  CommandLine parsed;
  ASSERT_EQ(ParseCommandLine(command, parsed), ParseStatus::kOk);
  // What is left for the next word after the program, its option, the path and one blank: 123 - 11
  // - 109 - 1 = 2, so the last word is "FI" and DESC.SDI is gone entirely. The cut word still
  // parses as a normal one.
  const std::size_t kept = 123 - std::string("pkunzip -o ").size() - path.size() - 1;
  EXPECT_EQ(parsed.words, (Words{"pkunzip", "-o", path, std::string("FILE_ID.DIZ").substr(0, kept)}));
}

// The whole name has to match, with at most one colon after it; a folder in front, an extension or
// a trailing blank makes it an ordinary file name.
TEST(InterpreterCommandLine, NulIsTheEmptyDeviceInAnyCase) {
  for (const char* name : {"NUL", "nul", "NuL", "NUL:", "nul:"}) EXPECT_TRUE(IsNulDevice(name)) << name;
  for (const char* name : {"", "NU", "NULL", "NUL.TXT", "NUL::", ":NUL", "X\\NUL", "NUL "}) {
    EXPECT_FALSE(IsNulDevice(name)) << name;
  }
}

TEST(InterpreterCommandLine, TailNamesTheCommandAfterSlashC) {
  struct TailCase {
    const char* tail;
    TailKind kind;
    const char* command;
  };
  // The switch letter works in either case, and blanks around it are optional. A bare /C is still
  // a command, just an empty one, while a tail that is empty or holds only blanks or a carriage
  // return means an interactive session.
  const TailCase cases[] = {
      {"/C pkunzip -o X.ZIP FILE_ID.DIZ DESC.SDI", TailKind::kCommand, "pkunzip -o X.ZIP FILE_ID.DIZ DESC.SDI"},
      {"/c pkzip -z A.ZIP<NUL", TailKind::kCommand, "pkzip -z A.ZIP<NUL"},
      {"   /C   arj f -zNUL A.ARJ", TailKind::kCommand, "arj f -zNUL A.ARJ"},
      {"/Cprintf x", TailKind::kCommand, "printf x"},
      {"/C", TailKind::kCommand, ""},
      {"", TailKind::kInteractive, ""},
      {"  ", TailKind::kInteractive, ""},
      {"\r", TailKind::kInteractive, ""},
      {"printf x", TailKind::kUnknown, ""},
      {"/K printf x", TailKind::kUnknown, ""},
      {"/", TailKind::kUnknown, ""},
  };
  for (const TailCase& c : cases) {
    // Filled beforehand so that the rows expecting an empty command show that SplitTail clears the
    // old text for the interactive and unknown kinds too.
    std::string command = "left over";
    EXPECT_EQ(SplitTail(c.tail, command), c.kind) << c.tail;
    EXPECT_EQ(command, c.command) << c.tail;
  }
}

}  // namespace
}  // namespace dwv::cmd
