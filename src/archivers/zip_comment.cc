#include "archivers/zip_comment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archivers/comment_worker.h"
#include "archivers/safe_replace.h"
#include "formats/archive_bytes.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

// Called for failures only; kFound would leave the switch and come out as kNotArchive.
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

// The fixed name of the new copy in the private folder.
constexpr const char* kNewCopy = "NEW.ZIP";
constexpr std::uint64_t kEndRecordFixed = 22;       // the end record up to its comment
constexpr std::uint64_t kCommentLengthField = 20;  // where the comment's length lies in it

// In the worker: the archive up to its comment's length, then the new
// comment, as a new file in the private folder.
CommentOutcome BuildZipCopy(const TargetFile& target, const ZipEnd& end, std::string_view comment, int folderFd) {
  UniqueFd fd(::openat(folderFd, kNewCopy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return CommentOutcome::kNoTemporary;
  bool ok = WriteZipWithComment(target.fd.Get(), end, comment, fd.Get());
  ok = ::fsync(fd.Get()) == 0 && ok;
  ok = fd.Close() && ok;  // a write the file system put off fails only here
  return ok ? CommentOutcome::kSet : CommentOutcome::kWriteFailed;
}

// Whether the copy the worker left is the archive but for its comment:
// every byte up to the end record's comment length the same, then that
// length and `comment`, and nothing after; read back as any reader would
// find it, with the same end record.
bool IsZipWithComment(const TargetFile& target, const ZipEnd& end, std::string_view comment, int copyFd) {
  struct stat info {};
  const std::uint64_t kept = end.recordOffset + kCommentLengthField;
  if (::fstat(copyFd, &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != end.recordOffset + kEndRecordFixed + comment.size() ||
      !SameBytes(target.fd.Get(), 0, copyFd, 0, kept))
    return false;
  std::string tail;
  if (!ReadBlockAt(copyFd, kept, 2 + comment.size(), tail) ||
      static_cast<unsigned char>(tail[0]) + 256u * static_cast<unsigned char>(tail[1]) != comment.size() ||
      std::string_view(tail).substr(2) != comment)
    return false;
  ZipEnd written;
  return FindZipEnd(copyFd, static_cast<std::uint64_t>(info.st_size), written) == ZipEndStatus::kFound &&
         written.recordOffset == end.recordOffset && written.entries == end.entries && written.comment == comment;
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

  PrivateFolder folder;
  if (!MakePrivateFolder(target, folder)) return CommentOutcome::kNoTemporary;
  CommentOutcome outcome = CommentOutcome::kNoTemporary;
  if (ShareWithWorker(folder)) {
    outcome = BuildInWorker(target, folder, CommentOutcome::kWriteFailed,
                            [&](int folderFd) { return BuildZipCopy(target, end, comment, folderFd); });
  }
  if (outcome == CommentOutcome::kSet) {
    // The copy is the worker's work: taken only when it is the archive but
    // for the comment.
    outcome = PutCheckedCopyInPlace(
        folder, kNewCopy, target, comment, [&](int fd) { return IsZipWithComment(target, end, comment, fd); },
        [](int) {});
  }
  RemovePrivateFolder(folder);
  return outcome;
}

}  // namespace

CommentOutcome ChangeZipComment(std::string_view dosArchive, std::string_view comment) {
  if (comment.size() > kZipCommentMax) return CommentOutcome::kCommentTooLong;
  if (!ZipCommentStorable(comment)) return CommentOutcome::kCommentUnstorable;
  return ChangeCommentOfTarget(dosArchive, comment, ChangeOpenZip);
}

}  // namespace dwv::cmd
