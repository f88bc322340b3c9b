/*
 * Opens the named archive and passes it to a comment routine, or turns a failed opening into an
 * outcome without calling that routine.
 */
#include "archivers/comment_change.h"

namespace dwv::cmd {

CommentOutcome TargetOutcome(TargetStatus status) {
  switch (status) {
    // kOk has no failure to name and would give kOpenFailed; ChangeCommentOfTarget never passes
    // it.
    case TargetStatus::kOk:
    case TargetStatus::kOpenFailed: break;
    case TargetStatus::kNotFound: return CommentOutcome::kArchiveMissing;
    case TargetStatus::kNotRegular: return CommentOutcome::kNotRegular;
    case TargetStatus::kReadOnly: return CommentOutcome::kReadOnly;
    case TargetStatus::kOutsideFolder: return CommentOutcome::kOutsideFolder;
  }
  return CommentOutcome::kOpenFailed;
}

CommentOutcome ChangeCommentOfTarget(std::string_view dosArchive, std::string_view comment,
                                     CommentOutcome (*change)(const TargetFile& target, std::string_view comment)) {
  // Outlives the call to `change`, which only borrows it by reference.
  TargetFile target;
  if (const TargetStatus status = OpenTarget(dosArchive, target); status != TargetStatus::kOk)
    return TargetOutcome(status);
  return change(target, comment);
}

}  // namespace dwv::cmd
