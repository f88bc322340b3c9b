#include "archivers/zip_comment.h"

#include <sys/stat.h>

#include "archivers/safe_replace.h"

namespace dwv::cmd {

namespace {

CommentOutcome FromZipEnd(ZipEndStatus status) {
  switch (status) {
    case ZipEndStatus::kFound: break;
    case ZipEndStatus::kNoRecord:
    case ZipEndStatus::kBadDirectory: return CommentOutcome::kNotArchive;
    case ZipEndStatus::kAmbiguous: return CommentOutcome::kAmbiguous;
    case ZipEndStatus::kMultiDisk: return CommentOutcome::kMultiDisk;
    case ZipEndStatus::kReadError: return CommentOutcome::kOpenFailed;
  }
  return CommentOutcome::kNotArchive;
}

CommentOutcome ChangeOpenZip(const TargetFile& target, std::string_view comment) {
  // Whatever comes of this change, what a killed one left goes.
  RemoveLeftCopies(target);
  ZipEnd end;
  const std::uint64_t size = static_cast<std::uint64_t>(target.info.st_size);
  if (const ZipEndStatus status = FindZipEnd(target.fd.Get(), size, end); status != ZipEndStatus::kFound)
    return FromZipEnd(status);
  if (end.comment == comment) return CommentOutcome::kUnchanged;
  if (!HasRoomForCopy(target, comment.size())) return CommentOutcome::kNoRoom;

  Replacement replacement;
  if (!BeginReplacement(target, replacement)) return CommentOutcome::kNoTemporary;
  if (!WriteZipWithComment(target.fd.Get(), end, comment, replacement.fd.Get())) {
    AbandonReplacement(replacement);
    return CommentOutcome::kWriteFailed;
  }
  // The new file is read back as any reader would find it.
  ZipEnd written;
  struct stat info {};
  if (::fstat(replacement.fd.Get(), &info) != 0 ||
      FindZipEnd(replacement.fd.Get(), static_cast<std::uint64_t>(info.st_size), written) != ZipEndStatus::kFound ||
      written.recordOffset != end.recordOffset || written.entries != end.entries || written.comment != comment) {
    AbandonReplacement(replacement);
    return CommentOutcome::kCheckFailed;
  }
  if (!CommitReplacement(replacement, target)) return CommentOutcome::kReplaceFailed;
  return ChangedOutcome(comment);
}

}  // namespace

CommentOutcome ChangeZipComment(std::string_view dosArchive, std::string_view comment) {
  if (comment.size() > kZipCommentMax) return CommentOutcome::kCommentTooLong;
  if (!ZipCommentStorable(comment)) return CommentOutcome::kCommentUnstorable;
  return ChangeCommentOfTarget(dosArchive, comment, ChangeOpenZip);
}

}  // namespace dwv::cmd
