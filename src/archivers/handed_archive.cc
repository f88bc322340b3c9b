#include "archivers/handed_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dwv::cmd {

namespace {

struct Handed {
  std::string word;
  std::string hostPath;
  int fd = -1;
};

std::vector<Handed> gHanded;

// Opens `path` for reading only when it is a regular file: it is looked up
// without being opened first, and what was looked up is opened again
// through /proc, so that a name swapped meanwhile for a device or a FIFO
// is never opened.
int OpenRegular(const std::string& path) {
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat st {};
  if (::fstat(found, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(found);
    return -1;
  }
  const std::string again = "/proc/self/fd/" + std::to_string(found);
  int fd = ::open(again.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::close(found);
  struct stat opened {};
  if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
                  opened.st_dev != st.st_dev)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

void HandArchive(const std::string& word, const std::string& hostPath) {
  for (const Handed& handed : gHanded) {
    if (handed.word == word) return;
  }
  const int fd = OpenRegular(hostPath);
  if (fd >= 0) gHanded.push_back({word, hostPath, fd});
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
    fd = ::fcntl(handed.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    // A copy shares the offset: read from the start, as a file opened anew is.
    ::lseek(fd, 0, SEEK_SET);
    hostPath = handed.hostPath;
    return true;
  }
  return false;
}

void DropHandedArchives() {
  for (const Handed& handed : gHanded) ::close(handed.fd);
  gHanded.clear();
}

}  // namespace dwv::cmd
