#pragma once
// Changing the archive comment of a ZIP file (the end record's comment, see
// formats/zip_end.h), written so that a crash cannot damage the archive.

#include <string_view>

#include "archivers/comment_change.h"
#include "formats/zip_end.h"

namespace dwv::cmd {

// Gives the ZIP archive named by the DOS path `dosArchive` the comment
// `comment` (empty: none). The new archive is written by a confined worker
// in a private folder beside the old one (comment_worker.h), taken only when
// every byte up to the end record's comment is the old one's and FindZipEnd
// finds the same record with the new comment, and then put in its place; an
// archive that already has the comment is not rewritten.
CommentOutcome ChangeZipComment(std::string_view dosArchive, std::string_view comment);

}  // namespace dwv::cmd
