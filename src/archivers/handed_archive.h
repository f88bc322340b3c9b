#pragma once
// Archives opened for a command before it gives up its privileges. A
// command of a root run reads under an id that may not open the archive
// itself (a file only root may read, in a folder only root may enter):
// the files its command line names are opened while it still can, and the
// built-in then reads through that handle instead of by its path.

#include <string>

namespace dwv::cmd {

// Opens, for reading, the regular file a word of the command line names
// (its host path resolved already) and keeps it under that word. A word
// that names no regular file is left out. The handle is never inherited.
void HandArchive(const std::string& word, const std::string& hostPath);

// Whether a handle is kept for `word`.
bool IsHanded(const std::string& word);

// The handle kept for `word` (a new one, the caller's to close) and the
// host path it was opened by; false when there is none.
bool TakeHandedArchive(const std::string& word, std::string& hostPath, int& fd);

// Closes every handle kept.
void DropHandedArchives();

}  // namespace dwv::cmd
