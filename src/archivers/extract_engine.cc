#include "archivers/extract_engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "formats/crc32.h"
#include "archivers/member_guard.h"
#include "archivers/stream_check.h"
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

// The reader PrepareReader made, taken by the next NewReader of the
// archive formats.
ArchiveReader gPrepared;

// Which formats a reader reads: the archives, or a compressed stream as it
// is (raw), to read it to its end for its check.
enum class ReaderFormats { kArchives, kRawStream };

// A reader with the formats and the filters that need no outside program.
// The filters found to need one are remembered for the whole process.
ArchiveReader NewReader(ReaderFormats formats, std::string& error) {
  static bool skipFilter[kFilterCount] = {};
  static const Enable kRaw[] = {archive_read_support_format_raw};
  if (formats == ReaderFormats::kArchives && gPrepared != nullptr) return std::move(gPrepared);
  while (true) {
    ArchiveReader reader(archive_read_new());
    struct archive* a = reader.get();
    if (a == nullptr) {
      error = "out of memory";
      return nullptr;
    }
    bool ok = true;
    for (const Enable enable : formats == ReaderFormats::kArchives ? std::span<const Enable>(kFormats)
                                                                     : std::span<const Enable>(kRaw)) {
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

// How the read of one entry's data ended.
enum class DataEnd {
  kWhole,        // read to its end; the format's own check, if it has one, held
  kCapped,       // read up to the cap; the rest left, as its format has no member check
  kCheckFails,   // read to its end, where the format's own check (CRC, sizes) failed
  kUndecodable,  // not decodable (unknown method, bad data, a cut archive) or not writable
  kBound,        // reading on to the check would pass the bound of skipped bytes
};

// Copies the current entry's data into `file`, taking the CRC-32 of all of
// it. Past the cap the data of a format that checks its members are read
// on to their end (counted as skipped), so that the check is made.
// libarchive reports a failed member check (ZIP, 7z, LHA, RAR) as
// ARCHIVE_WARN at the end of the data; a member that cannot be decoded
// fails otherwise. `fatal` tells that the archive cannot be read on.
DataEnd CopyData(struct archive* a, MemberFile& file, bool readOn, std::uint64_t& skipped, std::uint32_t& crc,
                 bool& fatal) {
  // Not cleared: a description fills a page of it, and a fresh command
  // process would otherwise touch (and fault in) all sixteen.
  constexpr std::size_t kBufferSize = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  crc = 0;
  bool writing = true;
  while (true) {
    const la_ssize_t got = archive_read_data(a, buffer.get(), kBufferSize);
    if (got == 0) return DataEnd::kWhole;
    if (got == ARCHIVE_WARN) return DataEnd::kCheckFails;
    if (got < 0) {
      fatal = got == ARCHIVE_FATAL;
      return DataEnd::kUndecodable;
    }
    const auto size = static_cast<std::size_t>(got);
    crc = Crc32Update(crc, buffer.get(), size);
    if (!writing) {
      skipped += size;
      if (skipped > kMaxSkippedBytes) return DataEnd::kBound;
      continue;
    }
    if (!WriteMemberBytes(file, buffer.get(), size)) {
      if (file.failed) return DataEnd::kUndecodable;
      if (!readOn) return DataEnd::kCapped;
      writing = false;
    }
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
  // The file written for it from a compressed stream, under its hidden
  // name until the stream's check at its end has held.
  MemberFile held{};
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
  bool checksMembers = false;           // the format has a check over each member's data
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

// Whether the format keeps a check over each member's data that libarchive
// (or our reading of the RAR headers) makes: the CRC of ZIP, 7z, LHA and
// RAR, the data-block sums of CAB. Tar, cpio and ISO 9660 keep none.
bool ChecksMembers(struct archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_7ZIP:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_CAB:
      return true;
    default:
      return false;
  }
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
  pass.checksMembers = ChecksMembers(a);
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

// Takes the file written for members[at] as its best so far: named now,
// or, read from a compressed stream, held until the stream's check.
bool TakeFile(ReadPass& pass, MemberPass& state, MemberFile& file) {
  if (!pass.filtered) return FinishMemberFile(file, true);
  if (!HoldMemberFile(file)) return FinishMemberFile(file, false);
  FinishMemberFile(state.held, false);  // a worse candidate held before
  state.held = std::move(file);
  return true;
}

// Writes the current entry's data as the file of members[at]; false when a
// fatal read error or a bound ends the pass.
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
  DataEnd end = CopyData(pass.a, file, pass.checksMembers, pass.skipped, crc, fatal);
  const RarFileRecord* rar = candidate.rar;
  const bool rarCrcBad = end == DataEnd::kWhole && rar != nullptr && rar->hasCrc && crc != rar->crc;
  if (rarCrcBad) end = DataEnd::kCheckFails;
  const bool capped = file.capped;
  const bool whole = end == DataEnd::kWhole || end == DataEnd::kCapped;
  if (whole && TakeFile(pass, state, file)) {
    member.outcome = capped ? NameOutcome::kCapped : NameOutcome::kWritten;
    state.takenDepth = candidate.depth;
    return true;
  }
  FinishMemberFile(file, false);
  if (end == DataEnd::kBound) {
    pass.result.bound = ReadBound::kSkippedBytes;
    return false;
  }
  if (state.takenDepth < 0) {
    // Nothing of the name is written. A host archiver may decode the best
    // of the members that failed; one whose check failed holds other bytes
    // than were packed, which no reader can make right.
    if (end == DataEnd::kCheckFails) {
      member.outcome = NameOutcome::kFailsCheck;
    } else {
      member.outcome = NameOutcome::kUndecodable;
      if (SupersedesTaken(candidate.depth, state.failedDepth)) {
        member.undecoded = candidate.stored;
        state.failedDepth = candidate.depth;
      }
    }
    pass.result.error = rarCrcBad ? "CRC error" : ErrorOf(pass.a);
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
ArchiveReader OpenReader(ReaderFormats formats, int archiveFd, std::string& error) {
  ArchiveReader reader = NewReader(formats, error);
  if (reader == nullptr) return nullptr;
  if (::lseek(archiveFd, 0, SEEK_SET) != 0 || archive_read_open_fd(reader.get(), archiveFd, 64 * 1024) != ARCHIVE_OK) {
    error = ErrorOf(reader.get());
    return nullptr;
  }
  return reader;
}

// The check of the compressed stream the pass read, read on to its end: by
// zlib for gzip (libarchive reads no gzip trailer), else by a raw reader
// through the same filters. The outermost filter's check covers every byte
// of the filters inside it. What is decompressed past the point the pass
// reached counts as skipped, within the same bound.
StreamCheck CheckTheStream(const ReadPass& pass) {
  struct archive* a = pass.a;
  const int outermost = archive_filter_count(a) - 2;  // the last one reads the file itself
  const std::uint64_t left = pass.skipped < kMaxSkippedBytes ? kMaxSkippedBytes - pass.skipped : 0;
  const std::uint64_t most = static_cast<std::uint64_t>(archive_filter_bytes(a, outermost)) + left;
  if (archive_filter_code(a, outermost) == ARCHIVE_FILTER_GZIP) return CheckGzipStream(pass.archiveFd, most);
  StreamCheck check;
  const ArchiveReader raw = OpenReader(ReaderFormats::kRawStream, pass.archiveFd, check.error);
  if (raw == nullptr) return check;
  return ReadRawStreamToEnd(raw.get(), most);
}

// Names the files held for the stream's check when it holds; else removes
// them and their members count as failing the archive's check (or, when a
// bound ended the read first, as not found: nothing is known of them).
void SettleHeldFiles(ReadPass& pass) {
  bool anyHeld = false;
  for (const MemberPass& state : pass.state) anyHeld = anyHeld || !state.held.tempName.empty();
  if (!anyHeld) return;
  StreamCheck check{StreamVerdict::kBound, {}};
  if (pass.result.bound == ReadBound::kNone) check = CheckTheStream(pass);
  if (check.verdict == StreamVerdict::kBound && pass.result.bound == ReadBound::kNone) {
    pass.result.bound = ReadBound::kSkippedBytes;
  }
  if (check.verdict == StreamVerdict::kFails) pass.result.error = check.error;
  for (std::size_t i = 0; i < pass.state.size(); ++i) {
    MemberFile& held = pass.state[i].held;
    if (held.tempName.empty()) continue;
    NameOutcome& outcome = pass.members[i].outcome;
    if (FinishMemberFile(held, check.verdict == StreamVerdict::kHolds)) continue;
    switch (check.verdict) {
      case StreamVerdict::kHolds:
        outcome = NameOutcome::kUndecodable;  // written, yet it could not take its name
        break;
      case StreamVerdict::kFails:
        outcome = NameOutcome::kFailsCheck;
        break;
      case StreamVerdict::kBound:
        outcome = NameOutcome::kAbsent;
        break;
    }
  }
}

}  // namespace

void PrepareReader() {
  if (gPrepared != nullptr) return;
  std::string error;
  gPrepared = NewReader(ReaderFormats::kArchives, error);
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
  const ArchiveReader reader = OpenReader(ReaderFormats::kArchives, archiveFd, result.error);
  if (reader == nullptr) return result;
  ReadPass pass{reader.get(), archiveFd, destDirFd, members};
  pass.names = MemberTexts(members, &WantedMember::name);
  pass.state.resize(members.size());
  ReadEntries(pass);
  SettleHeldFiles(pass);
  if (pass.result.bound != ReadBound::kNone) pass.result.error = ReadBoundText(pass.result.bound);
  return pass.result;
}

}  // namespace dwv::cmd
