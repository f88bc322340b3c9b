#pragma once
// The in-process extractor: libarchive, reading the archive by its content
// with only real archive formats enabled (never mtree, whose text form names
// host files, and never raw). Members pass the member guard before a byte
// is written.

#include <string>
#include <vector>

#include "archivers/read_bounds.h"
#include "archivers/wanted_member.h"

namespace dwv::cmd {

// The outcome of one in-process pass as a whole (each member's own is in
// its record). `recognized` is false when libarchive knows no format of the
// content (a host tool may know it); `error` holds archive_error_string of
// the failure that ended the pass, if one did.
struct EngineResult {
  bool recognized = false;
  std::string formatName;
  std::string error;
  // The bound that ended the read early, if one did: what was written
  // before it stays.
  ReadBound bound = ReadBound::kNone;
};

// Reads the archive open on `archiveFd` (a regular file) once, in archive
// order, and writes for each of `members` (its name compared without regard
// to case) the member of that name that ranks best (SupersedesTaken: the
// root first, else the shallowest folder, the first in archive order among
// equals) into `destDirFd` under its host name, flat, setting its outcome
// (and for one left undecodable the stored name that failed). A candidate
// that cannot be written (a link, a folder, encrypted, undecodable) leaves
// the best one so far in place. The read stops at the bounds of entries,
// skipped bytes and nested filters (a RAR whose header chain does not
// advance is refused before libarchive reads it); ExtractBounded adds the
// processor time.
EngineResult ExtractInProcess(int archiveFd, std::vector<WantedMember>& members, int destDirFd);

// Makes the reader of the next ExtractInProcess now (the formats and filters
// registered, nothing opened): a process that forks the extracting ones
// calls it once, and each of them finds its reader made instead of
// allocating and clearing one of its own.
void PrepareReader();

// ExtractInProcess limited to kReadCpuSeconds of processor time (and
// kReadWallSeconds in all), so that a read caught in a loop inside
// libarchive ends: the names it wrote before that stay, the file it was
// writing is removed. With `texts` (what to write at the end, see
// read_deadline.h) the bounds are kept on this process and a bound ends the
// command there; without them, or where they cannot be kept so, the read
// runs in a child process and `bound` tells why it ended.
struct DeadlineTexts;
EngineResult ExtractBounded(int archiveFd, std::vector<WantedMember>& members, int destDirFd,
                            const DeadlineTexts* texts = nullptr, int logFd = -1);

}  // namespace dwv::cmd
