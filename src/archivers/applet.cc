/*
 * Checks a command line against the forms a built-in accepts and writes its usage text from those
 * same forms. MatchForm tries the forms in order; for each, the option words are compared one by
 * one with the arguments, and what is left over is counted as operands. The match points into the
 * applet's own forms, so they must outlive it.
 */
#include "archivers/applet.h"

#include <utility>

#include "codepage/ascii_case.h"

namespace dwv::cmd {

namespace {

// The next blank-separated word of `words`, taken off its front; empty at
// the end.
std::string_view TakeWord(std::string_view& words) {
  const std::size_t blank = words.find(' ');
  const std::string_view word = words.substr(0, blank);
  // From "e -y" this takes "e" and leaves "-y", then takes "-y" and leaves nothing. Two blanks in
  // a row would give an empty word, which FormMatches takes for the end of the options.
  words.remove_prefix(blank == std::string_view::npos ? words.size() : blank + 1);
  return word;
}

bool SameText(std::string_view a, std::string_view b, bool anyCase) {
  return anyCase ? SameIgnoringAsciiCase(a, b) : a == b;
}

// Whether `word` is the option word `spec`; the value of a "{VALUE}" word
// goes to `value`.
bool OptionMatches(std::string_view spec, std::string_view word, bool anyCase, std::string& value) {
  const std::size_t brace = spec.find('{');
  if (brace == std::string_view::npos) return SameText(spec, word, anyCase);
  // For "-z{FILE}" the brace is at 2, so "-z" alone is refused and "-zA.TXT" gives the value
  // "A.TXT".
  if (word.size() <= brace || !SameText(spec.substr(0, brace), word.substr(0, brace), anyCase)) return false;
  value.assign(word.substr(brace));
  return true;
}

bool FormMatches(const AppletForm& form, const Args& args, FormMatch& match) {
  std::string_view options = form.options;
  std::size_t at = 0;
  std::string value;
  for (std::string_view spec = TakeWord(options); !spec.empty(); spec = TakeWord(options), ++at) {
    if (at >= args.size() || !OptionMatches(spec, args[at], form.anyCase, value)) return false;
  }
  // Cannot wrap below zero: each option word passed has used up one existing argument.
  const std::size_t operands = args.size() - at;
  if (operands < form.minOperands || operands > form.maxOperands) return false;
  // Written only on full success, so a form that fails halfway leaves the caller's match empty.
  match = FormMatch{&form, at, std::move(value)};
  return true;
}

}  // namespace

FormMatch MatchForm(const Applet& applet, const Args& args) {
  FormMatch match;
  for (const AppletForm& form : applet.forms) {
    if (FormMatches(form, args, match)) break;
  }
  return match;
}

std::string AppletUsage(const Applet& applet) {
  std::string text;
  for (const AppletForm& form : applet.forms) {
    if (!text.empty()) text.push_back('\n');
    text.append(applet.name);
    for (const std::string_view part : {std::string_view(form.options), std::string_view(form.operands)}) {
      if (part.empty()) continue;
      text.push_back(' ');
      for (const char c : part) {
        if (c != '{' && c != '}') text.push_back(c);
      }
    }
  }
  return text;
}

}  // namespace dwv::cmd
