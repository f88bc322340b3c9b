#include "archivers/extract_engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "formats/crc32.h"
#include "archivers/member_guard.h"
#include "formats/rar_headers.h"
#include "formats/zip_members.h"

namespace dwv::cmd {

namespace {

using Enable = int (*)(struct archive*);

// Archive formats read by content. ZIP only through its seekable reader:
// the central directory is what tells a symbolic link from a file.
const Enable kFormats[] = {
    archive_read_support_format_zip_seekable, archive_read_support_format_lha,     archive_read_support_format_7zip,
    archive_read_support_format_rar,          archive_read_support_format_rar5,    archive_read_support_format_tar,
    archive_read_support_format_cpio,         archive_read_support_format_iso9660, archive_read_support_format_cab,
};

// Compression filters. Each must be built into the library: one that would
// run an outside program answers ARCHIVE_WARN and is left out.
const Enable kFilters[] = {
    archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_compress,
    archive_read_support_filter_xz,   archive_read_support_filter_lzma,  archive_read_support_filter_lzip,
    archive_read_support_filter_zstd, archive_read_support_filter_lz4,
};

constexpr std::size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];

// A libarchive reader that frees itself.
struct ArchiveReadFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

// The reader PrepareReader made, taken by the next NewReader.
ArchiveReader gPrepared;

// A reader with the formats and the filters that need no outside program.
// The filters found to need one are remembered for the whole process.
ArchiveReader NewReader(std::string& error) {
  static bool skipFilter[kFilterCount] = {};
  if (gPrepared != nullptr) return std::move(gPrepared);
  while (true) {
    ArchiveReader reader(archive_read_new());
    struct archive* a = reader.get();
    if (a == nullptr) {
      error = "out of memory";
      return nullptr;
    }
    bool ok = true;
    for (const Enable enable : kFormats) {
      if (enable(a) != ARCHIVE_OK) {
        error = archive_error_string(a) != nullptr ? archive_error_string(a) : "format not available";
        ok = false;
        break;
      }
    }
    if (!ok) return nullptr;
    bool retry = false;
    for (std::size_t i = 0; i < kFilterCount; ++i) {
      if (skipFilter[i]) continue;
      const int r = kFilters[i](a);
      if (r == ARCHIVE_WARN) {
        skipFilter[i] = true;
        retry = true;
        break;
      }
      // A filter the library lacks altogether is simply not offered.
    }
    if (!retry) return reader;
  }
}

MemberKind KindOf(struct archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return MemberKind::kHardLink;
  if (archive_entry_symlink(entry) != nullptr) return MemberKind::kSymlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return MemberKind::kRegular;
    case AE_IFDIR:
      return MemberKind::kDirectory;
    case AE_IFLNK:
      return MemberKind::kSymlink;
    default:
      return MemberKind::kOther;
  }
}

std::string ErrorOf(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// Copies the current entry's data into `file`, taking the CRC-32 of what
// was read; false when the data cannot be decoded (unknown method, bad
// data, truncated archive).
bool CopyData(struct archive* a, MemberFile& file, std::uint32_t& crc, bool& fatal) {
  // Not cleared: a description fills a page of it, and a fresh command
  // process would otherwise touch (and fault in) all sixteen.
  constexpr std::size_t kBufferSize = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  crc = 0;
  while (true) {
    const la_ssize_t got = archive_read_data(a, buffer.get(), kBufferSize);
    if (got == 0) return true;
    if (got < 0) {
      fatal = got == ARCHIVE_FATAL;
      return false;
    }
    crc = Crc32Update(crc, buffer.get(), static_cast<std::size_t>(got));
    if (!WriteMemberBytes(file, buffer.get(), static_cast<std::size_t>(got))) return !file.failed;
  }
}

// libarchive's RAR readers say nothing of an encrypted RAR 5 member and
// check no CRC of stored data: our own reading of the file headers does,
// each wanted name taking the headers of that name in archive order.
struct RarChecks {
  std::vector<std::vector<RarFileRecord>> byWanted;
  std::vector<std::size_t> next;
};

RarChecks ReadRarChecks(int archiveFd, const std::vector<std::string>& wanted) {
  RarChecks checks;
  checks.byWanted.resize(wanted.size());
  checks.next.assign(wanted.size(), 0);
  std::vector<RarFileRecord> records;
  ReadRarFileHeaders(archiveFd, records);  // an incomplete walk still gives the headers it read
  for (const RarFileRecord& record : records) {
    int depth = 0;
    const int index = MatchMemberInAnyFolder(record.name, wanted, depth);
    if (index >= 0) checks.byWanted[static_cast<std::size_t>(index)].push_back(record);
  }
  return checks;
}

// The header of the next member named wanted[index], or null.
const RarFileRecord* NextRarRecord(RarChecks& checks, std::size_t index) {
  if (index >= checks.byWanted.size()) return nullptr;
  std::vector<RarFileRecord>& list = checks.byWanted[index];
  const std::size_t at = checks.next[index]++;
  return at < list.size() ? &list[at] : nullptr;
}

bool IsZip(struct archive* a) { return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP; }

bool IsListed(const std::vector<std::string>& names, const char* stored) {
  for (const std::string& name : names) {
    if (name == stored) return true;
  }
  return false;
}

bool IsRar(struct archive* a) {
  const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  return base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
}

// Reads past the rest of the current entry's data when a compression
// filter has to decompress it anyway, counting those bytes for the whole
// archive; false once they pass the bound. Without a filter the entry is
// left to libarchive's own skip, a seek for most formats.
bool SkipRest(struct archive* a, bool filtered, std::uint64_t& skipped) {
  if (!filtered) return true;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) return true;  // a failure shows at the next header
    skipped += size;
    if (skipped > kMaxSkippedBytes) return false;
  }
}

// Whether the content is a RAR archive whose header chain our own walk
// finds not advancing: libarchive is never shown it.
bool RarChainStalls(int archiveFd) {
  std::vector<RarFileRecord> records;
  return WalkRarHeaders(archiveFd, records) == RarWalk::kNotAdvancing;
}

}  // namespace

void PrepareReader() {
  if (gPrepared != nullptr) return;
  std::string error;
  gPrepared = NewReader(error);
}

EngineResult ExtractInProcess(int archiveFd, const std::vector<std::string>& wanted,
                              const std::vector<std::string>& hostNames, int destDirFd) {
  EngineResult result;
  result.names.assign(wanted.size(), NameOutcome::kAbsent);
  result.undecoded.assign(wanted.size(), std::string());
  // The depth of the member written for each name, -1 while none is.
  std::vector<int> takenDepth(wanted.size(), -1);
  std::vector<int> failedDepth(wanted.size(), -1);
  if (RarChainStalls(archiveFd)) {
    result.recognized = true;
    result.formatName = "RAR";
    result.bound = ReadBound::kRarChain;
    result.error = ReadBoundText(result.bound);
    return result;
  }
  const ArchiveReader reader = NewReader(result.error);
  struct archive* a = reader.get();
  if (a == nullptr) return result;
  if (::lseek(archiveFd, 0, SEEK_SET) != 0 || archive_read_open_fd(a, archiveFd, 64 * 1024) != ARCHIVE_OK) {
    result.error = ErrorOf(a);
    return result;
  }
  bool first = true;
  bool rar = false;
  RarChecks rarChecks;
  std::vector<std::string> zipSpecial;
  bool filtered = false;
  std::uint64_t entries = 0;
  std::uint64_t skipped = 0;
  // Set by an entry whose data was read or skipped past by us.
  bool skipRest = false;
  while (true) {
    if (skipRest && !SkipRest(a, filtered, skipped)) {
      result.bound = ReadBound::kSkippedBytes;
      break;
    }
    skipRest = true;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    // Every answer but the end counts, an entry that failed too: a reader
    // that keeps failing in one place ends here as well.
    if (r != ARCHIVE_EOF && ++entries > kMaxEntries) {
      result.bound = ReadBound::kEntries;
      break;
    }
    if (first) {
      first = false;
      // The format is chosen at the first header; none chosen means the
      // content is of no format we read.
      result.recognized = archive_format(a) != 0;
      if (archive_format_name(a) != nullptr) result.formatName = archive_format_name(a);
      rar = IsRar(a);
      if (rar) rarChecks = ReadRarChecks(archiveFd, wanted);
      if (IsZip(a)) zipSpecial = ZipSpecialMembers(archiveFd);
      const int filters = archive_filter_count(a) - 1;  // the last one reads the file itself
      filtered = filters > 0;
      if (filters > kMaxFilters) {
        result.bound = ReadBound::kFilters;
        break;
      }
    }
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_FATAL) {
      result.error = ErrorOf(a);
      break;
    }
    if (r == ARCHIVE_RETRY || r == ARCHIVE_FAILED || entry == nullptr) {
      skipRest = false;  // no entry to skip; this one is unreadable, the next may not be
      continue;
    }
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr) continue;
    int depth = 0;
    const int index = MatchMemberInAnyFolder(stored, wanted, depth);
    if (index < 0) continue;
    const auto at = static_cast<std::size_t>(index);
    NameOutcome& outcome = result.names[at];
    // Taken in archive order so that it stays beside its entry.
    const RarFileRecord* rarRecord = rar ? NextRarRecord(rarChecks, at) : nullptr;
    if (!SupersedesTaken(depth, takenDepth[at])) continue;  // a better one is written already
    // A candidate that cannot be written is passed over for the next.
    if (KindOf(entry) != MemberKind::kRegular || IsListed(zipSpecial, stored)) {
      if (outcome == NameOutcome::kAbsent) outcome = NameOutcome::kNotRegular;
      continue;
    }
    if (archive_entry_is_encrypted(entry) > 0 || (rarRecord != nullptr && rarRecord->encrypted)) {
      if (outcome == NameOutcome::kAbsent || outcome == NameOutcome::kNotRegular) outcome = NameOutcome::kEncrypted;
      continue;
    }
    MemberFile file;
    if (!OpenMemberFile(destDirFd, hostNames[at], file)) {
      if (takenDepth[at] < 0) outcome = NameOutcome::kNotRegular;
      continue;
    }
    bool fatal = false;
    std::uint32_t crc = 0;
    const bool copied = CopyData(a, file, crc, fatal);
    const bool capped = file.capped;
    // A capped member was not read to its end, so its CRC cannot be known.
    const bool crcBad = copied && !capped && rarRecord != nullptr && rarRecord->hasCrc && crc != rarRecord->crc;
    if (FinishMemberFile(file, copied && !crcBad)) {
      outcome = capped ? NameOutcome::kCapped : NameOutcome::kWritten;
      takenDepth[at] = depth;
    } else if (takenDepth[at] < 0) {
      // Nothing of the name is written: a host archiver may decode the
      // best of the members that failed.
      outcome = NameOutcome::kUndecodable;
      if (SupersedesTaken(depth, failedDepth[at])) {
        result.undecoded[at] = stored;
        failedDepth[at] = depth;
      }
      result.error = crcBad ? "CRC error" : ErrorOf(a);
    }
    if (fatal) break;
  }
  if (result.bound != ReadBound::kNone) result.error = ReadBoundText(result.bound);
  return result;
}

}  // namespace dwv::cmd
