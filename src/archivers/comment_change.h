#pragma once
// What changing an archive comment came to. The comment routines return it;
// the stand-ins turn it into their progress lines. Every outcome but kSet and
// kRemoved leaves the archive exactly as it was.

#include <string_view>

#include "archivers/safe_replace.h"

namespace dwv::cmd {

enum class CommentOutcome {
  kSet,
  kRemoved,
  kUnchanged,         // it already had that comment: nothing written
  kArchiveMissing,
  kNotRegular,        // a folder, device or pipe under the archive's name
  kOutsideFolder,     // a link leads out of the folder the archive was named in
  kReadOnly,          // the archive has the read-only attribute
  kOpenFailed,
  kNotArchive,        // not an archive of that kind, or its end does not check out
  kAmbiguous,         // a ZIP with more than one plausible end record
  kMultiDisk,         // a spanned ZIP
  kCommentTooLong,
  kCommentUnstorable, // a byte the format cannot hold (ARJ: a zero byte; ZIP: an end signature)
  kNoTemporary,       // no temporary file or folder could be made beside the archive
  kNoRoom,            // the disk has no room for the new copy
  kWriteFailed,       // the copy could not be written (a full disk)
  kToolMissing,       // the host archiver is not installed
  kToolFailed,        // the host archiver refused or failed
  kCheckFailed,       // the new archive did not check out
  kReplaceFailed,     // the new archive could not be put in place
};

// The outcome when the archive itself could not be opened.
CommentOutcome TargetOutcome(TargetStatus status);

// Opens the archive `dosArchive` names as the target of a change
// (safe_replace.h), runs `change` on it with `comment` and closes it; the
// target's own outcome when it cannot be opened.
CommentOutcome ChangeCommentOfTarget(std::string_view dosArchive, std::string_view comment,
                                     CommentOutcome (*change)(const TargetFile& target, std::string_view comment));

// What a change that went through did: a comment set, or the comment removed.
inline CommentOutcome ChangedOutcome(std::string_view comment) {
  return comment.empty() ? CommentOutcome::kRemoved : CommentOutcome::kSet;
}

}  // namespace dwv::cmd
