/*
 * Extracts wanted members from an open ARC archive in one pass over its member list. The headers
 * are read first; each member that matches a wanted name is then decoded through a callback into a
 * guarded file, and its outcome is recorded. A name stays open to later members until one is
 * written, and one byte budget is passed to every decode. Limits and header damage are reported
 * last.
 */
#include "archivers/arc_extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "archivers/member_guard.h"
#include "archivers/read_bounds.h"
#include "formats/arc_decode.h"
#include "formats/arc_members.h"
#include "formats/archive_sniff.h"

namespace dwv::cmd {

namespace {

ArcSource SourceOfFile(int fd, std::uint64_t size) {
  ArcSource source;
  source.size = size;
  // Reads at explicit offsets, so the descriptor's own position neither matters nor moves. The
  // descriptor is borrowed and must stay open as long as the source is used. A short count means
  // end of file or a read error.
  source.read = [fd](std::uint64_t offset, unsigned char* out, std::size_t length) -> std::size_t {
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  return source;
}

// Null also for kTooManyEntries, which the caller reports as a bound instead.
const char* WalkProblem(ArcWalk walk) {
  switch (walk) {
    case ArcWalk::kDamaged:
      return "damaged archive";
    case ArcWalk::kTruncated:
      return "archive cut short";
    case ArcWalk::kComplete:
    case ArcWalk::kNotArc:
    case ArcWalk::kTooManyEntries:
      break;
  }
  return nullptr;
}

}  // namespace

bool ExtractArcInProcess(int archiveFd, std::vector<WantedMember>& wanted, int destDirFd, EngineResult& result) {
  if (SniffArchive(archiveFd) != SniffedFormat::kArc) return false;
  struct stat st {};
  if (::fstat(archiveFd, &st) != 0) return false;
  const ArcSource source = SourceOfFile(archiveFd, static_cast<std::uint64_t>(st.st_size));
  std::vector<ArcMember> members;
  const ArcWalk walk = ReadArcMembers(source, kMaxEntries, members);
  if (walk == ArcWalk::kNotArc) return false;

  result = EngineResult{};
  result.recognized = true;
  result.formatName = "ARC";
  for (WantedMember& one : wanted) {
    one.outcome = NameOutcome::kAbsent;
    one.undecoded.clear();
  }
  // The index found in this list also addresses `wanted` and `taken`, so all three must keep the
  // same order.
  const std::vector<std::string> names = MemberTexts(wanted, &WantedMember::name);
  std::vector<bool> taken(wanted.size(), false);
  std::uint64_t budget = kMaxDecodedBytes;
  for (const ArcMember& member : members) {
    const int index = MatchRootMember(member.name, names);
    if (index < 0) continue;
    const auto at = static_cast<std::size_t>(index);
    if (taken[at]) continue;  // the first of the name is written already
    NameOutcome& outcome = wanted[at].outcome;
    // Stays so when the method has no decoder: no file is opened, and the member is handled below
    // as a failed one.
    ArcDecode decoded = ArcDecode::kUnknownMethod;
    if (ArcMethodDecoded(member.method)) {
      MemberFile file;
      if (!OpenMemberFile(destDirFd, wanted[at].hostName, file)) {
        outcome = NameOutcome::kNotRegular;
        continue;
      }
      decoded = DecodeArcMember(
          source, member,
          [&file](const unsigned char* data, std::size_t size) { return WriteMemberBytes(file, data, size); },
          budget);
      // A member cut at the cap was not read to its end: its CRC cannot be
      // known, as for every other type.
      const bool whole = decoded == ArcDecode::kOk || (decoded == ArcDecode::kStopped && !file.failed);
      const bool capped = file.capped;
      if (FinishMemberFile(file, whole)) {
        outcome = capped ? NameOutcome::kCapped : NameOutcome::kWritten;
        taken[at] = true;
        continue;
      }
    }
    // Leaves before the outcome is set, so this name keeps what it had: kAbsent on a first try,
    // kUndecodable after an earlier failed member.
    if (decoded == ArcDecode::kOverBudget) {
      result.bound = ReadBound::kDecodedBytes;
      break;
    }
    // Nothing of the name is written: the host archiver may decode the
    // first of the members that failed.
    outcome = NameOutcome::kUndecodable;
    // Keeps the first failed member's stored name when several of the same name fail.
    if (wanted[at].undecoded.empty()) wanted[at].undecoded = member.name;
    result.error = decoded == ArcDecode::kStopped ? "cannot write the member" : ArcDecodeText(decoded);
  }
  // A spent byte budget takes precedence over the entry limit, since it ended the pass earlier.
  if (result.bound == ReadBound::kNone && walk == ArcWalk::kTooManyEntries) result.bound = ReadBound::kEntries;
  // A bound outranks a damaged header chain, and either replaces a member's own error. With
  // neither, the last member error stands.
  if (result.bound != ReadBound::kNone) {
    result.error = ReadBoundText(result.bound);
  } else if (const char* problem = WalkProblem(walk)) {
    result.error = problem;
  }
  return true;
}

}  // namespace dwv::cmd
