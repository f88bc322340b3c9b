/*
 * Splits command text in one left-to-right pass: the helpers share a position by reference and
 * move it past what they consume. For a start with arguments, SplitTail comes first and its text
 * after /C goes on to ParseCommandLine; session lines skip that step. No state is kept between
 * calls.
 */
#include "interpreter/command_line.h"

#include <utility>

#include "codepage/ascii_case.h"

namespace dwv::cmd {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsRedirect(char c) { return c == '<' || c == '>'; }


void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
}

// Reads one word from `pos`: up to a blank or a redirection character outside
// quotes. Quotes are removed; an unclosed quote runs to the end of the line.
// `any` tells whether anything was there at all, so "" is an empty word.
std::string ReadWord(std::string_view line, std::size_t& pos, bool& any) {
  std::string word;
  bool quoted = false;
  any = false;
  for (; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (IsBlank(c) || IsRedirect(c)) {
      // The stopping character stays at `pos` for the caller, so `a>b` gives the word `a` and then
      // a redirection.
      break;
    } else if (c == '"') {
      quoted = true;
    } else {
      word.push_back(c);
    }
    any = true;
  }
  return word;
}

}  // namespace

ParseStatus ParseCommandLine(std::string_view line, CommandLine& out) {
  out = {};
  // Without a line end, find_first_of gives npos and substr keeps the whole line.
  line = line.substr(0, line.find_first_of("\r\n"));
  std::size_t pos = 0;
  while (true) {
    SkipBlanks(line, pos);
    if (pos == line.size()) return ParseStatus::kOk;
    bool any = false;
    if (!IsRedirect(line[pos])) {
      // Blanks and operators are ruled out here, so ReadWord consumes at least one character and
      // the loop advances.
      out.words.push_back(ReadWord(line, pos, any));
      continue;
    }
    Redirection redirection;
    if (line[pos] == '<') {
      redirection.kind = RedirectKind::kInput;
      ++pos;
    } else if (pos + 1 < line.size() && line[pos + 1] == '>') {
      redirection.kind = RedirectKind::kAppend;
      pos += 2;
    } else {
      redirection.kind = RedirectKind::kOutput;
      ++pos;
    }
    SkipBlanks(line, pos);
    redirection.file = ReadWord(line, pos, any);
    // `>>>x` fails here: two characters make the append, and the third stops ReadWord at once.
    if (redirection.file.empty()) return ParseStatus::kMissingFileName;
    out.redirections.push_back(std::move(redirection));
  }
}

bool IsNulDevice(std::string_view file) {
  // Just one colon is dropped, so `NUL::` does not match.
  if (!file.empty() && file.back() == ':') file.remove_suffix(1);
  return file.size() == 3 && AsciiUpper(file[0]) == 'N' && AsciiUpper(file[1]) == 'U' &&
         AsciiUpper(file[2]) == 'L';
}

TailKind SplitTail(std::string_view tail, std::string& command) {
  command.clear();
  std::size_t pos = 0;
  SkipBlanks(tail, pos);
  tail.remove_prefix(pos);
  if (tail.empty() || tail.find_first_not_of("\r\n") == std::string_view::npos) return TailKind::kInteractive;
  if (tail.size() < 2 || tail[0] != '/' || AsciiUpper(tail[1]) != 'C') return TailKind::kUnknown;
  // No blank is required after the C: `/Cdir` gives `dir`, and `/C` alone an empty command.
  tail.remove_prefix(2);
  pos = 0;
  SkipBlanks(tail, pos);
  command.assign(tail.substr(pos));
  return TailKind::kCommand;
}

}  // namespace dwv::cmd
