// What a command says for the run log is checked record by record: only one
// line of the built-in that runs, or an interpreter's note, without control
// codes and within its bounds, reaches the line; everything else leaves one
// note in its place.
#include "runlog/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dwv {
namespace {

TEST(CommandWords, ARecordPassesOnlyAsTheBuiltInsOrTheInterpretersWords) {
  struct Case {
    const char* what;
    std::string record;
    const char* speaker;
    bool accepted;
  };
  // "pkunzip: " is 9 bytes long, so this record has exactly kCommandWordsMax bytes and the later
  // case with one more x is the first length refused.
  const std::string atBound = "pkunzip: " + std::string(kCommandWordsMax - 9, 'x');
  // An interpreter's note passes whichever built-in is named, even none. The zero-byte record
  // gives its length, 14, because a plain C string would end at the zero. The C1 case splits its
  // literal since \x9B would otherwise take the following 2 as another hex digit.
  const std::vector<Case> cases = {
      {"the built-in's words", "pkunzip: FILE_ID.DIZ extracted, DESC.SDI extracted; ", "pkunzip", true},
      {"a comment change's", "pkzip: comment set; ", "pkzip", true},
      {"the interpreter's note", "dwvcmd: Landlock ABI 3, not in force: TCP rules; ", "arj", true},
      {"the interpreter's note with no built-in known", "dwvcmd: not confined; ", "", true},
      {"one left copy removed", "1 hidden copy left by a cut comment change removed; ", "pkzip", true},
      {"left copies removed", "12 hidden copies left by cut comment changes removed; ", "arj", true},
      {"UTF-8 text", "pkunzip: CAF\xC3\x89.TXT extracted; ", "pkunzip", true},
      {"exactly at the bound", atBound, "pkunzip", true},
      {"a forged entry", "FORGED.ZIP  pkunzip: ... extracted", "pkunzip", false},
      {"another built-in's words", "arj: FILE_ID.DIZ extracted; ", "pkunzip", false},
      {"a longer name that starts with the built-in's", "pkunzipx: read; ", "pkunzip", false},
      {"the name without its colon and blank", "pkunzip:read; ", "pkunzip", false},
      {"the built-in's words with no built-in known", "pkunzip: read; ", "", false},
      {"a carriage return", "pkunzip: read\rFORGED.ZIP  ok; ", "pkunzip", false},
      {"an escape sequence", "pkunzip: \x1B[2J; ", "pkunzip", false},
      {"a tab", "pkunzip:\tread; ", "pkunzip", false},
      {"DEL", "pkunzip: read\x7F; ", "pkunzip", false},
      {"a C1 control in UTF-8", "pkunzip: \xC2\x9B" "2J; ", "pkunzip", false},
      {"a zero byte", std::string("pkunzip: a\0b; ", 14), "pkunzip", false},
      {"one byte past the bound", atBound + "x", "pkunzip", false},
      {"no copy counted", "0 hidden copies left by cut comment changes removed; ", "pkzip", false},
      {"one copy counted as many", "1 hidden copies left by cut comment changes removed; ", "pkzip", false},
      {"a left-copy note with more after it", "1 hidden copy left by a cut comment change removed; x", "pkzip", false},
      {"nothing", "", "pkunzip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWordsAccepted(c.record, c.speaker), c.accepted) << c.what;
  }
}

// What one stream of a command's channel leaves in the line.
std::string Heard(const char* commandWord, const std::vector<std::string>& pieces) {
  // One CommandWords serves all the pieces, so a record split between two of them is put together
  // again.
  CommandWords words = CommandWordsOf(commandWord);
  std::string line = "A.ZIP  ";
  for (const std::string& piece : pieces) TakeCommandWords(words, piece, line);
  // Has to follow the last piece: it marks the end of the stream, where a record without a line
  // end is still to be judged.
  EndCommandWords(words, line);
  return line;
}

TEST(CommandWords, AStreamLeavesWhatPassesInOrderAndOneNoteForWhatDoesNot) {
  const std::string refused(kCommandWordsRefused);
  const std::string cut(kCommandWordsCut);
  // 9 + kCommandWordsMax bytes before the line end, so it is too long whatever the bound is.
  const std::string longRecord = "pkunzip: " + std::string(kCommandWordsMax, 'x') + "\n";
  // Records that pass, 1000 bytes each with their line end.
  const std::string record = "pkunzip: " + std::string(989, 'w') + "; \n";
  std::vector<std::string> many;
  // Three records more than fit: a bound of 4500 would give 4 + 3 = 7.
  for (std::size_t i = 0; i < kCommandWordsKept / (record.size() - 1) + 3; ++i) many.push_back(record);
  // The expected text holds whole records only; one that would pass the bound is left out
  // entirely, not cut in its middle.
  std::string kept;
  while (kept.size() + record.size() - 1 <= kCommandWordsKept) kept += record.substr(0, record.size() - 1);

  // The line ends separate records but do not reach the log line.
  EXPECT_EQ(Heard("PKUNZIP", {"pkunzip: FILE_ID.DIZ ", "extracted; \npkunzip: more; \n"}),
            "A.ZIP  pkunzip: FILE_ID.DIZ extracted; pkunzip: more; ");
  EXPECT_EQ(Heard("pkunzip", {"pkunzip: said last, without a line end; "}),
            "A.ZIP  pkunzip: said last, without a line end; ");
  // Three of the four records are refused, yet the note stands once, in the place of the first.
  EXPECT_EQ(Heard("pkunzip", {"FORGED.ZIP  pkunzip: ... extracted\n", "pkunzip: read; \n", "\x1B[31m\n",
                              "FORGED.ZIP  again\n"}),
            "A.ZIP  " + refused + "pkunzip: read; ");
  // The tail of the long record must not count as a record of its own, and the next one must pass
  // again. The split needs a record of at least 3000 bytes, as substr throws when it starts past
  // the end.
  EXPECT_EQ(Heard("pkunzip", {longRecord.substr(0, 3000), longRecord.substr(3000), "pkunzip: after; \n"}),
            "A.ZIP  " + refused + "pkunzip: after; ");
  // Too much without any line end is refused as well, with a single note.
  EXPECT_EQ(Heard("pkunzip", {"pkunzip: " + std::string(kCommandWordsMax * 3, 'y')}), "A.ZIP  " + refused);
  // Three records do not fit, but the cut is noted once, behind the last one kept.
  EXPECT_EQ(Heard("pkunzip", many), "A.ZIP  " + kept + cut);
  EXPECT_EQ(Heard("pkunzip", {}), "A.ZIP  ");
  // An empty record is refused like any other, whereas a stream that says nothing leaves no note.
  EXPECT_EQ(Heard("pkunzip", {"\n\n"}), "A.ZIP  " + refused);
}

}  // namespace
}  // namespace dwv
