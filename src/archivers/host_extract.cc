#include "archivers/host_extract.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codepage/ascii_case.h"
#include "formats/arj_headers.h"
#include "archivers/host_tool.h"
#include "folders/folder_names.h"
#include "folders/folder_tree.h"
#include "folders/scratch_folder.h"
#include "formats/lsar_listing.h"
#include "archivers/member_guard.h"
#include "archivers/signal_cleanup.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

// The answer given in advance to any password question: the member is
// then skipped, never waited for.
constexpr const char* kRefusedPassword = "dwv-refused";

// The names in a folder, sorted.
std::vector<std::string> NamesIn(int dirFd) {
  std::vector<std::string> names = FolderNames(dirFd);
  std::sort(names.begin(), names.end());
  return names;
}

// A hidden folder in the current directory holding `in` (a link to the
// archive under a fixed name) and `out` (where the tool runs).
// It is removed through `parentFd` (the folder it was made in, whatever the
// current directory is then) when the record goes, and by the end signals'
// handler.
struct Scratch {
  std::string name;
  int parentFd = -1;  // borrowed: it outlives the record
  UniqueFd fd;
  UniqueFd inFd;
  UniqueFd outFd;
  int cleanupSlot = -1;

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
};

void DropScratch(Scratch& scratch) {
  scratch.inFd.Reset();
  scratch.outFd.Reset();
  scratch.fd.Reset();
  if (!scratch.name.empty()) RemoveFolderTree(scratch.parentFd, scratch.name.c_str());
  ForgetCleanup(scratch.cleanupSlot);
  scratch.name.clear();
}

Scratch::~Scratch() { DropScratch(*this); }

// Copies the archive open on `archiveFd` into `dirFd` as `name`, for a tool
// that needs a path and cannot open the archive's own.
bool CopyArchive(int archiveFd, int dirFd, const std::string& name) {
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  char buffer[64 * 1024];
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(archiveFd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.Get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    at += got;
  }
  return out.Close();  // the copy is whole only when its close succeeds
}

// `archiveTarget` empty: the archive is copied in from `archiveFd`.
bool MakeScratch(int parentFd, const std::string& archiveTarget, int archiveFd, const std::string& linkName,
                 Scratch& scratch) {
  std::string pattern = std::string(kScratchToolFolderPrefix) + "XXXXXX";
  scratch.parentFd = parentFd;
  {
    const EndSignalsHeld held;
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    scratch.cleanupSlot = RegisterForCleanup(parentFd, pattern, CleanupKind::kTree);
  }
  scratch.name = pattern;
  scratch.fd.Reset(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = scratch.fd.Get();
  if (fd < 0 || ::mkdirat(fd, "in", 0700) != 0 || ::mkdirat(fd, "out", 0700) != 0) return false;
  scratch.inFd.Reset(::openat(fd, "in", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  scratch.outFd.Reset(::openat(fd, "out", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scratch.inFd || !scratch.outFd) return false;
  return archiveTarget.empty() ? CopyArchive(archiveFd, scratch.inFd.Get(), linkName)
                               : ::symlinkat(archiveTarget.c_str(), scratch.inFd.Get(), linkName.c_str()) == 0;
}

// Whether `path` can be opened for reading by this process and is the file
// open on `fd`.
bool SameFileAt(const std::string& path, int fd) {
  const UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat there {};
  struct stat held {};
  return opened && ::fstat(opened.Get(), &there) == 0 && ::fstat(fd, &held) == 0 && there.st_dev == held.st_dev &&
         there.st_ino == held.st_ino;
}

// The spellings to hand a tool that matches names case-sensitively: as
// given, all lower case, all upper case.
std::vector<std::string> Spellings(const std::string& name) {
  std::vector<std::string> spellings{name};
  for (const bool upper : {false, true}) {
    std::string variant = upper ? AsciiUpperText(name) : AsciiLowerText(name);
    if (std::find(spellings.begin(), spellings.end(), variant) == spellings.end()) spellings.push_back(variant);
  }
  return spellings;
}

// The program a host tool runs as, and the fixed name the archive is linked
// under for it in the scratch folder.
struct HostToolNames {
  const char* program;
  const char* linkName;
};

HostToolNames NamesOf(HostTool tool) {
  switch (tool) {
    case HostTool::kUnzip:
      return {"unzip", "a.zip"};
    case HostTool::kArj:
      return {"arj", "a.arj"};
    case HostTool::kNomarch:
      return {"nomarch", "a.arc"};
    case HostTool::kUnar:
      return {"unar", "a.bin"};
  }
  return {"", "a"};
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
      c = AsciiLower(c);
    }
    if (plain) return "a." + extension;
  }
  return NamesOf(tool).linkName;
}

// What a listing run before the extraction told of the members.
struct Listing {
  std::vector<ArjMember> arj;
  std::vector<LsarEntry> lsar;
};

// What one command run should leave in `out`: the path of the member's
// file there (a plain name for tools that extract without paths).
struct HostCommand {
  std::vector<std::string> argv;
  std::string produced;
};

// unzip reads a member name as a wildcard pattern: each of its special
// characters is put in brackets so that it stands for itself.
std::string UnzipLiteral(const std::string& name) {
  std::string literal;
  for (const char c : name) {
    if (c == '*' || c == '?' || c == '[') {
      literal.push_back('[');
      literal.push_back(c);
      literal.push_back(']');
    } else {
      literal.push_back(c);
    }
  }
  return literal;
}

// The candidates of a listing for one name, best first: root members, then
// members in folders, the shallowest first; among equals the first in
// archive order.
template <typename Entry, typename Usable>
std::vector<const Entry*> RankedCandidates(const std::vector<Entry>& entries, const std::string& name, Usable usable) {
  std::vector<std::pair<int, const Entry*>> found;
  for (const Entry& entry : entries) {
    int depth = 0;
    if (!usable(entry) || MatchMemberInAnyFolder(entry.name, {name}, depth) != 0) continue;
    found.emplace_back(depth, &entry);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<const Entry*> ranked;
  for (const auto& [depth, entry] : found) ranked.push_back(entry);
  return ranked;
}

// The command runs that may give one wanted name, best candidate first; the
// first that gives the file ends the search. `storedHint` is the stored
// name the in-process reader took and could not decode, if any. Names are
// passed only so that a tool takes them literally.
std::vector<HostCommand> CommandsFor(HostTool tool, const std::string& name, const std::string& storedHint,
                                     const std::string& linkName, const Listing& listing) {
  const std::string archive = "../in/" + linkName;
  std::vector<HostCommand> commands;
  switch (tool) {
    case HostTool::kUnzip: {
      // -C: names without regard to case. A member in a folder is asked
      // for by its whole stored name and extracted without its path (-j);
      // else paths are kept, so a folder member stays out of the root.
      const bool inFolder = storedHint.find_first_of("/\\") != std::string::npos;
      if (inFolder) {
        commands.push_back({{"unzip", "-qq", "-o", "-j", "-C", "-P", kRefusedPassword, archive, UnzipLiteral(storedHint)},
                            name});
      } else {
        commands.push_back({{"unzip", "-qq", "-o", "-C", "-P", kRefusedPassword, archive, name}, name});
      }
      break;
    }
    case HostTool::kArj:
      // arj matches case-sensitively, and with -p the whole stored path:
      // each run names one member exactly by its stored spelling, and `e`
      // writes it without its folders. A name holding a wildcard cannot
      // be named exactly and is left out.
      for (const ArjMember* member : RankedCandidates(listing.arj, name, [](const ArjMember& m) {
             return m.IsPlainFile() && m.name.find_first_of("*?") == std::string::npos;
           })) {
        commands.push_back({{"arj", "e", "-y", "-i", "-p", archive, member->name}, name});
      }
      break;
    case HostTool::kNomarch: {
      std::vector<std::string> argv{"nomarch", "-U", archive};
      for (const std::string& spelling : Spellings(name)) argv.push_back(spelling);
      commands.push_back({argv, name});
      break;
    }
    case HostTool::kUnar:
      // By index, live plain files only (a ZOO archive keeps deleted
      // entries and older generations); unar keeps the member's folders.
      for (const LsarEntry* entry : RankedCandidates(listing.lsar, name, [](const LsarEntry& e) {
             return e.plainFile && !e.encrypted && !e.deleted;
           })) {
        // No password: unar would apply one to ARC's own scrambling and
        // fail every entry; encrypted entries are not asked for at all.
        commands.push_back(
            {{"unar", "-q", "-f", "-D", "-nr", "-k", "skip", "-o", ".", "-i", archive, std::to_string(entry->index)},
             entry->name});
      }
      break;
  }
  return commands;
}

// Opens the regular file at `path` below `outFd` (each folder and the file
// found without regard to case, no link followed); none when there is none.
UniqueFd OpenProduced(int outFd, std::string_view path) {
  UniqueFd dirFd(::dup(outFd));
  while (dirFd) {
    const std::size_t cut = path.find_first_of("/\\");
    const std::string part(path.substr(0, cut));
    const bool last = cut == std::string_view::npos;
    if (!last) path.remove_prefix(cut + 1);
    if (part.empty() || part == ".") {
      if (last) break;
      continue;
    }
    UniqueFd next;
    for (const std::string& produced : NamesIn(dirFd.Get())) {
      if (MatchRootMember(produced, {part}) != 0) continue;
      next.Reset(::openat(dirFd.Get(), produced.c_str(),
                          (last ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (next && last && (::fstat(next.Get(), &st) != 0 || !S_ISREG(st.st_mode))) next.Reset();
      if (next) break;
    }
    dirFd = std::move(next);
    if (last) return dirFd;
  }
  return {};
}

// Copies the regular file at `producedPath` below `outFd` into `destFd` as
// `hostName`.
NameOutcome TakeOver(int outFd, const std::string& producedPath, int destFd, const std::string& hostName) {
  const UniqueFd in = OpenProduced(outFd, producedPath);
  if (!in) return NameOutcome::kAbsent;
  MemberFile file;
  if (!OpenMemberFile(destFd, hostName, file)) return NameOutcome::kNotRegular;
  char buffer[64 * 1024];
  bool readFailed = false;
  while (true) {
    const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readFailed = true;
    if (got <= 0) break;
    if (!WriteMemberBytes(file, buffer, static_cast<std::size_t>(got))) break;
  }
  const bool capped = file.capped;
  if (!FinishMemberFile(file, !readFailed)) return NameOutcome::kUndecodable;
  return capped ? NameOutcome::kCapped : NameOutcome::kWritten;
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
  int depth = 0;
  for (const ArjMember& member : listing.arj) {
    if (MatchMemberInAnyFolder(member.name, {wanted}, depth) != 0) continue;
    if (member.IsPlainFile()) return NameOutcome::kAbsent;
    kind = (member.flags & 0x01) != 0 ? NameOutcome::kEncrypted : NameOutcome::kNotRegular;
  }
  for (const LsarEntry& entry : listing.lsar) {
    if (MatchMemberInAnyFolder(entry.name, {wanted}, depth) != 0 || entry.deleted) continue;
    if (entry.plainFile && !entry.encrypted) return NameOutcome::kAbsent;
    kind = entry.encrypted ? NameOutcome::kEncrypted : NameOutcome::kNotRegular;
  }
  return kind;
}

// Runs a host tool with its file size limited to kHostFileLimit and its
// processor time to kHostCpuSeconds, limits set in the tool's process only:
// a tool that goes past one ends (without a core), dwvcmd goes on.
int RunLimited(const std::vector<std::string>& argv, std::string& capture) {
  return RunHostTool(argv, &capture, HostToolLimits{kHostCpuSeconds, kHostFileLimit});
}

// Whether the tool and the lister it needs are installed.
bool ToolPresent(HostTool tool) {
  return HostToolPresent(HostToolName(tool)) && (tool != HostTool::kUnar || HostToolPresent("lsar"));
}

// The archive's path with every link resolved; false when it has none.
bool ResolvedPath(const std::string& path, std::string& resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  resolved = real;
  std::free(real);
  return true;
}

// One host tool's run over the wanted members: the tool, the folder the run
// belongs to, the scratch folder it works in and what its listing showed.
struct HostSession {
  HostTool tool;
  int home;
  const Scratch& scratch;
  std::string linkName;
  Listing listing;
};

// lsar's listing of the archive, run inside the scratch folder; false when
// the folder the run belongs to cannot be entered again.
bool ReadLsarIn(HostSession& session, bool& readable) {
  std::string json;
  const std::vector<std::string> argv{"lsar", "-ja", "-nr", "-p", kRefusedPassword, "in/" + session.linkName};
  if (::fchdir(session.scratch.fd.Get()) == 0) {
    RunLimited(argv, json);
    if (::fchdir(session.home) != 0) return false;
  }
  readable = ReadLsarListing(json, session.listing.lsar);
  return true;
}

// Runs the commands that may give one member, best candidate first, until
// one gives its file; false when the folder the run belongs to cannot be
// entered again.
bool RunForMember(const HostSession& session, WantedMember& member, bool& readable) {
  const HostTool tool = session.tool;
  const int outFd = session.scratch.outFd.Get();
  const std::vector<HostCommand> commands =
      CommandsFor(tool, member.name, member.undecoded, session.linkName, session.listing);
  for (const HostCommand& command : commands) {
    if (::fchdir(outFd) != 0) break;
    std::string ignored;
    const int status = RunLimited(command.argv, ignored);
    if (::fchdir(session.home) != 0) return false;
    // unzip answers 11 when the name is not in a readable archive.
    readable = readable || status == 0 || (tool == HostTool::kUnzip && status == 11);
    // A run that made the file and still failed (a bad CRC, a cut
    // archive) left it incomplete: it is not taken.
    bool taken = false;
    if (status == 0) {
      const NameOutcome got = TakeOver(outFd, command.produced, session.home, member.hostName);
      if (got != NameOutcome::kAbsent) member.outcome = got;
      taken = got == NameOutcome::kWritten || got == NameOutcome::kCapped;
    } else if (member.outcome == NameOutcome::kAbsent &&
               (ProducedAny(outFd, member.name) || tool == HostTool::kArj || tool == HostTool::kUnar)) {
      // arj and unar are only asked for members their listing showed.
      member.outcome = NameOutcome::kUndecodable;
    }
    RemoveFolderContents(outFd);
    if (taken) break;  // the best candidate that could be had
  }
  return true;
}

}  // namespace

const char* HostToolName(HostTool tool) { return NamesOf(tool).program; }

HostResult ExtractWithHostTool(const HostArchive& archive, std::vector<WantedMember>& members) {
  HostResult result;
  const HostTool tool = archive.tool;
  if (!ToolPresent(tool)) return {HostRun::kToolMissing, false};
  Listing listing;
  if (tool == HostTool::kArj) {
    if (!ReadArjMembers(archive.fd, listing.arj)) return result;  // no ARJ archive: nothing to give
    result.readable = true;
  }
  // The tool reads the archive through a link to it where it can open the
  // archive's path itself, else (a command whose id may not reach it) a
  // copy made from the handle the command holds.
  std::string target;
  if (ResolvedPath(archive.path, target) && !SameFileAt(target, archive.fd)) target.clear();
  const UniqueFd home(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home) return {HostRun::kNoScratch, result.readable};
  const std::string linkName = LinkNameFor(tool, archive.path);
  // Made after `home`, so removed through it before it closes.
  Scratch scratch;
  if (!MakeScratch(home.Get(), target, archive.fd, linkName, scratch)) return {HostRun::kNoScratch, result.readable};
  HostSession session{tool, home.Get(), scratch, linkName, std::move(listing)};
  if (tool == HostTool::kUnar && !ReadLsarIn(session, result.readable)) return {HostRun::kNoScratch, result.readable};
  for (WantedMember& member : members) {
    if (member.toHost && member.outcome == NameOutcome::kAbsent) {
      member.outcome = ListedKind(session.listing, member.name);
    }
  }
  for (WantedMember& member : members) {
    if (member.toHost && !RunForMember(session, member, result.readable)) return {HostRun::kNoScratch, result.readable};
  }
  return result;
}

}  // namespace dwv::cmd
