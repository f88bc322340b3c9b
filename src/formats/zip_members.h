#pragma once
// What libarchive's ZIP reader does not say: a member stored from a Unix
// system keeps its file type in the central directory, and a FIFO, device
// or socket there reads back through libarchive as an ordinary empty file.
// This reads the central directory itself for those members.

#include <string>
#include <vector>

namespace dwv::cmd {

// The names of the central directory's members whose Unix file type is none
// of regular file, folder and symbolic link. Empty when the file is no ZIP
// whose end checks out, or when its central directory is too large to read.
std::vector<std::string> ZipSpecialMembers(int fd);

}  // namespace dwv::cmd
