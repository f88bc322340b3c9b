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

#include "codepage/ascii_case.h"
#include "dos/country_case.h"
#include "dos/dos_error.h"
#include "dos/folded_index.h"
#include "codepage/host_codepage.h"
#include "dos/host_name.h"
#include "handles/unique_dir.h"

namespace dwv {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }


void AppendComponent(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

// What looking up one host spelling in `dir` gave.
enum class Lookup { kFound, kMissing, kFailed };

Lookup LookUp(const std::string& dir, std::string_view hostName, int& error) {
  std::string path = dir;
  AppendComponent(path, hostName);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Lookup::kFound;
  error = errno;
  return error == ENOENT ? Lookup::kMissing : Lookup::kFailed;
}

// The exact spellings of a DOS name in `dir`: its UTF-8 spelling, else its
// own bytes when they are not UTF-8. `found` is the one there, or empty.
Lookup FindExact(const std::string& dir, std::string_view dosName, std::string& found, int& error) {
  std::string spelled = Cp437ToUtf8(dosName);
  Lookup result = LookUp(dir, spelled, error);
  if (result == Lookup::kFound) found = std::move(spelled);
  if (result != Lookup::kMissing || IsValidUtf8(dosName)) return result;
  result = LookUp(dir, dosName, error);
  if (result == Lookup::kFound) found.assign(dosName);
  return result;
}

// The smallest host name (byte order) in `dir` whose DOS name folds like
// `dosName`; empty when there is none or the directory cannot be read. Host
// names without a DOS name are never reached.
std::string FindFolded(const std::string& dir, std::string_view dosName) {
  const std::string wanted = DosUpperName(dosName);
  std::string best;
  if (FoldedIndexFind(dir, wanted, best)) return best;
  const UniqueDir d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (d == nullptr) return best;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (candidate.size() < wanted.size()) continue;  // a DOS name is never longer than its host name
    if (!DosNameFoldsTo(candidate, wanted)) continue;
    if (best.empty() || candidate < best) best.assign(candidate);
  }
  return best;
}

// For a name about to be created: the same name all in upper or all in
// lower case, when one of those exists; empty otherwise. A few lookups
// instead of reading the whole directory.
std::string FindCommonCaseVariant(const std::string& dir, std::string_view dosName) {
  std::string upper = DosUpperName(dosName);
  std::string lower = AsciiLowerText(std::string(dosName));
  for (const std::string* variant : {&upper, &lower}) {
    if (*variant == dosName) continue;
    std::string found;
    int ignored = 0;
    if (FindExact(dir, *variant, found, ignored) == Lookup::kFound) return found;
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
    std::string match;
    int error = 0;
    const Lookup exact = FindExact(dir, component, match, error);
    if (exact == Lookup::kFailed) return DosErrorFromErrno(error);
    if (exact == Lookup::kMissing) {
      const bool create = i == lastName && lastNameKind == DosLastName::kCreate;
      match = create ? FindCommonCaseVariant(dir, component) : FindFolded(dir, component);
      if (match.empty()) {
        if (i != lastName) return kDosPathNotFound;
        match = Cp437ToUtf8(component);  // a new name, as the host spells it
      }
    }
    AppendComponent(path, match);
    if (i != lastName) {
      struct stat st {};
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
