#include "archivers/comment_change.h"

namespace dwv::cmd {

CommentOutcome TargetOutcome(TargetStatus status) {
  switch (status) {
    case TargetStatus::kOk:
    case TargetStatus::kOpenFailed: break;
    case TargetStatus::kNotFound: return CommentOutcome::kArchiveMissing;
    case TargetStatus::kNotRegular: return CommentOutcome::kNotRegular;
    case TargetStatus::kReadOnly: return CommentOutcome::kReadOnly;
    case TargetStatus::kOutsideFolder: return CommentOutcome::kOutsideFolder;
  }
  return CommentOutcome::kOpenFailed;
}

}  // namespace dwv::cmd
