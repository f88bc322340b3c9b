#pragma once
// What a command says for the run log, taken apart and checked before any of
// it reaches the log. A command says its words over a channel of its own
// (run_log.h) as records, each ended by a line end. A record goes into the
// line in hand, as it came and without its line end, only when it is one
// line of at most kCommandWordsMax bytes without a control character (none
// below a blank, no DEL, no C1 code in UTF-8) and is about the command: the
// words of the built-in that runs ("pkunzip: ..."), or one of the
// interpreter's own notes ("dwvcmd: ...", a left copy removed). Anything else
// is dropped, and the first record dropped leaves one note in its place; once
// kCommandWordsKept bytes of a command's words are in, the rest is dropped
// with a note of its own. Pure: the bytes are handed in.

#include <cstddef>
#include <string>
#include <string_view>

namespace dwv {

inline constexpr std::size_t kCommandWordsMax = 4096;
inline constexpr std::size_t kCommandWordsKept = 16384;

inline constexpr std::string_view kCommandWordsRefused = "archiver's log words refused; ";
inline constexpr std::string_view kCommandWordsCut = "archiver's log words cut after 16 KiB; ";

// The interpreter's note of the hidden copies a comment change removed, after
// their count ("1" and kLeftCopyNote, or a count above one and
// kLeftCopiesNote).
inline constexpr std::string_view kLeftCopyNote = " hidden copy left by a cut comment change removed; ";
inline constexpr std::string_view kLeftCopiesNote = " hidden copies left by cut comment changes removed; ";

// The words of one command as they come in.
struct CommandWords {
  std::string speaker;       // the command word of the built-in that runs, lower case; "": none
  std::string record;        // the record coming in, without its line end
  bool overlong = false;     // it has passed kCommandWordsMax: dropped at its end
  std::size_t kept = 0;      // bytes of the command's words in the line so far
  bool refusedSaid = false;  // kCommandWordsRefused is in the line
  bool cutSaid = false;      // kCommandWordsCut is in the line
};

// The words for a command whose command word is `commandWord` (any case).
CommandWords CommandWordsOf(std::string_view commandWord);

// Whether one record (without its line end) passes, said by `speaker`.
bool CommandWordsAccepted(std::string_view record, std::string_view speaker);

// Takes bytes of the channel; what passes goes onto the end of `line`.
void TakeCommandWords(CommandWords& words, std::string_view bytes, std::string& line);

// The channel has ended: a last record without its line end is checked as
// it is.
void EndCommandWords(CommandWords& words, std::string& line);

}  // namespace dwv
