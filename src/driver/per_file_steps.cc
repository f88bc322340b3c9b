#include "driver/per_file_steps.h"

#include "driver/listing_builder.h"
#include "platform/runtime.h"
#include "platform/text_file.h"

namespace dwv {

// The archiver commands that set comments and unpack descriptions are not
// part of this build yet: no comment is changed and no archive yields a
// description, so every entry gets the placeholder description.
void ApplyComment(Str255, Str255) {}

bool ExtractDescriptions(Str255) { return false; }

void ImportDescription() { CheckIo(TextWriteLine(ListFile(), kPlaceholderDescription)); }

}  // namespace dwv
