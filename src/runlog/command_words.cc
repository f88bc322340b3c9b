/*
 * Cuts the bytes of a command's channel into records at line ends and appends to the log line
 * those that pass the checks. Bytes may come in pieces of any size: the record begun, the overlong
 * mark and the totals stay in the caller's CommandWords between calls. Start with CommandWordsOf,
 * feed TakeCommandWords in order, and finish with EndCommandWords, or a last record without its
 * line end is lost.
 */
#include "runlog/command_words.h"

#include "codepage/ascii_case.h"

namespace dwv {

namespace {

constexpr std::string_view kInterpreterNote = "dwvcmd: ";

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A control code anywhere: C0, DEL, or C1 spelt in UTF-8 (C2 80 to C2 9F),
// which some terminals obey as they obey ESC.
bool HasControlCode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since where char is signed a UTF-8 byte above 7Fh would be negative and count as
    // below 20h.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// "1 hidden copy ... removed; " or "N hidden copies ... removed; " with N
// above one.
bool IsLeftCopyNote(std::string_view record) {
  // At most ten digits count; an eleventh stays in `rest`, which then matches neither note.
  std::size_t digits = 0;
  while (digits < record.size() && digits < 10 && record[digits] >= '0' && record[digits] <= '9') ++digits;
  if (digits == 0 || record[0] == '0') return false;
  const std::string_view count = record.substr(0, digits);
  const std::string_view rest = record.substr(digits);
  return count == "1" ? rest == kLeftCopyNote : rest == kLeftCopiesNote;
}

void Said(CommandWords& words, std::string_view record, std::string& line) {
  if (!CommandWordsAccepted(record, words.speaker)) {
    if (!words.refusedSaid) line.append(kCommandWordsRefused);
    words.refusedSaid = true;
    return;
  }
  // A record goes in whole or not at all: with 16000 bytes kept, one of 500 is dropped, yet a
  // later one of 300 still fits.
  if (words.kept + record.size() > kCommandWordsKept) {
    if (!words.cutSaid) line.append(kCommandWordsCut);
    words.cutSaid = true;
    return;
  }
  words.kept += record.size();
  line.append(record);
}

void RecordEnds(CommandWords& words, std::string& line) {
  if (words.overlong) {
    if (!words.refusedSaid) line.append(kCommandWordsRefused);
    words.refusedSaid = true;
  } else {
    Said(words, words.record, line);
  }
  words.record.clear();
  words.overlong = false;
}

}  // namespace

CommandWords CommandWordsOf(std::string_view commandWord) {
  CommandWords words;
  words.speaker = AsciiLowerText(std::string(commandWord));
  return words;
}

bool CommandWordsAccepted(std::string_view record, std::string_view speaker) {
  if (record.size() > kCommandWordsMax || HasControlCode(record)) return false;
  if (StartsWith(record, kInterpreterNote) || IsLeftCopyNote(record)) return true;
  // The prefix test comes first, so substr cannot start past the end; "pkunzip" passes "pkunzip:
  // ok" but not "pkunzipx: ok".
  return !speaker.empty() && StartsWith(record, speaker) && StartsWith(record.substr(speaker.size()), ": ");
}

void TakeCommandWords(CommandWords& words, std::string_view bytes, std::string& line) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!words.overlong) {
      // Tested before appending, so `record` never outgrows the limit however long the line runs.
      if (words.record.size() + piece.size() > kCommandWordsMax) {
        words.overlong = true;
        words.record.clear();
      } else {
        words.record.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    RecordEnds(words, line);
    bytes.remove_prefix(end + 1);
  }
}

void EndCommandWords(CommandWords& words, std::string& line) {
  // An empty remainder is no record, whereas an empty line inside the stream is one and is
  // refused.
  if (!words.record.empty() || words.overlong) RecordEnds(words, line);
}

}  // namespace dwv
