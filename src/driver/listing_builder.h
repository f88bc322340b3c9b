#pragma once
// The listing builder: opens the directory file, finishes the screen layout,
// walks the files of dirPath and writes one entry per file (entry line and,
// from an imported description, continuation lines), with progress shown in
// the progress window.

#include <cstdint>

#include "runtime/short_string.h"

namespace dwv {

inline constexpr const char* kPlaceholderDescription = "Description is unknown at this time.";
inline constexpr const char* kScratchDirectory = "DWVTEMP";

// Lists the whole directory; returns after "Done!". Ends the run itself when
// the directory file cannot be opened or created.
void BuildListing();
// One separator: 80 characters of code 223 at `row`, attribute 7.
void DrawSeparator(std::uint8_t row);
// Makes the progress window current: rows 17-25 under a row-16 separator
// while descriptions are imported, rows 4-25 when they are ignored.
void SetProgressWindow(bool ignoreDescriptions);
// MM-DD-YY of a packed DOS date and time (date in the high 16 bits).
ShortString<8> FormatFileDate(std::uint32_t packedTime);
// Deletes the file when it exists; a failed deletion is a run-time error.
void DeleteIfPresent(Str255 name);

// The directory file, while the listing runs: what the description import
// writes into.
struct TextFile;
TextFile& ListFile();

}  // namespace dwv
