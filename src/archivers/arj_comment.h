#pragma once
// The archive comment of an ARJ file, held in its main header. We read the
// header ourselves (to know an ARJ archive and its comment); the host arj
// changes it, always on a copy in a private folder, which is checked before
// it takes the archive's place.

#include <cstdint>
#include <string>
#include <string_view>

#include "archivers/comment_change.h"

namespace dwv::cmd {

// The longest comment the host arj (3.10) stores as it is given; it drops
// lines of a longer one. A zero byte ends the stored comment.
inline constexpr std::size_t kArjCommentMax = 2043;

// The main header of an ARJ archive: where it lies and what it names.
struct ArjMainHeader {
  std::uint64_t offset = 0;  // of the 60h EAh header id
  std::string name;          // the archive's name as stored
  std::string comment;
};

// Finds the first header with a valid CRC and the main header's type within
// the first MiB (a self-extracting stub may come before it). False when there
// is none or the file cannot be read.
bool FindArjMainHeader(int fd, std::uint64_t fileSize, ArjMainHeader& header);

// Whether the host arj stores `comment` exactly: short enough, no zero byte.
bool ArjCommentStorable(std::string_view comment);

// Gives the ARJ archive named by the DOS path `dosArchive` the comment
// `comment` (empty: none), through the host arj's comment command run on a
// copy; the copy must test clean with arj and hold exactly that comment
// before it replaces the archive. An archive with that comment already is
// left alone.
CommentOutcome ChangeArjComment(std::string_view dosArchive, std::string_view comment);

}  // namespace dwv::cmd
