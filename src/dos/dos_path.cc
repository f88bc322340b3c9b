#include "dos/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_error.h"

namespace dwv {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

void AppendComponent(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

// The smallest name (byte order) in `dir` equal to `name` without regard to
// case; empty when there is none or the directory cannot be read.
std::string FindIgnoringCase(const std::string& dir, std::string_view name) {
  std::string best;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return best;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!SameIgnoringCase(candidate, name)) continue;
    if (best.empty() || candidate < best) best.assign(candidate);
  }
  ::closedir(d);
  return best;
}

// For a name about to be created: the same name all in upper or all in
// lower case, when one of those exists; empty otherwise. Three lookups
// instead of reading the whole directory.
std::string FindCommonCaseVariant(const std::string& dir, std::string_view name) {
  std::string upper(name), lower(name);
  for (char& c : upper) c = AsciiUpper(c);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const std::string* variant : {&upper, &lower}) {
    if (*variant == name) continue;
    std::string path = dir;
    AppendComponent(path, *variant);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return *variant;
  }
  return {};
}

}  // namespace

std::uint16_t DosResolvePath(std::string_view dosPath, std::string& hostPath, DosLastName lastNameKind) {
  if (const std::size_t nul = dosPath.find('\0'); nul != std::string_view::npos) {
    dosPath = dosPath.substr(0, nul);
  }
  if (dosPath.empty()) return kDosFileNotFound;

  // `path` is built up component by component; ".." only removes what was
  // walked (the stack `starts` below), never the root it started from.
  std::string path;
  bool relative = false;
  std::string_view rest = dosPath;
  const char drive = AsciiUpper(dosPath[0]);
  if (dosPath.size() >= 2 && dosPath[1] == ':' && drive >= 'A' && drive <= 'Z') {
    const std::string variable = std::string("DWV_DRIVE_") + drive;
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') return kDosInvalidDrive;
    path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    rest = dosPath.substr(2);
  } else if (IsSeparator(dosPath[0])) {
    path = "/";
  } else {
    relative = true;
  }

  std::vector<std::string_view> components;
  for (std::size_t i = 0; i < rest.size();) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > i) components.push_back(rest.substr(i, end - i));
    i = end;
  }
  // Only the very last component may be missing: one followed by "." or
  // ".." is walked through, so it must be a directory.
  std::size_t lastName = components.size();
  if (!components.empty() && components.back() != "." && components.back() != "..") {
    lastName = components.size() - 1;
  }

  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    if (component == ".") continue;
    if (component == "..") {
      if (!starts.empty()) {
        path.resize(starts.back());
        starts.pop_back();
      } else if (relative) {
        // Above the current directory: the host's parent, kept for good.
        AppendComponent(path, "..");
      }
      continue;
    }
    const std::size_t start = path.size();
    const std::string dir = path;
    AppendComponent(path, component);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      const int error = errno;
      if (error != ENOENT) return DosErrorFromErrno(error);
      const bool create = i == lastName && lastNameKind == DosLastName::kCreate;
      const std::string match = create ? FindCommonCaseVariant(dir, component) : FindIgnoringCase(dir, component);
      if (!match.empty()) {
        path.resize(start);
        AppendComponent(path, match);
      } else if (i != lastName) {
        return kDosPathNotFound;
      }
    }
    if (i != lastName) {
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    }
    starts.push_back(start);
  }
  hostPath = path.empty() ? std::string(".") : path;
  return kDosOk;
}

std::uint16_t DosGetCurrentDir(std::string& hostPath) {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return DosErrorFromErrno(errno);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  hostPath = std::move(buffer);
  return kDosOk;
}

std::uint16_t DosKeepCurrentDir(int& token) {
  token = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return token >= 0 ? kDosOk : DosErrorFromErrno(errno);
}

std::uint16_t DosReturnToDir(int token) {
  if (token < 0) return kDosInvalidHandle;
  return ::fchdir(token) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

}  // namespace dwv
