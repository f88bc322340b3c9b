// The comment stand-ins: pkzip -z A (the comment on standard input) and the
// comment forms of arj (arj f -zFILE A, arj f -zNUL A). Both change the
// archive only through a complete new copy renamed into place, and say in a
// line or two what they did.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "codepage/ascii_case.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "runlog/run_log.h"
#include "archivers/applet_table.h"
#include "archivers/archivers.h"
#include "archivers/arj_comment.h"
#include "archivers/comment_change.h"
#include "archivers/zip_comment.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

// Statuses beyond 0 (done, or nothing to do) and the usage error.
constexpr int kStatusArchiveLeft = 1;   // the archive could not or may not be changed
constexpr int kStatusCommentUnread = 3;  // the comment could not be read

void PrintLine(std::string_view tool, std::string_view text, std::string_view name = {},
               std::string_view tail = {}) {
  std::string line;
  line.reserve(tool.size() + text.size() + name.size() + tail.size() + 3);
  line.append(tool).append(": ").append(text).append(name).append(tail).append(1, '\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// NUL, in any case, also as NUL:, names the empty device.
bool IsNulDevice(std::string_view name) {
  if (name.size() == 4 && name.back() == ':') name.remove_suffix(1);
  constexpr std::string_view kNul = "NUL";
  return name.size() == kNul.size() && std::equal(name.begin(), name.end(), kNul.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

// Reads at most `limit` + 1 bytes from `fd` (one more than may be stored,
// so that a longer text is seen as such); false on a read error.
bool ReadUpTo(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buffer[4096];
  while (out.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Whether a file is the empty device (an empty comment).
bool IsNullDevice(const struct stat& info) {
  struct stat null {};
  return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         info.st_rdev == null.st_rdev;
}

// A comment comes from a regular file or the empty device, never from a
// FIFO, socket or other device that could block, act or never end.
bool IsCommentSource(const struct stat& info) { return S_ISREG(info.st_mode) || IsNullDevice(info); }

// The comment file named by a DOS path (links followed), looked at before
// it is opened. kNotFile for a name that is no comment source.
enum class CommentRead { kRead, kUnreadable, kNotFile };

CommentRead ReadCommentFile(std::string_view dosName, std::size_t limit, std::string& out) {
  std::string host;
  if (DosResolvePath(dosName, host) != kDosOk) return CommentRead::kUnreadable;
  struct stat before {};
  if (::stat(host.c_str(), &before) != 0) return CommentRead::kUnreadable;
  if (!IsCommentSource(before)) return CommentRead::kNotFile;
  const UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return CommentRead::kUnreadable;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || info.st_dev != before.st_dev || info.st_ino != before.st_ino ||
      !IsCommentSource(info)) {
    return CommentRead::kNotFile;
  }
  return ReadUpTo(fd.Get(), limit, out) ? CommentRead::kRead : CommentRead::kUnreadable;
}

std::string_view OutcomeText(CommentOutcome outcome) {
  switch (outcome) {
    case CommentOutcome::kSet: return "comment set";
    case CommentOutcome::kRemoved: return "comment removed";
    case CommentOutcome::kUnchanged: return "comment already as asked";
    case CommentOutcome::kArchiveMissing: return "archive not found";
    case CommentOutcome::kNotRegular: return "not a file";
    case CommentOutcome::kOutsideFolder: return "a link leads outside the listed folder";
    case CommentOutcome::kReadOnly: return "archive is read-only";
    case CommentOutcome::kOpenFailed: return "archive cannot be read";
    case CommentOutcome::kNotArchive: return "not a valid archive";
    case CommentOutcome::kAmbiguous: return "more than one end record";
    case CommentOutcome::kMultiDisk: return "spanned archive";
    case CommentOutcome::kCommentTooLong: return "comment too long";
    case CommentOutcome::kCommentUnstorable: return "comment holds bytes the archive cannot store";
    case CommentOutcome::kNoTemporary: return "no temporary file can be made beside it";
    case CommentOutcome::kNoRoom: return "not enough free disk space for the new copy";
    case CommentOutcome::kWriteFailed: return "the new copy could not be written";
    case CommentOutcome::kToolMissing: return "the host arj is not installed";
    case CommentOutcome::kToolFailed: return "the host arj failed";
    case CommentOutcome::kCheckFailed: return "the new copy did not check out";
    case CommentOutcome::kReplaceFailed: return "the new copy could not be put in place";
  }
  return "failed";
}

// The run log's note of the outcome, in the middle of the entry's line.
void LogOutcome(std::string_view tool, CommentOutcome outcome) {
  std::string note = AsciiLowerText(std::string(tool));
  note += ": ";
  if (outcome == CommentOutcome::kSet || outcome == CommentOutcome::kRemoved || outcome == CommentOutcome::kUnchanged)
    note.append(OutcomeText(outcome));
  else
    note.append("comment failed, ").append(OutcomeText(outcome));
  note += "; ";
  RunLogAppend(note);
}

int Report(std::string_view tool, std::string_view archive, CommentOutcome outcome, std::size_t length,
           std::size_t limit) {
  LogOutcome(tool, outcome);
  switch (outcome) {
    case CommentOutcome::kSet: {
      const std::string tail = " (" + std::to_string(length) + " bytes)";
      PrintLine(tool, "comment set on ", archive, tail);
      return 0;
    }
    case CommentOutcome::kRemoved:
      PrintLine(tool, "comment removed from ", archive);
      return 0;
    case CommentOutcome::kUnchanged:
      PrintLine(tool, length == 0 ? "no comment to remove on " : "comment already set on ", archive);
      return 0;
    default: {
      std::string tail = ": ";
      tail.append(OutcomeText(outcome));
      if (outcome == CommentOutcome::kCommentTooLong) tail.append(" (at most ").append(std::to_string(limit)).append(" bytes)");
      tail.append(", left unchanged");
      PrintLine(tool, "", archive, tail);
      return kStatusArchiveLeft;
    }
  }
}

}  // namespace

int PkzipMain(const Args& args) {
  constexpr std::string_view kTool = "PKZIP";
  const FormMatch match = MatchForm(AppletOf(PkzipMain), args);
  if (match.form == nullptr || args[match.operandsAt].empty()) return kBadCommandLine;
  const std::string& archive = args[match.operandsAt];
  PrintLine(kTool, "updating the comment of ", archive);
  std::string comment;
  struct stat input {};
  if (::fstat(0, &input) == 0 && !IsCommentSource(input)) {
    PrintLine(kTool, "the comment input is not a file; ", archive, " left unchanged");
    RunLogAppend("pkzip: comment failed, comment input is not a file; ");
    return kStatusCommentUnread;
  }
  if (!ReadUpTo(0, kZipCommentMax, comment)) {
    PrintLine(kTool, "cannot read the comment from standard input; ", archive, " left unchanged");
    RunLogAppend("pkzip: comment failed, comment unreadable; ");
    return kStatusCommentUnread;
  }
  return Report(kTool, archive, ChangeZipComment(archive, comment), comment.size(), kZipCommentMax);
}

int ArjCommentMain(const std::string& commentFile, const std::string& archive) {
  constexpr std::string_view kTool = "ARJ";
  if (commentFile.empty() || archive.empty()) return kBadCommandLine;
  PrintLine(kTool, "updating the comment of ", archive);
  std::string comment;
  const CommentRead read =
      IsNulDevice(commentFile) ? CommentRead::kRead : ReadCommentFile(commentFile, kArjCommentMax, comment);
  if (read != CommentRead::kRead) {
    const bool notFile = read == CommentRead::kNotFile;
    std::string tail = notFile ? " is not a file; " : " cannot be read; ";
    tail.append(archive).append(" left unchanged");
    PrintLine(kTool, "comment file ", commentFile, tail);
    RunLogAppend(notFile ? "arj: comment failed, comment file is not a file; "
                         : "arj: comment failed, comment file unreadable; ");
    return kStatusCommentUnread;
  }
  return Report(kTool, archive, ChangeArjComment(archive, comment), comment.size(), kArjCommentMax);
}

}  // namespace dwv::cmd
