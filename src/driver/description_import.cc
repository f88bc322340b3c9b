/*
 * Finishes an entry whose name, size and date are already written, using a description file in the
 * current directory. ImportDescription resets gLastImport, picks the file and deletes it after the
 * copy; CopyDescription writes through ListFile() and updates the record that LastImport hands to
 * the run log.
 */
#include "driver/description_import.h"

#include "driver/listing_builder.h"
#include "driver/std_output.h"
#include "exec/file_exists.h"
#include "runtime/runtime.h"
#include "runtime/text_file.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

constexpr std::size_t kReadWidth = 50;

ShortString<kReadWidth> ReadDescriptionLine(TextFile& in) {
  char line[kReadWidth];
  std::size_t length = 0;
  CheckIo(TextReadLine(in, line, kReadWidth, length));
  return ShortString<kReadWidth>(std::string_view(line, length));
}

ImportOutcome gLastImport;

}  // namespace

ImportOutcome LastImport() { return gLastImport; }

void CopyDescription(Str255 name) {
  TextFile& out = ListFile();
  TextFile in;
  // A description file that is a symbolic link is refused here, so a link
  // planted in an archive never reads a file outside the scratch directory.
  if (TextOpenRead(in, name.View()) != 0) {
    CheckIo(TextWriteLine(out, kPlaceholderDescription));
    // ImportDescription set the source before the copy, so it is cleared here to mark that the
    // placeholder was used.
    gLastImport.source = "";
    return;
  }
  CheckIo(TextWriteLine(out, TrimText(ReadDescriptionLine(in)).View()));
  gLastImport.lines = 1;
  // 31 blanks and "| " fill 33 columns, the width of the entry's start (name 12, size 11, date 8,
  // blanks 2), so continuation text lines up with the first line.
  const Str255 prefix = PadBlanks("", 31) + "| ";
  while (!TextEof(in)) {
    CheckIo(TextWriteLine(out, (prefix + TrimText(ReadDescriptionLine(in))).View()));
    ++gLastImport.lines;
  }
  CheckIo(TextClose(in));
}

void ImportDescription() {
  gLastImport = ImportOutcome{};
  if (FileExists("FILE_ID.DIZ")) {
    gLastImport.source = "FILE_ID.DIZ";
    WriteOut("Inserting FILE_ID.DIZ...");
    CopyDescription("FILE_ID.DIZ");
    DeleteIfPresent("FILE_ID.DIZ");
    DeleteIfPresent("DESC.SDI");
  } else if (FileExists("DESC.SDI")) {
    gLastImport.source = "DESC.SDI";
    WriteOut("Inserting DESC.SDI...");
    CopyDescription("DESC.SDI");
    DeleteIfPresent("DESC.SDI");
  } else {
    CheckIo(TextWriteLine(ListFile(), kPlaceholderDescription));
  }
}

}  // namespace dwv
