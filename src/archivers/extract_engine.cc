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

// What one pass keeps of a wanted member besides its record.
struct MemberPass {
  int takenDepth = -1;   // the depth of the member written for it, -1 while none is
  int failedDepth = -1;  // the depth of the best member that failed, -1 while none did
  // libarchive's RAR readers say nothing of an encrypted RAR 5 member and
  // check no CRC of stored data: our own reading of the file headers does,
  // each wanted name taking the headers of that name in archive order.
  std::vector<RarFileRecord> rarHeaders;
  std::size_t nextRar = 0;
};

// One in-process read of an archive into the destination folder.
struct ReadPass {
  struct archive* a;
  int archiveFd;
  int destDirFd;
  std::vector<WantedMember>& members;
  std::vector<std::string> names{};  // the members' names, to match stored names against
  std::vector<MemberPass> state{};   // one a member
  EngineResult result{};
  bool rar = false;
  std::vector<std::string> zipSpecial{};  // ZIP members that are no regular file
  bool filtered = false;                // a compression filter reads the whole stream
  std::uint64_t entries = 0;
  std::uint64_t skipped = 0;
};

void ReadRarHeaders(ReadPass& pass) {
  std::vector<RarFileRecord> records;
  ReadRarFileHeaders(pass.archiveFd, records);  // an incomplete walk still gives the headers it read
  for (const RarFileRecord& record : records) {
    int depth = 0;
    const int index = MatchMemberInAnyFolder(record.name, pass.names, depth);
    if (index >= 0) pass.state[static_cast<std::size_t>(index)].rarHeaders.push_back(record);
  }
}

// The header of the member's next candidate, or null.
const RarFileRecord* NextRarRecord(MemberPass& state) {
  const std::size_t at = state.nextRar++;
  return at < state.rarHeaders.size() ? &state.rarHeaders[at] : nullptr;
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

// The format is chosen at the first header; none chosen means the content
// is of no format we read. False when its nested filters end the read.
bool NoteFormat(ReadPass& pass) {
  struct archive* a = pass.a;
  pass.result.recognized = archive_format(a) != 0;
  if (archive_format_name(a) != nullptr) pass.result.formatName = archive_format_name(a);
  pass.rar = IsRar(a);
  if (pass.rar) ReadRarHeaders(pass);
  if (IsZip(a)) pass.zipSpecial = ZipSpecialMembers(pass.archiveFd);
  const int filters = archive_filter_count(a) - 1;  // the last one reads the file itself
  pass.filtered = filters > 0;
  if (filters <= kMaxFilters) return true;
  pass.result.bound = ReadBound::kFilters;
  return false;
}

// An entry that may give a wanted member: its stored name, the folders
// above it and the RAR header beside it.
struct Candidate {
  const char* stored;
  int depth;
  const RarFileRecord* rar;
};

// Writes the current entry's data as the file of members[at]; false when a
// fatal read error ends the pass.
bool WriteCandidate(ReadPass& pass, std::size_t at, const Candidate& candidate) {
  WantedMember& member = pass.members[at];
  MemberPass& state = pass.state[at];
  MemberFile file;
  if (!OpenMemberFile(pass.destDirFd, member.hostName, file)) {
    if (state.takenDepth < 0) member.outcome = NameOutcome::kNotRegular;
    return true;
  }
  bool fatal = false;
  std::uint32_t crc = 0;
  const bool copied = CopyData(pass.a, file, crc, fatal);
  const bool capped = file.capped;
  // A capped member was not read to its end, so its CRC cannot be known.
  const RarFileRecord* rar = candidate.rar;
  const bool crcBad = copied && !capped && rar != nullptr && rar->hasCrc && crc != rar->crc;
  if (FinishMemberFile(file, copied && !crcBad)) {
    member.outcome = capped ? NameOutcome::kCapped : NameOutcome::kWritten;
    state.takenDepth = candidate.depth;
  } else if (state.takenDepth < 0) {
    // Nothing of the name is written: a host archiver may decode the best
    // of the members that failed.
    member.outcome = NameOutcome::kUndecodable;
    if (SupersedesTaken(candidate.depth, state.failedDepth)) {
      member.undecoded = candidate.stored;
      state.failedDepth = candidate.depth;
    }
    pass.result.error = crcBad ? "CRC error" : ErrorOf(pass.a);
  }
  return !fatal;
}

// Looks at one entry of the archive and writes it where it is the best
// candidate of a wanted member so far; false when a fatal read error ends
// the pass.
bool TakeEntry(ReadPass& pass, struct archive_entry* entry) {
  const char* stored = archive_entry_pathname(entry);
  if (stored == nullptr) return true;
  int depth = 0;
  const int index = MatchMemberInAnyFolder(stored, pass.names, depth);
  if (index < 0) return true;
  const auto at = static_cast<std::size_t>(index);
  NameOutcome& outcome = pass.members[at].outcome;
  MemberPass& state = pass.state[at];
  // Taken in archive order so that it stays beside its entry.
  const RarFileRecord* rar = pass.rar ? NextRarRecord(state) : nullptr;
  if (!SupersedesTaken(depth, state.takenDepth)) return true;  // a better one is written already
  // A candidate that cannot be written is passed over for the next.
  if (KindOf(entry) != MemberKind::kRegular || IsListed(pass.zipSpecial, stored)) {
    if (outcome == NameOutcome::kAbsent) outcome = NameOutcome::kNotRegular;
    return true;
  }
  if (archive_entry_is_encrypted(entry) > 0 || (rar != nullptr && rar->encrypted)) {
    if (outcome == NameOutcome::kAbsent || outcome == NameOutcome::kNotRegular) outcome = NameOutcome::kEncrypted;
    return true;
  }
  return WriteCandidate(pass, at, {stored, depth, rar});
}

// Reads the headers in archive order until the end, a fatal error or a
// bound.
void ReadEntries(ReadPass& pass) {
  bool first = true;
  // Set by an entry whose data was read or skipped past by us.
  bool skipRest = false;
  while (true) {
    if (skipRest && !SkipRest(pass.a, pass.filtered, pass.skipped)) {
      pass.result.bound = ReadBound::kSkippedBytes;
      return;
    }
    skipRest = true;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(pass.a, &entry);
    // Every answer but the end counts, an entry that failed too: a reader
    // that keeps failing in one place ends here as well.
    if (r != ARCHIVE_EOF && ++pass.entries > kMaxEntries) {
      pass.result.bound = ReadBound::kEntries;
      return;
    }
    if (first) {
      first = false;
      if (!NoteFormat(pass)) return;
    }
    if (r == ARCHIVE_EOF) return;
    if (r == ARCHIVE_FATAL) {
      pass.result.error = ErrorOf(pass.a);
      return;
    }
    if (r == ARCHIVE_RETRY || r == ARCHIVE_FAILED || entry == nullptr) {
      skipRest = false;  // no entry to skip; this one is unreadable, the next may not be
      continue;
    }
    if (!TakeEntry(pass, entry)) return;
  }
}

// A reader open on the archive from its start; null with `error` set when
// there is none.
ArchiveReader OpenReader(int archiveFd, std::string& error) {
  ArchiveReader reader = NewReader(error);
  if (reader == nullptr) return nullptr;
  if (::lseek(archiveFd, 0, SEEK_SET) != 0 || archive_read_open_fd(reader.get(), archiveFd, 64 * 1024) != ARCHIVE_OK) {
    error = ErrorOf(reader.get());
    return nullptr;
  }
  return reader;
}

}  // namespace

void PrepareReader() {
  if (gPrepared != nullptr) return;
  std::string error;
  gPrepared = NewReader(error);
}

EngineResult ExtractInProcess(int archiveFd, std::vector<WantedMember>& members, int destDirFd) {
  for (WantedMember& member : members) {
    member.outcome = NameOutcome::kAbsent;
    member.undecoded.clear();
  }
  EngineResult result;
  if (RarChainStalls(archiveFd)) {
    result.recognized = true;
    result.formatName = "RAR";
    result.bound = ReadBound::kRarChain;
    result.error = ReadBoundText(result.bound);
    return result;
  }
  const ArchiveReader reader = OpenReader(archiveFd, result.error);
  if (reader == nullptr) return result;
  ReadPass pass{reader.get(), archiveFd, destDirFd, members};
  pass.names = MemberTexts(members, &WantedMember::name);
  pass.state.resize(members.size());
  ReadEntries(pass);
  if (pass.result.bound != ReadBound::kNone) pass.result.error = ReadBoundText(pass.result.bound);
  return pass.result;
}

}  // namespace dwv::cmd
