#include "archivers/host_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/arj_headers.h"
#include "archivers/host_tool.h"
#include "formats/lsar_listing.h"
#include "archivers/member_guard.h"
#include "archivers/signal_cleanup.h"

namespace dwv::cmd {

namespace {

// The answer given in advance to any password question: the member is
// then skipped, never waited for.
constexpr const char* kRefusedPassword = "dwv-refused";

void RemoveTreeAt(int parentFd, const std::string& name);

std::vector<std::string> NamesIn(int dirFd) {
  std::vector<std::string> names;
  const int copy = ::dup(dirFd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Empties a folder; links are removed, never followed.
void ClearFolder(int dirFd) {
  for (const std::string& name : NamesIn(dirFd)) RemoveTreeAt(dirFd, name);
}

void RemoveTreeAt(int parentFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parentFd, name.c_str(), 0);
    return;
  }
  // A tool may have made a folder without the rights to empty it.
  ::fchmodat(parentFd, name.c_str(), 0700, 0);
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ClearFolder(fd);
    ::close(fd);
  }
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// A hidden folder in the current directory holding `in` (a link to the
// archive under a fixed name) and `out` (where the tool runs).
// It is removed through `parentFd` (the folder it was made in, whatever the
// current directory is then), and by the end signals' handler.
struct Scratch {
  std::string name;
  int parentFd = -1;
  int fd = -1;
  int inFd = -1;
  int outFd = -1;
  int cleanupSlot = -1;
};

void DropScratch(Scratch& scratch) {
  for (int* fd : {&scratch.inFd, &scratch.outFd, &scratch.fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!scratch.name.empty()) RemoveTreeAt(scratch.parentFd, scratch.name);
  ForgetCleanup(scratch.cleanupSlot);
  scratch.name.clear();
}

bool MakeScratch(int parentFd, const std::string& archiveTarget, const std::string& linkName, Scratch& scratch) {
  std::string pattern = ".dwvx-XXXXXX";
  scratch.parentFd = parentFd;
  {
    const EndSignalsHeld held;
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    scratch.cleanupSlot = RegisterForCleanup(parentFd, pattern, CleanupKind::kTree);
  }
  scratch.name = pattern;
  scratch.fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (scratch.fd < 0 || ::mkdirat(scratch.fd, "in", 0700) != 0 || ::mkdirat(scratch.fd, "out", 0700) != 0) {
    DropScratch(scratch);
    return false;
  }
  scratch.inFd = ::openat(scratch.fd, "in", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  scratch.outFd = ::openat(scratch.fd, "out", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (scratch.inFd < 0 || scratch.outFd < 0 ||
      ::symlinkat(archiveTarget.c_str(), scratch.inFd, linkName.c_str()) != 0) {
    DropScratch(scratch);
    return false;
  }
  return true;
}

std::string AsciiCase(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The spellings to hand a tool that matches names case-sensitively: as
// given, all lower case, all upper case.
std::vector<std::string> Spellings(const std::string& name) {
  std::vector<std::string> spellings{name};
  for (const bool upper : {false, true}) {
    std::string variant = AsciiCase(name, upper);
    if (std::find(spellings.begin(), spellings.end(), variant) == spellings.end()) spellings.push_back(variant);
  }
  return spellings;
}

// The fixed name the archive is linked under in the scratch folder. unar
// tells ARC from other content partly by the extension: it gets the
// archive's own (letters and digits only).
std::string LinkNameFor(HostTool tool, const std::string& archivePath) {
  if (tool == HostTool::kUnar) {
    const std::size_t dot = archivePath.rfind('.');
    const std::size_t slash = archivePath.rfind('/');
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? std::string()
                                : archivePath.substr(dot + 1);
    bool plain = !extension.empty() && extension.size() <= 4;
    for (char& c : extension) {
      plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return plain ? "a." + extension : "a.bin";
  }
  switch (tool) {
    case HostTool::kUnzip:
      return "a.zip";
    case HostTool::kArj:
      return "a.arj";
    case HostTool::kNomarch:
      return "a.arc";
    case HostTool::kUnar:
      return "a.bin";
  }
  return "a";
}

// The command lines that extract one wanted name, run in `out`. Names are
// passed only when they hold no wildcard or option character (the member
// guard's plain names), so a tool takes each literally.
// What a listing run before the extraction told of the members.
struct Listing {
  std::vector<ArjMember> arj;
  std::vector<LsarEntry> lsar;
};

std::vector<std::vector<std::string>> CommandsFor(HostTool tool, const std::string& name, const std::string& linkName,
                                                  const Listing& listing) {
  const std::string archive = "../in/" + linkName;
  std::vector<std::vector<std::string>> commands;
  switch (tool) {
    case HostTool::kUnzip:
      // -C: names without regard to case; paths kept, so a member in a
      // folder stays out of the root.
      commands.push_back({"unzip", "-qq", "-o", "-C", "-P", kRefusedPassword, archive, name});
      break;
    case HostTool::kArj:
      // arj matches case-sensitively: one run per stored spelling of a
      // root-level file; -p matches the whole path, so a member in a folder
      // does not answer to the plain name.
      for (const ArjMember& member : listing.arj) {
        if (!member.IsPlainFile() || MatchRootMember(member.name, {name}) != 0) continue;
        commands.push_back({"arj", "e", "-y", "-i", "-p", archive, member.name});
      }
      break;
    case HostTool::kNomarch: {
      std::vector<std::string> argv{"nomarch", "-U", archive};
      for (const std::string& spelling : Spellings(name)) argv.push_back(spelling);
      commands.push_back(argv);
      break;
    }
    case HostTool::kUnar: {
      // By index: the last live entry of that name that is a plain file
      // (a ZOO archive keeps deleted entries and older generations).
      long index = -1;
      for (const LsarEntry& entry : listing.lsar) {
        if (entry.plainFile && !entry.encrypted && !entry.deleted && MatchRootMember(entry.name, {name}) == 0) {
          index = entry.index;
        }
      }
      if (index >= 0) {
        // No password: unar would apply one to ARC's own scrambling and
        // fail every entry; encrypted entries are not asked for at all.
        commands.push_back(
            {"unar", "-q", "-f", "-D", "-nr", "-k", "skip", "-o", ".", "-i", archive, std::to_string(index)});
      }
      break;
    }
  }
  return commands;
}

// Copies the regular file at the root of `outFd` that is `wanted` (without
// regard to case) into `destFd` as `hostName`.
NameOutcome TakeOver(int outFd, const std::string& wanted, int destFd, const std::string& hostName) {
  for (const std::string& produced : NamesIn(outFd)) {
    if (MatchRootMember(produced, {wanted}) != 0) continue;
    const int in = ::openat(outFd, produced.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) continue;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      continue;
    }
    MemberFile file;
    if (!OpenMemberFile(destFd, hostName, file)) {
      ::close(in);
      return NameOutcome::kNotRegular;
    }
    char buffer[64 * 1024];
    bool readFailed = false;
    while (true) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) readFailed = true;
      if (got <= 0) break;
      if (!WriteMemberBytes(file, buffer, static_cast<std::size_t>(got))) break;
    }
    ::close(in);
    const bool capped = file.capped;
    if (!FinishMemberFile(file, !readFailed)) return NameOutcome::kUndecodable;
    return capped ? NameOutcome::kCapped : NameOutcome::kWritten;
  }
  return NameOutcome::kAbsent;
}

// Whether the run left anything of that name at the root of `outFd`.
bool ProducedAny(int outFd, const std::string& wanted) {
  for (const std::string& produced : NamesIn(outFd)) {
    if (MatchRootMember(produced, {wanted}) == 0) return true;
  }
  return false;
}

// What a listing says of a name that no plain file answers to: an
// encrypted member, or one that is no regular file. kAbsent otherwise.
NameOutcome ListedKind(const Listing& listing, const std::string& wanted) {
  NameOutcome kind = NameOutcome::kAbsent;
  for (const ArjMember& member : listing.arj) {
    if (MatchRootMember(member.name, {wanted}) != 0) continue;
    if (member.IsPlainFile()) return NameOutcome::kAbsent;
    kind = (member.flags & 0x01) != 0 ? NameOutcome::kEncrypted : NameOutcome::kNotRegular;
  }
  for (const LsarEntry& entry : listing.lsar) {
    if (MatchRootMember(entry.name, {wanted}) != 0 || entry.deleted) continue;
    if (entry.plainFile && !entry.encrypted) return NameOutcome::kAbsent;
    kind = entry.encrypted ? NameOutcome::kEncrypted : NameOutcome::kNotRegular;
  }
  return kind;
}

// The processor time a host tool may use on one run: a tool caught in a
// loop by a crafted archive is ended (SIGXCPU) instead of holding the run.
constexpr rlim_t kHostCpuSeconds = 20;

// Runs a host tool with its file size limited to kHostFileLimit and its
// processor time to kHostCpuSeconds, limits set in the tool's process only:
// a tool that goes past one ends (without a core), dwvcmd goes on.
int RunLimited(const std::vector<std::string>& argv, std::string& capture) {
  return RunHostTool(argv, &capture, HostToolLimits{kHostCpuSeconds, kHostFileLimit});
}

}  // namespace

const char* HostToolName(HostTool tool) {
  switch (tool) {
    case HostTool::kUnzip:
      return "unzip";
    case HostTool::kArj:
      return "arj";
    case HostTool::kNomarch:
      return "nomarch";
    case HostTool::kUnar:
      return "unar";
  }
  return "";
}

HostRun ExtractWithHostTool(HostTool tool, const std::string& archivePath, int archiveFd,
                            const std::vector<std::string>& wanted, const std::vector<std::string>& hostNames,
                            const std::vector<bool>& todo, std::vector<NameOutcome>& outcomes, bool& readable) {
  readable = false;
  if (!HostToolPresent(HostToolName(tool))) return HostRun::kToolMissing;
  if (tool == HostTool::kUnar && !HostToolPresent("lsar")) return HostRun::kToolMissing;
  Listing listing;
  if (tool == HostTool::kArj) {
    if (!ReadArjMembers(archiveFd, listing.arj)) return HostRun::kRan;  // no ARJ archive: nothing to give
    readable = true;
  }
  char* resolved = ::realpath(archivePath.c_str(), nullptr);
  if (resolved == nullptr) return HostRun::kNoScratch;
  const std::string target = resolved;
  std::free(resolved);

  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) return HostRun::kNoScratch;
  const std::string linkName = LinkNameFor(tool, archivePath);
  Scratch scratch;
  if (!MakeScratch(home, target, linkName, scratch)) {
    ::close(home);
    return HostRun::kNoScratch;
  }
  if (tool == HostTool::kUnar) {
    std::string json;
    const std::vector<std::string> argv{"lsar", "-ja", "-nr", "-p", kRefusedPassword, "in/" + linkName};
    bool back = true;
    if (::fchdir(scratch.fd) == 0) {
      RunLimited(argv, json);
      back = ::fchdir(home) == 0;
    }
    if (!back) {  // the directory the run belongs to cannot be entered again
      DropScratch(scratch);
      ::close(home);
      return HostRun::kNoScratch;
    }
    readable = ReadLsarListing(json, listing.lsar);
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (todo[i] && outcomes[i] == NameOutcome::kAbsent) outcomes[i] = ListedKind(listing, wanted[i]);
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!todo[i]) continue;
    for (const std::vector<std::string>& argv : CommandsFor(tool, wanted[i], linkName, listing)) {
      if (::fchdir(scratch.outFd) != 0) break;
      std::string ignored;
      const int status = RunLimited(argv, ignored);
      if (::fchdir(home) != 0) {  // the directory the run belongs to cannot be entered again
        DropScratch(scratch);
        ::close(home);
        return HostRun::kNoScratch;
      }
      // unzip answers 11 when the name is not in a readable archive.
      readable = readable || status == 0 || (tool == HostTool::kUnzip && status == 11);
      // A run that made the file and still failed (a bad CRC, a cut
      // archive) left it incomplete: it is not taken.
      if (status == 0) {
        const NameOutcome got = TakeOver(scratch.outFd, wanted[i], home, hostNames[i]);
        if (got != NameOutcome::kAbsent) outcomes[i] = got;
      } else if (outcomes[i] == NameOutcome::kAbsent &&
                 (ProducedAny(scratch.outFd, wanted[i]) || tool == HostTool::kArj || tool == HostTool::kUnar)) {
        // arj and unar are only asked for members their listing showed.
        outcomes[i] = NameOutcome::kUndecodable;
      }
      ClearFolder(scratch.outFd);
    }
  }
  DropScratch(scratch);
  ::close(home);
  return HostRun::kRan;
}

}  // namespace dwv::cmd
