#include "dos/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "dos/country_case.h"
#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/host_name.h"
#include "handles/unique_dir.h"
#include "handles/unique_fd.h"

namespace dwv {

namespace {

std::uint16_t gDosLastError = kDosOk;

// A name or pattern laid out as DOS keeps it in a search block: 8 + 3
// characters, blank filled, "*" expanded to "?" up to the end of its field.
struct FcbName {
  std::array<char, 11> chars;
};

FcbName LayOut(std::string_view text) {
  FcbName fcb;
  fcb.chars.fill(' ');
  const std::size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto fill = [&fcb](std::string_view part, std::size_t first, std::size_t width) {
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) fcb.chars[first + j] = '?';
        return;
      }
      fcb.chars[first + i] = DosUpperChar(part[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return fcb;
}

bool MatchesLaidOut(const FcbName& pattern, std::string_view name) {
  const FcbName laid = LayOut(name);
  for (std::size_t i = 0; i < pattern.chars.size(); ++i) {
    if (pattern.chars[i] != '?' && pattern.chars[i] != laid.chars[i]) return false;
  }
  return true;
}

bool IsForbiddenInName(unsigned char c) {
  if (c <= ' ' || c == 127) return true;
  switch (c) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
      return true;
    default:
      return false;
  }
}

std::uint32_t PackFields(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

const std::uint32_t kEarliestDosTime = PackFields(1980, 1, 1, 0, 0, 0);
const std::uint32_t kLatestDosTime = PackFields(2107, 12, 31, 23, 59, 58);

// Ends the deliveries: the directory and the order go; the names stay as
// long as files passed over are to be named.
void EndSearch(DosSearch& search) {
  search.dirFd.Reset();
  search.order.reset();
  search.count = 0;
  search.next = 0;
  if (search.skipped.empty()) ClearSearchNames(search.names);
  const SearchNames& names = search.names;
  std::sort(search.skipped.begin(), search.skipped.end(), [&names](const DosSkip& a, const DosSkip& b) {
    return SearchHostNameBefore(names, a.offset, b.offset);
  });
}

void CloseSearch(DosSearch& search) {
  EndSearch(search);
  search.gathering = false;
  std::vector<DosSkip>().swap(search.skipped);
  ClearSearchNames(search.names);
}

// Whether a directory entry is (or leads to) a folder, which is no file and
// never named as one passed over.
bool IsFolder(int dirFd, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Why a file that was there when the folder was read is not delivered now;
// false when it has gone or is a folder by now.
bool WhyNotAFile(int dirFd, const char* name, int statResult, int statError, const struct stat& st,
                 DosSkipReason& reason) {
  if (statResult == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    reason = DosSkipReason::kNotRegular;
    return true;
  }
  struct stat link {};
  if (::fstatat(dirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(link.st_mode) && (statError == ENOENT || statError == ENOTDIR || statError == ELOOP)) {
    reason = DosSkipReason::kDanglingLink;
  } else {
    reason = DosSkipReason::kUnreadable;
  }
  return true;
}

// Delivers the next name that is still a regular file, looked at now.
std::uint16_t DeliverNext(DosSearch& search) {
  HostNameBuffer buffer;
  while (search.dirFd && search.next < search.count) {
    const std::uint32_t offset = search.order[search.next++];
    SearchHostNameAt(search.names, offset, buffer);
    // The next record is read while this file is listed.
    if (search.next < search.count) PrefetchSearchRecord(search.names, search.order[search.next]);
    struct stat st {};
    const int statResult = ::fstatat(search.dirFd.Get(), buffer, &st, 0);
    if (statResult != 0 || !S_ISREG(st.st_mode)) {
      DosSkipReason reason{};
      if (search.gathering && WhyNotAFile(search.dirFd.Get(), buffer, statResult, errno, st, reason)) {
        search.skipped.push_back({offset, reason});
      }
      continue;
    }
    // DOS hands back the name as its directory holds it: in upper case.
    search.name.assign(SearchKeyAt(search.names, offset));
    search.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    search.packedTime = PackDosTime(st.st_mtim.tv_sec);
    search.attributes = kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) search.attributes |= kAttrReadOnly;
    return kDosOk;
  }
  EndSearch(search);
  return kDosNoMoreFiles;
}

bool IsAsciiName(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

SearchKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG: return SearchKind::kFile;
    case DT_LNK: return SearchKind::kLink;
    case DT_DIR: return SearchKind::kDirectory;
    default: return SearchKind::kLookAt;
  }
}

// The directory part of a search pattern ends at the last separator, or
// after a bare drive; the name pattern is the rest.
std::size_t DirectoryPartSize(std::string_view pattern) {
  const std::size_t separator = pattern.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
}

// Opens the folder a search reads (the current one for an empty directory
// part); a DOS error code.
std::uint16_t OpenSearchFolder(std::string_view dirPart, UniqueFd& dirFd) {
  std::string host = ".";
  if (!dirPart.empty()) {
    const std::uint16_t result = DosResolvePath(dirPart, host);
    if (result != kDosOk) return result == kDosFileNotFound ? kDosPathNotFound : result;
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return error == ENOENT ? kDosPathNotFound : DosErrorFromErrno(error);
  }
  dirFd.Reset(fd);
  return kDosOk;
}

// Reads the folder open on `dirFd` into the search's names: every host name
// with a DOS name that a DOS program could see takes part, whatever its
// kind: of the names that fold to one DOS name, the one DOS paths reach
// stands for all (host_name.h), and is listed only when it is a file.
// Whether a name is a valid 8.3 name, hidden or matches the pattern is the
// same for all names of one fold. A DOS error code; on a failed read the
// search holds nothing.
std::uint16_t ReadCandidates(int dirFd, const FcbName& wanted, DosSearch& search) {
  // A listing of its own, so the folder's handle keeps its position.
  UniqueFd listFd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  const UniqueDir dir(listFd ? ::fdopendir(listFd.Get()) : nullptr);
  if (dir == nullptr) return DosErrorFromErrno(errno);
  listFd.Release();  // the listing closes it

  const bool matchesAll = std::all_of(wanted.chars.begin(), wanted.chars.end(), [](char c) { return c == '?'; });
  search.gathering = search.reportSkipped && matchesAll;
  std::string dosName;
  std::string key;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view hostName(entry->d_name);
    if (hostName == "." || hostName == "..") continue;
    const auto passOver = [&](DosSkipReason reason) {
      if (!search.gathering || IsFolder(dirFd, entry->d_name, entry->d_type)) return;
      search.skipped.push_back({AddSearchHostName(search.names, hostName), reason});
    };
    if (hostName[0] == '.') {
      passOver(DosSkipReason::kNotShortName);
      continue;
    }
    // An ASCII name is its own DOS name; any other is converted.
    std::string_view name = hostName;
    if (!IsAsciiName(hostName)) {
      if (!DosNameOfHost(hostName, dosName)) {
        passOver(DosSkipReason::kOutsideCp437);
        continue;
      }
      name = dosName;
    }
    if (!IsDosShortName(name)) {
      passOver(DosSkipReason::kNotShortName);
      continue;
    }
    if (!matchesAll && !MatchesLaidOut(wanted, name)) continue;
    key.assign(name);
    for (char& c : key) c = DosUpperChar(c);
    AddSearchCandidate(search.names, key, hostName, KindOf(entry->d_type));
  }
  if (const int readError = errno; readError != 0) {
    CloseSearch(search);
    return DosErrorFromErrno(readError);
  }
  return kDosOk;
}

// Sorted by DOS name (and how exactly each host name spells it), the first
// of each DOS name stays in the running; entries known not to be files are
// passed over without a look, links and entries of unknown kind are looked
// at when delivered.
void KeepFirstOfEachName(int dirFd, DosSearch& search) {
  const std::size_t total = search.names.candidates;
  search.order.reset(new std::uint32_t[total]);
  ListSearchCandidates(search.names, search.order.get());
  SortSearchCandidates(search.names, search.order.get(), total);
  std::size_t kept = 0;
  std::string_view previous;
  for (std::size_t i = 0; i < total; ++i) {
    const std::uint32_t offset = search.order[i];
    const std::string_view thisKey = SearchKeyAt(search.names, offset);
    if (i > 0 && thisKey == previous) {
      if (search.gathering) {
        const SearchKind kind = SearchKindAt(search.names, offset);
        HostNameBuffer buffer;
        SearchHostNameAt(search.names, offset, buffer);
        if (kind != SearchKind::kDirectory &&
            !IsFolder(dirFd, buffer, kind == SearchKind::kFile ? DT_REG : DT_UNKNOWN)) {
          search.skipped.push_back({offset, DosSkipReason::kTwin});
        }
      }
      continue;
    }
    previous = thisKey;
    if (SearchKindAt(search.names, offset) == SearchKind::kDirectory) continue;
    search.order[kept++] = offset;
  }
  search.count = kept;
}

std::uint16_t Remember(std::uint16_t code) {
  gDosLastError = code;
  return code;
}

}  // namespace

bool IsDosShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::size_t baseLength = dot == std::string_view::npos ? name.size() : dot;
  if (baseLength < 1 || baseLength > 8) return false;
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != dot && IsForbiddenInName(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool DosNameMatches(std::string_view pattern, std::string_view name) {
  return MatchesLaidOut(LayOut(pattern), name);
}

std::uint32_t PackDosTime(std::int64_t unixSeconds) {
  const auto moment = static_cast<std::time_t>(unixSeconds);
  std::tm local {};
  if (static_cast<std::int64_t>(moment) != unixSeconds || ::localtime_r(&moment, &local) == nullptr) {
    return unixSeconds < 0 ? kEarliestDosTime : kLatestDosTime;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return kEarliestDosTime;
  if (year > 2107) return kLatestDosTime;
  // A leap second (60) is kept within the field.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return PackFields(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

std::uint16_t DosFindFirst(std::string_view pattern, std::uint8_t attributes, DosSearch& search) {
  (void)attributes;  // only ordinary files are ever visible; see the header
  CloseSearch(search);
  if (const std::size_t nul = pattern.find('\0'); nul != std::string_view::npos) {
    pattern = pattern.substr(0, nul);
  }
  const std::size_t split = DirectoryPartSize(pattern);
  UniqueFd dirFd;
  if (const std::uint16_t result = OpenSearchFolder(pattern.substr(0, split), dirFd); result != kDosOk)
    return Remember(result);
  if (const std::uint16_t result = ReadCandidates(dirFd.Get(), LayOut(pattern.substr(split)), search);
      result != kDosOk)
    return Remember(result);
  KeepFirstOfEachName(dirFd.Get(), search);
  search.dirFd = std::move(dirFd);
  return Remember(DeliverNext(search));
}

DosSkippedFile DosSkippedAt(const DosSearch& search, std::size_t index, HostNameBuffer& buffer) {
  const DosSkip& skip = search.skipped[index];
  DosSkippedFile file{SearchHostNameAt(search.names, skip.offset, buffer), skip.reason, {}};
  if (skip.reason == DosSkipReason::kTwin) file.dosName = SearchKeyAt(search.names, skip.offset);
  return file;
}

std::uint16_t DosFindNext(DosSearch& search) { return Remember(DeliverNext(search)); }

std::uint16_t DosLastError() { return gDosLastError; }

void SetDosLastError(std::uint16_t code) { gDosLastError = code; }

}  // namespace dwv
