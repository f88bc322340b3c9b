#include "archive/extraction_command.h"

namespace dwv {

// The archivers are not wired in yet: no archive yields a description file,
// so every entry gets the placeholder description.
bool ExtractDescriptions(Str255) { return false; }

}  // namespace dwv
