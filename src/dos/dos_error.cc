#include "dos/dos_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dwv {

namespace {

// True when the directory that would hold `hostPath` exists.
bool ParentIsDirectory(const char* hostPath) {
  const char* slash = std::strrchr(hostPath, '/');
  std::string parent;
  if (slash == nullptr) {
    parent = ".";
  } else if (slash == hostPath) {
    parent = "/";
  } else {
    parent.assign(hostPath, static_cast<std::size_t>(slash - hostPath));
  }
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::uint16_t DosErrorFromErrno(int error, const char* hostPath) {
  switch (error) {
    case 0:
      return kDosOk;
    case ENOENT:
      if (hostPath != nullptr && !ParentIsDirectory(hostPath)) return kDosPathNotFound;
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case EROFS:
      return kIoWriteProtected;
    case ENOSPC:
    case EFBIG:
#if defined(EDQUOT)
    case EDQUOT:
#endif
      return kIoDiskWriteError;
    case EIO:
      return kIoDiskReadError;
    default:
      // EACCES, EPERM, EISDIR, EEXIST, ELOOP, ENOTEMPTY, EBUSY and whatever
      // else a host may say: DOS has one answer for "not allowed".
      return kDosAccessDenied;
  }
}

}  // namespace dwv
