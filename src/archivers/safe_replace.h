#pragma once
// Replacing an archive so that no crash, full disk or refused write can ever
// leave it damaged: the new version is written completely beside the old one
// (a hidden temporary name in the same folder), flushed to disk, given the
// old one's mode, owner and times, and only then renamed over it. An archive reached
// through a symbolic link keeps its link: the file it points to is replaced.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dwv::cmd {

// How opening the archive named by a DOS path went.
enum class TargetStatus { kOk, kNotFound, kNotRegular, kReadOnly, kOpenFailed };

// An existing regular file opened for reading, with its real place (links
// resolved) and the status it had when opened.
struct TargetFile {
  std::string realPath;  // host path with every symbolic link resolved
  std::string folder;    // the folder that holds realPath
  int fd = -1;
  struct stat info {};
};

// Resolves `dosPath` (case-insensitive, `\` or `/`), follows links to the
// real file and opens it. A file without the owner-write bit is the DOS
// read-only attribute: kReadOnly, as such an archive may not be changed.
TargetStatus OpenTarget(std::string_view dosPath, TargetFile& target);
void CloseTarget(TargetFile& target);

// A new version of a target being written; `tempPath` is removed again
// unless CommitReplacement renamed it into place.
struct Replacement {
  std::string tempPath;
  int fd = -1;
};

// Creates the hidden temporary file beside the target (mode 0600 until the
// commit). False when the folder does not allow it.
bool BeginReplacement(const TargetFile& target, Replacement& replacement);

// Gives the new file the target's owner (where permitted), mode and times,
// flushes it, renames it over target.realPath and flushes the folder. On any failure
// the target stays as it was and the temporary is removed; false then.
bool CommitReplacement(Replacement& replacement, const TargetFile& target);

// Closes and removes the temporary file.
void AbandonReplacement(Replacement& replacement);

// A folder of our own beside the target (hidden name, mode 0700) in which a
// host archiver can work on a copy; removed with what it holds.
struct PrivateFolder {
  std::string path;
};
bool MakePrivateFolder(const std::string& parent, PrivateFolder& folder);
void RemovePrivateFolder(PrivateFolder& folder);

}  // namespace dwv::cmd
