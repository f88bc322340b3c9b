#pragma once
// Replacing an archive so that no crash, full disk, refused write or signal
// can ever leave it damaged: the new version is written completely beside
// the old one (a hidden name in the same folder, or in a hidden private
// folder there, comment_worker.h), flushed to disk, given the
// old one's mode, owner and times, and only then renamed over it. An archive
// reached through a symbolic link keeps its link: the file it points to is
// replaced, but only when it lies inside the folder the archive was named
// in. Everything is done through handles of that folder, so a link swapped
// in later leads nowhere.
//
// The hidden copy (or private folder) is locked with flock for as long as
// it lives and registered with the end signals' handler. One that a killed
// run left behind holds no lock: the next change of that archive removes it.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "handles/unique_fd.h"

namespace dwv::cmd {

// How opening the archive named by a DOS path went.
enum class TargetStatus { kOk, kNotFound, kNotRegular, kReadOnly, kOpenFailed, kOutsideFolder };

// An existing regular file opened for reading, with its real place (links
// resolved) and the status it had when opened; both handles close with it.
struct TargetFile {
  std::string realPath;  // host path with every symbolic link resolved
  std::string name;      // its last component, in dirFd
  UniqueFd dirFd;        // the folder that holds it
  UniqueFd fd;
  struct stat info {};
};

// Resolves `dosPath` (case-insensitive, `\` or `/`), follows links to the
// real file and opens it and its folder. The real file must lie inside the
// folder of `dosPath` (that folder's own links resolved), at any depth:
// kOutsideFolder otherwise. A file without the owner-write bit is the DOS
// read-only attribute: kReadOnly, as such an archive may not be changed.
TargetStatus OpenTarget(std::string_view dosPath, TargetFile& target);

// Removes, from the target's folder, the hidden copies and private folders
// of our own making that no live change holds (a run killed mid-way left
// them), and notes in the run log how many went. A change of an archive
// first tries a hidden name of its own (the same for every change of that
// file), so the one a killed change of it left is found at once; only when
// there was one is the folder searched for others. Only names of our hidden
// pattern, regular files and folders owned by this user; links are never
// followed. Returns how many were removed.
int RemoveLeftCopies(const TargetFile& target);

// Whether the target's file system has room for a copy: the blocks the
// target holds on disk plus `extraBytes`, with a little to spare.
bool HasRoomForCopy(const TargetFile& target, std::uint64_t extraBytes);

// Whether a file holds fewer blocks on disk than its length needs: it has
// holes, which a copy must keep.
bool IsSparse(const struct stat& info);

// Turns the runs of whole zero blocks of the file open on `fd` into holes
// (for a copy that a host tool wrote in full from a sparse original). Its
// bytes stay as they are; where the file system cannot, nothing changes.
void PunchZeroBlocks(int fd);

// A new version of a target being written, `name` in the folder `dirFd`
// (borrowed); removed again unless CommitReplacement renamed it into place.
struct Replacement {
  int dirFd = -1;
  std::string name;
  UniqueFd fd;
  int cleanupSlot = -1;
};

// Creates the hidden, locked copy beside the target (mode 0600 until the
// commit). False when the folder does not allow it.
bool BeginReplacement(const TargetFile& target, Replacement& replacement);

// Takes `name` in `dirFd` (a file already written, opened read-write on
// `fd`) as the replacement; the caller keeps `dirFd` open.
void AdoptReplacement(int dirFd, const std::string& name, UniqueFd fd, Replacement& replacement);

// Gives the new file the target's owner (where permitted), mode and times,
// flushes it, renames it over the target (only while the target's name
// still names the file that was opened) and flushes the folder. On any
// failure the target stays as it was and the new file is removed; false then.
bool CommitReplacement(Replacement& replacement, const TargetFile& target);

// Closes and removes the new file.
void AbandonReplacement(Replacement& replacement);

// A folder of our own beside the target (hidden name, mode 0700, locked) in
// which a host archiver can work on a copy; removed with what it holds.
struct PrivateFolder {
  int parentFd = -1;  // borrowed
  std::string name;
  UniqueFd fd;
  int cleanupSlot = -1;
};
bool MakePrivateFolder(const TargetFile& target, PrivateFolder& folder);
void RemovePrivateFolder(PrivateFolder& folder);

}  // namespace dwv::cmd
