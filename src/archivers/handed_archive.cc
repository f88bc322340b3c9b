#include "archivers/handed_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

struct Handed {
  std::string word;
  std::string hostPath;
  UniqueFd fd;
};

std::vector<Handed> gHanded;

// Opens `path` for reading only when it is a regular file: it is looked up
// without being opened first, and what was looked up is opened again
// through /proc, so that a name swapped meanwhile for a device or a FIFO
// is never opened.
UniqueFd OpenRegular(const std::string& path) {
  const UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!found) return {};
  struct stat st {};
  if (::fstat(found.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::string again = "/proc/self/fd/" + std::to_string(found.Get());
  UniqueFd fd(::open(again.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (fd && (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
             opened.st_dev != st.st_dev)) {
    return {};
  }
  return fd;
}

}  // namespace

void HandArchive(const std::string& word, const std::string& hostPath) {
  for (const Handed& handed : gHanded) {
    if (handed.word == word) return;
  }
  UniqueFd fd = OpenRegular(hostPath);
  if (fd) gHanded.push_back({word, hostPath, std::move(fd)});
}

bool IsHanded(const std::string& word) {
  for (const Handed& handed : gHanded) {
    if (handed.word == word) return true;
  }
  return false;
}

bool TakeHandedArchive(const std::string& word, std::string& hostPath, int& fd) {
  for (const Handed& handed : gHanded) {
    if (handed.word != word) continue;
    fd = ::fcntl(handed.fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    // A copy shares the offset: read from the start, as a file opened anew is.
    ::lseek(fd, 0, SEEK_SET);
    hostPath = handed.hostPath;
    return true;
  }
  return false;
}

void DropHandedArchives() {
  gHanded.clear();
}

}  // namespace dwv::cmd
