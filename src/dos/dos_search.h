#pragma once
// The DOS directory search (find first / find next) and the one DOS error
// code that the search and program execution share. A search yields the
// regular files of one directory (a symlink to one counts) whose names a DOS
// program could see: host names with a DOS name (host_name.h) that is a valid
// 8.3 name, not starting with "." (hidden). Names are delivered as a DOS
// directory holds them, in CP437 and upper case ("lower.txt" as LOWER.TXT,
// "café.zip" as CAFE.ZIP), in byte order of those names (LOWER.TXT comes
// between KAPPA.TXT and ZERO.TXT).
// Of several host names that fold to one DOS name only the one that DOS
// paths reach is yielded, and only when it is a file, so that the name
// delivered always opens the file whose size and date come with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/search_names.h"
#include "handles/unique_fd.h"

namespace dwv {

// Why a host file of the folder is not delivered: its name is no DOS 8.3
// name (or starts with "."), it holds a character CP437 lacks, another host
// name with the same DOS name is the one DOS paths reach, it is a link that
// leads nowhere, it cannot be looked at, or it is a fifo, socket or device.
// Folders are not files and are never named.
enum class DosSkipReason : std::uint8_t {
  kNotShortName,
  kOutsideCp437,
  kTwin,
  kDanglingLink,
  kUnreadable,
  kNotRegular,
};

// A host file passed over: its record in the search's names and why.
struct DosSkip {
  std::uint32_t offset;
  DosSkipReason reason;
};

// What DOS keeps in the disk transfer area between FindFirst and FindNext:
// the entry found, and the names still to deliver. Each file is looked at
// when it is delivered, so its size and date are those of that moment; one
// that has gone or turned into something else by then is passed over.
struct DosSearch {
  // The entry found; `name` is its DOS name (CP437, upper case).
  std::string name;
  std::uint32_t size = 0;  // 4294967295 for a larger file
  std::uint32_t packedTime = 0;
  std::uint8_t attributes = 0;

  // The search in progress: the directory (kept open, so a change of the
  // current directory does not disturb it), the matching names packed
  // (search_names.h), the offsets of those still in the running in their
  // order, and the next one.
  UniqueFd dirFd;
  // Set before DosFindFirst to have the host files that a search of every
  // name ("*.*") passes over gathered in `skipped`; kept after the search
  // has ended, in byte order of their host names, until the next search.
  bool reportSkipped = false;
  bool gathering = false;  // this search gathers them
  std::vector<DosSkip> skipped;
  SearchNames names;
  std::unique_ptr<std::uint32_t[]> order;
  std::size_t count = 0;
  std::size_t next = 0;

  DosSearch() = default;
  DosSearch(const DosSearch&) = delete;
  DosSearch& operator=(const DosSearch&) = delete;
};

// `pattern` is a DOS path whose last component holds the wildcards; the
// directory part is resolved with DosResolvePath. 0 when an entry was found,
// 3 for a missing directory, 18 when nothing (more) matches. The result is
// also stored as the DOS error code. Ordinary files, read-only ones included,
// are yielded whatever `attributes` asks for; directories, hidden, system
// and volume entries never are.
std::uint16_t DosFindFirst(std::string_view pattern, std::uint8_t attributes, DosSearch& search);
std::uint16_t DosFindNext(DosSearch& search);

// A host file the search passed over (DosSearch::reportSkipped): its host
// name as the host spells it (spelled into `buffer`), why, and for a twin
// the DOS name (CP437) that reaches another host name.
struct DosSkippedFile {
  std::string_view hostName;
  DosSkipReason reason;
  std::string_view dosName;
};
DosSkippedFile DosSkippedAt(const DosSearch& search, std::size_t index, HostNameBuffer& buffer);

// The DOS error code shared by the directory search and program execution.
std::uint16_t DosLastError();
void SetDosLastError(std::uint16_t code);

// A name a DOS directory entry can hold (CP437): 1-8 characters, optionally
// a dot and 0-3 more; no blank, no control byte or 127, none of
// "*+,/:;<=>?[\]|. Codes from 128 up are allowed, as DOS allows them.
bool IsDosShortName(std::string_view name);

// DOS 8.3 wildcard matching, both folded with the country upper-case map
// (country_case.h): pattern and name
// are laid out as 8 + 3 blank-filled fields, "*" fills the rest of its field
// with "?", and "?" matches any character or the blank fill. So "*.*" matches
// every name, "*" only names without extension.
bool DosNameMatches(std::string_view pattern, std::string_view name);

// DOS packed date and time of a moment, in local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58: the date in the high 16 bits
// (years since 1980 << 9 | month << 5 | day), the time in the low 16 bits
// (hour << 11 | minute << 5 | second / 2).
std::uint32_t PackDosTime(std::int64_t unixSeconds);

}  // namespace dwv
