#pragma once
// Changing the archive comment of a ZIP file (the end record's comment, see
// formats/zip_end.h), written so that a crash cannot damage the archive.

#include <string_view>

#include "archivers/comment_change.h"
#include "formats/zip_end.h"

namespace dwv::cmd {

// Gives the ZIP archive named by the DOS path `dosArchive` the comment
// `comment` (empty: none). The new archive is written beside the old one,
// found by FindZipEnd with the same record and comment, and then put in its
// place; an archive that already has the comment is not rewritten.
CommentOutcome ChangeZipComment(std::string_view dosArchive, std::string_view comment);

}  // namespace dwv::cmd
