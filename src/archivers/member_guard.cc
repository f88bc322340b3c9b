#include "archivers/member_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archivers/signal_cleanup.h"

namespace dwv::cmd {

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsPlainMemberName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.front() == '-' || name.front() == '!' || name.front() == '@') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '[':
      case ']':
        return false;
      default:
        break;
    }
  }
  return true;
}

int MatchRootMember(std::string_view storedName, const std::vector<std::string>& wanted) {
  while (storedName.size() >= 2 && storedName[0] == '.' && storedName[1] == '/') {
    storedName.remove_prefix(2);
  }
  if (storedName.empty() || storedName == "." || storedName == "..") return -1;
  for (const char c : storedName) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return -1;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (SameIgnoringCase(storedName, wanted[i])) return static_cast<int>(i);
  }
  return -1;
}

bool OpenMemberFile(int dirFd, const std::string& hostName, MemberFile& file) {
  file = MemberFile{};
  // A file cut by an end signal is removed with it: from the open on, the
  // name is registered.
  const EndSignalsHeld held;
  // O_NONBLOCK keeps a FIFO of that name from stalling the open; the type
  // is checked right after, and regular files ignore the flag.
  const int fd =
      ::openat(dirFd, hostName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  file.cleanupSlot = RegisterForCleanup(dirFd, hostName, CleanupKind::kFile);
  file.dirFd = dirFd;
  file.fd = fd;
  file.name = hostName;
  return true;
}

bool WriteMemberBytes(MemberFile& file, const void* data, std::size_t size) {
  if (file.fd < 0 || file.failed) return false;
  std::size_t take = size;
  if (file.written + take > kMemberCap) {
    take = static_cast<std::size_t>(kMemberCap - file.written);
    file.capped = true;
  }
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < take) {
    const ssize_t put = ::write(file.fd, bytes + done, take - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      file.failed = true;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  file.written += take;
  return !file.capped;
}

bool FinishMemberFile(MemberFile& file, bool keep) {
  if (file.fd < 0) return false;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  const bool kept = keep && closed && !file.failed;
  if (!kept) ::unlinkat(file.dirFd, file.name.c_str(), 0);
  ForgetCleanup(file.cleanupSlot);
  return kept;
}

}  // namespace dwv::cmd
