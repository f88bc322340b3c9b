#include "archivers/arj_comment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "formats/little_endian.h"
#include "formats/self_extractor.h"
#include "formats/archive_bytes.h"
#include "archivers/comment_worker.h"
#include "archivers/host_tool.h"
#include "archivers/safe_replace.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

constexpr std::uint64_t kHeaderSearchSpan = std::uint64_t{1} << 20;
constexpr std::size_t kFirstHeaderMin = 30;

// The fixed names inside the private folder: nothing of the archive's or the
// comment file's own names ever reaches arj's command line.
constexpr const char* kWorkArchive = "WORK.ARJ";
constexpr const char* kWorkComment = "COMMENT.TXT";

// The text up to a zero byte at `at`; false when the zero byte is missing.
bool TakeZeroEnded(std::string_view bytes, std::size_t& at, std::string& text) {
  const std::size_t zero = bytes.find('\0', at);
  if (zero == std::string_view::npos) return false;
  text.assign(bytes.substr(at, zero - at));
  at = zero + 1;
  return true;
}

// A new file in the private folder, filled by `fill` and flushed.
template <typename Fill>
bool MakeNewFile(int folderFd, const char* name, Fill fill) {
  UniqueFd fd(::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = fill(fd.Get());
  ok = ::fsync(fd.Get()) == 0 && ok;
  // The close's own result counts: a failed close means the copy arj is
  // to read may not be what was written.
  ok = fd.Close() && ok;
  return ok;
}

// Runs arj inside the private folder on the fixed names. ARJ_SW is ignored
// (-+), nothing is asked (-y) and no progress is drawn (-i); arj's own lines
// are kept out of the window.
bool RunArjIn(int folderFd, const std::vector<std::string>& argv) {
  int token = -1;
  if (DosKeepCurrentDir(token) != kDosOk) return false;
  const UniqueFd home(token);
  bool ok = false;
  if (::fchdir(folderFd) == 0) {
    std::string ignored;
    ok = RunHostTool(argv, &ignored) == 0;
  }
  if (DosReturnToDir(home.Get()) != kDosOk) ok = false;
  return ok;
}

// Where the main header that starts at `offset` ends: its basic header and
// CRC, then its extended headers (each a size, the bytes and a CRC) up to
// the zero size that ends them. False when the file ends first.
bool MainHeaderEnd(int fd, std::uint64_t offset, std::uint64_t fileSize, std::uint64_t& end) {
  std::string bytes;
  if (!ReadBlockAt(fd, offset + 2, 2, bytes)) return false;
  std::uint64_t at = offset + 4 + LittleEndian32(bytes, 0, 2) + 4;
  for (int extended = 0; extended < 64; ++extended) {
    if (at + 2 > fileSize || !ReadBlockAt(fd, at, 2, bytes)) return false;
    const std::uint64_t size = LittleEndian32(bytes, 0, 2);
    at += 2;
    if (size == 0) {
      end = at;
      return at <= fileSize;
    }
    at += size + 4;
  }
  return false;
}

// In the worker: a copy of the archive and the comment in the private
// folder, arj's comment command run on them, and arj's own test of the
// result.
CommentOutcome BuildArjCopy(const TargetFile& target, std::string_view comment, int folderFd) {
  const std::uint64_t size = static_cast<std::uint64_t>(target.info.st_size);
  if (!MakeNewFile(folderFd, kWorkArchive, [&](int fd) { return CopyFileBytes(target.fd.Get(), 0, size, fd); }) ||
      !MakeNewFile(folderFd, kWorkComment, [&](int fd) { return WriteAllBytes(fd, comment); }))
    return CommentOutcome::kWriteFailed;
  std::string zSwitch = "-z";
  zSwitch.append(kWorkComment);
  if (!RunArjIn(folderFd, {"arj", "c", kWorkArchive, zSwitch, "-y", "-i", "-+"}) ||
      !RunArjIn(folderFd, {"arj", "t", kWorkArchive, "-y", "-i", "-+"}))
    return CommentOutcome::kToolFailed;
  return CommentOutcome::kSet;
}

// Whether the copy arj left is the archive but for the comment of its main
// header: whatever comes before that header (a self-extractor) and every
// byte after it (each member's header and data) are the same, and the
// header, at the same place, holds `comment`.
bool IsArjWithComment(const TargetFile& target, const ArjMainHeader& header, std::string_view comment, int copyFd) {
  struct stat info {};
  ArjMainHeader written;
  const std::uint64_t size = static_cast<std::uint64_t>(target.info.st_size);
  if (::fstat(copyFd, &info) != 0) return false;
  const std::uint64_t copySize = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t oldEnd = 0;
  std::uint64_t newEnd = 0;
  return FindArjMainHeader(copyFd, copySize, written) && written.offset == header.offset &&
         written.comment == comment && written.name == header.name &&
         MainHeaderEnd(target.fd.Get(), header.offset, size, oldEnd) &&
         MainHeaderEnd(copyFd, written.offset, copySize, newEnd) && size - oldEnd == copySize - newEnd &&
         SameBytes(target.fd.Get(), 0, copyFd, 0, header.offset) &&
         SameBytes(target.fd.Get(), oldEnd, copyFd, newEnd, size - oldEnd);
}

CommentOutcome ChangeOpenArj(const TargetFile& target, std::string_view comment) {
  // Whatever comes of this change, what a killed one left goes.
  RemoveLeftCopies(target);
  ArjMainHeader header;
  const std::uint64_t size = static_cast<std::uint64_t>(target.info.st_size);
  if (!FindArjMainHeader(target.fd.Get(), size, header)) return CommentOutcome::kNotArchive;
  if (header.comment == comment) return CommentOutcome::kUnchanged;
  if (!HostToolPresent("arj")) return CommentOutcome::kToolMissing;
  // Our copy keeps the archive's holes; arj writes its new archive in full.
  if (!HasRoomForCopy(target, size + comment.size())) return CommentOutcome::kNoRoom;

  PrivateFolder folder;
  if (!MakePrivateFolder(target, folder)) return CommentOutcome::kNoTemporary;
  CommentOutcome outcome = CommentOutcome::kNoTemporary;
  if (ShareWithWorker(folder)) {
    outcome = BuildInWorker(target, folder, CommentOutcome::kToolFailed,
                            [&](int folderFd) { return BuildArjCopy(target, comment, folderFd); });
  }
  if (outcome == CommentOutcome::kSet) {
    // What arj left is taken only when it is the archive but for the
    // comment.
    outcome = PutCheckedCopyInPlace(
        folder, kWorkArchive, target, comment,
        [&](int fd) { return IsArjWithComment(target, header, comment, fd); },
        [&](int fd) {
          if (IsSparse(target.info)) PunchZeroBlocks(fd);
        });
  }
  RemovePrivateFolder(folder);
  return outcome;
}

}  // namespace

bool FindArjMainHeader(int fd, std::uint64_t fileSize, ArjMainHeader& header) {
  const std::uint64_t span = fileSize < kHeaderSearchSpan ? fileSize : kHeaderSearchSpan;
  std::string bytes;
  // Enough beyond the span for a whole header that starts inside it.
  if (!ReadFileBytes(fd, 0, static_cast<std::size_t>(span) + kArjBasicHeaderMax + 8, bytes)) return false;
  const std::string_view view(bytes);
  for (long found = 0; (found = FindArjMainHeaderIn(view, static_cast<std::size_t>(found), span)) >= 0; ++found) {
    const auto at = static_cast<std::size_t>(found);
    const std::string_view basic = view.substr(at + 4, LittleEndian32(view, at + 2, 2));
    const std::size_t firstSize = static_cast<unsigned char>(basic[0]);
    if (firstSize < kFirstHeaderMin || firstSize > basic.size()) continue;
    std::size_t pos = firstSize;
    ArjMainHeader main;
    main.offset = at;
    if (!TakeZeroEnded(basic, pos, main.name) || !TakeZeroEnded(basic, pos, main.comment)) continue;
    header = std::move(main);
    return true;
  }
  return false;
}

bool ArjCommentStorable(std::string_view comment) {
  return comment.size() <= kArjCommentMax && comment.find('\0') == std::string_view::npos;
}

CommentOutcome ChangeArjComment(std::string_view dosArchive, std::string_view comment) {
  if (comment.size() > kArjCommentMax) return CommentOutcome::kCommentTooLong;
  if (!ArjCommentStorable(comment)) return CommentOutcome::kCommentUnstorable;
  return ChangeCommentOfTarget(dosArchive, comment, ChangeOpenArj);
}

}  // namespace dwv::cmd
