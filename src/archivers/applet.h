#pragma once
// The built-in commands of dwvcmd: the archiver stand-ins. Each is a name,
// the command lines it accepts and its main routine. A routine runs inside
// dwvcmd with the redirections of its command line already in force and the
// current directory as the command found it; it prints its own progress
// lines on standard output.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dwv::cmd {

// The words after the command word, as the command line gave them (CP437,
// quotes removed, redirections taken out).
using Args = std::vector<std::string>;

// What a routine returns for a command line it does not accept: the
// interpreter then prints "usage: " and the usage text and ends with status 2.
inline constexpr int kBadCommandLine = -1;

// No upper limit on the number of operands.
inline constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

// One command line a built-in accepts: its option words in order, then its
// operands. The usage text shows it as the name, the options and the
// operands; the check of a routine's words is MatchForm.
struct AppletForm {
  // The option words, separated by single blanks, each compared as written
  // (in any case with `anyCase`). A word that ends in "{VALUE}" is the text
  // before it followed by a value of one character or more, shown in the
  // usage as the text and VALUE.
  const char* options;
  const char* operands;  // as the usage names them, e.g. "ARCHIVE NAMES..."
  std::size_t minOperands;
  std::size_t maxOperands;  // kAnyCount: no limit
  bool anyCase = false;
};

struct Applet {
  const char* name;  // lower case; the command word is matched without regard to case
  std::span<const AppletForm> forms;  // tried in order; a form may only show a case of an earlier one
  int (*run)(const Args& args);
};

// Which form of a built-in the words after its command word are.
struct FormMatch {
  const AppletForm* form = nullptr;  // null: no form accepts them
  std::size_t operandsAt = 0;        // the index in the words of the first operand
  std::string value;                 // the value of the form's "{VALUE}" word, if it has one
};

// The first form of `applet` that `args` are.
FormMatch MatchForm(const Applet& applet, const Args& args);

// The usage text: each form's command line, one a line.
std::string AppletUsage(const Applet& applet);

}  // namespace dwv::cmd
