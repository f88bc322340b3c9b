#pragma once
// The new copy of an archive whose comment changes is built by a worker: a
// child process that confines itself to the change's private folder (write
// rights there only, the command's id in a root run, and the rest of a
// command's confinement) and reads the archive through the handle the
// change opened. It is the part that parses what the archive holds (and
// runs the host arj), so whatever the archive makes it do stays in that
// folder. The process that started it stays unconfined: it checks the
// copy the worker left and puts it in place (safe_replace.h), the one step
// that touches the archive's folder.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "archivers/comment_change.h"
#include "archivers/safe_replace.h"

namespace dwv::cmd {

// Confines the calling worker to the folder at `folderPath` (the private
// folder, its status `expected`) and gives a handle of that folder as the
// confined worker sees it, or -1 (the worker then builds nothing). Set by
// the interpreter; without one the worker builds in the private folder
// unconfined.
using CommentWorkerConfiner = int (*)(const std::string& folderPath, const struct stat& expected);
void SetCommentWorkerConfiner(CommentWorkerConfiner confiner);

// Prepares the private folder for a worker: in a root run it is given to
// the run's command id (command_identity.h). False when that failed.
bool ShareWithWorker(const PrivateFolder& folder);

// Runs `build` in a worker, with a handle of the private folder to build in;
// the outcome it gives (kSet: the copy is built), or `failed` when the
// worker could not start or ended otherwise.
template <typename Build>
CommentOutcome BuildInWorker(const TargetFile& target, const PrivateFolder& folder, CommentOutcome failed,
                             Build build);

// The untemplated part: `build` called through `context`.
CommentOutcome RunCommentWorker(const TargetFile& target, const PrivateFolder& folder, CommentOutcome failed,
                                CommentOutcome (*build)(void* context, int folderFd), void* context);

template <typename Build>
CommentOutcome BuildInWorker(const TargetFile& target, const PrivateFolder& folder, CommentOutcome failed,
                             Build build) {
  return RunCommentWorker(
      target, folder, failed, [](void* context, int folderFd) { return (*static_cast<Build*>(context))(folderFd); },
      &build);
}

// Opens the file `name` the worker left in the private folder for checking
// and putting in place: a regular file with no other link, never through a
// symbolic link. An empty handle when it is anything else.
UniqueFd OpenWorkerCopy(const PrivateFolder& folder, const char* name);

// Puts the copy `name` the worker left in place of the archive when
// `checks(fd)` finds it the archive but for the comment (`prepare(fd)` runs
// on it before it goes in place); kCheckFailed and the archive as it was
// otherwise.
template <typename Checks, typename Prepare>
CommentOutcome PutCheckedCopyInPlace(const PrivateFolder& folder, const char* name, const TargetFile& target,
                                     std::string_view comment, Checks checks, Prepare prepare) {
  Replacement replacement;
  AdoptReplacement(folder.fd.Get(), name, OpenWorkerCopy(folder, name), replacement);
  if (!replacement.fd || !checks(replacement.fd.Get())) {
    AbandonReplacement(replacement);
    return CommentOutcome::kCheckFailed;
  }
  prepare(replacement.fd.Get());
  return CommitReplacement(replacement, target) ? ChangedOutcome(comment) : CommentOutcome::kReplaceFailed;
}

// Whether `length` bytes at `offset` of `a` are the same as at
// `otherOffset` of `b`.
bool SameBytes(int a, std::uint64_t offset, int b, std::uint64_t otherOffset, std::uint64_t length);

}  // namespace dwv::cmd
