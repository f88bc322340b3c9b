#pragma once
// A command line of dwvcmd split into its words and redirections. Words are
// separated by blanks (space, tab); double quotes group blanks and the
// redirection characters into a word and are removed. `<`, `>` and `>>`
// start a redirection wherever they stand, attached to a word or not; the
// file name that follows (blanks before it skipped) is read as a word. No
// other character has a meaning: there is no escape, variable, pipe or
// command separator. The text is CP437 throughout.

#include <string>
#include <string_view>
#include <vector>

namespace dwv::cmd {

enum class RedirectKind { kInput, kOutput, kAppend };  // <  >  >>

// One redirection as written: its kind and the DOS file name (quotes removed).
struct Redirection {
  RedirectKind kind = RedirectKind::kInput;
  std::string file;
  bool operator==(const Redirection&) const = default;
};

// A parsed command line: the command word and its arguments in order, and
// the redirections in the order they stand (a later one of a kind wins).
struct CommandLine {
  std::vector<std::string> words;
  std::vector<Redirection> redirections;
};

// kMissingFileName: a redirection operator followed by no name (the end of
// the line, another operator, or an empty quoted name).
enum class ParseStatus { kOk, kMissingFileName };

// Parses `line`, which ends at its first carriage return or line feed, as a
// DOS command tail does. `out` holds what was parsed up to a failure.
ParseStatus ParseCommandLine(std::string_view line, CommandLine& out);

// Whether a redirection file names the empty device: NUL or NUL:, in any case.
bool IsNulDevice(std::string_view file);

// What dwvcmd's argument tail asks for: nothing (an interactive session), one
// command after "/C" (in any case, blanks before it skipped), or something it
// does not understand.
enum class TailKind { kInteractive, kCommand, kUnknown };
TailKind SplitTail(std::string_view tail, std::string& command);

}  // namespace dwv::cmd
