// The extraction stand-ins: pkunpak, arj e, lha, pak, pkunzip and zoo, and
// 7z, unrar and tar for the types uploads come in today. Each accepts
// exactly its own command line (options as written, then the archive, then
// the names of the members to extract) and reads the archive in process
// where libarchive, or for ARC and PAK our own reader, knows its content.
// The six old ones hand the rest to the host archiver that knows it; the
// three new ones have no host archiver behind them, so what libarchive
// cannot read gives nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codepage/ascii_case.h"
#include "dos/dos_path.h"
#include "codepage/host_codepage.h"
#include "runlog/run_log.h"
#include "formats/archive_sniff.h"
#include "archivers/applet_table.h"
#include "archivers/arc_extract.h"
#include "archivers/archivers.h"
#include "archivers/extract_engine.h"
#include "archivers/handed_archive.h"
#include "archivers/host_extract.h"
#include "archivers/member_guard.h"
#include "archivers/read_bounds.h"
#include "archivers/read_deadline.h"
#include "archivers/tool_scratch.h"
#include "handles/unique_fd.h"

namespace dwv::cmd {

namespace {

// One extraction stand-in: the name it reports under (its command word in
// upper case) and the host archiver of its own format (none: the stand-in
// never runs a host archiver).
struct StandIn {
  std::string label;
  std::optional<HostTool> nativeTool;
};

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Lines said at once, in one write: the report of an extraction that has
// ended, which a window would otherwise take in (and be woken for) a line at
// a time.
struct Lines {
  std::string text;
  void Add(const std::string& line) {
    text += line;
    text += '\n';
  }
  void Say() {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    text.clear();
  }
};

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// The host archiver for content the in-process reader could not read, by
// the content first (a self-extractor by the archive inside it), else the
// stand-in's own for another program (MZ). None for content that is no
// archive.
bool ChooseTool(SniffedFormat sniffed, int fd, const StandIn& standIn, HostTool& tool) {
  if (sniffed == SniffedFormat::kUnknown) sniffed = SniffSelfExtractor(fd);
  switch (sniffed) {
    case SniffedFormat::kZip:
      tool = HostTool::kUnzip;
      return true;
    case SniffedFormat::kArj:
      tool = HostTool::kArj;
      return true;
    case SniffedFormat::kArc:
      tool = standIn.nativeTool == HostTool::kUnar ? HostTool::kUnar : HostTool::kNomarch;
      return true;
    case SniffedFormat::kLzh:
    case SniffedFormat::kZoo:
    case SniffedFormat::kRar:
    case SniffedFormat::kSevenZip:
      tool = HostTool::kUnar;
      return true;
    case SniffedFormat::kUnknown:
      break;
  }
  char mz[2] = {};
  if (::pread(fd, mz, 2, 0) == 2 && mz[0] == 'M' && mz[1] == 'Z') {
    tool = *standIn.nativeTool;
    return true;
  }
  return false;
}

std::string NameLine(const WantedMember& member) {
  const std::string& name = member.name;
  const std::string& error = member.error;
  switch (member.outcome) {
    case NameOutcome::kWritten:
      return Joined({"  Extracting: ", name});
    case NameOutcome::kCapped:
      return Joined({"  Extracting: ", name, " (cut at 1 MiB)"});
    case NameOutcome::kAbsent:
      return Joined({"  No member named ", name});
    case NameOutcome::kNotRegular:
      return Joined({"  Skipped ", name, ": not a regular file"});
    case NameOutcome::kEncrypted:
      return Joined({"  Skipped ", name, ": encrypted"});
    case NameOutcome::kUndecodable:
      return Joined({"  Cannot extract ", name, error.empty() ? "" : ": ", error});
    case NameOutcome::kFailsCheck:
      return Joined({"  Refused ", name, ": it fails the archive's check", error.empty() ? "" : " (", error,
                     error.empty() ? "" : ")"});
  }
  return {};
}

std::string BoundLine(ReadBound bound) { return Joined({"  Read stopped: ", ReadBoundText(bound)}); }

// The run log's note of what one extraction came to, in the middle of the
// entry's line: "pkunzip: FILE_ID.DIZ extracted; ".
std::string ExtractionNote(const std::string& label, const std::vector<WantedMember>& members,
                           const char* archiveProblem, ReadBound bound) {
  std::string note = AsciiLowerText(label);
  note += ": ";
  std::string found;
  for (const WantedMember& member : members) {
    const char* what = nullptr;
    switch (member.outcome) {
      case NameOutcome::kWritten: what = " extracted"; break;
      case NameOutcome::kCapped: what = " too large, cut at 1 MiB"; break;
      case NameOutcome::kNotRegular: what = " not a regular file, skipped"; break;
      case NameOutcome::kEncrypted: what = " encrypted, skipped"; break;
      case NameOutcome::kUndecodable: what = " cannot be extracted"; break;
      case NameOutcome::kFailsCheck: what = " fails the archive's check"; break;
      case NameOutcome::kAbsent: break;
    }
    if (what == nullptr) continue;
    if (!found.empty()) found += ", ";
    found.append(member.name).append(what);
  }
  if (bound != ReadBound::kNone) {
    // The read was ended early: say by which bound, and what came before.
    note.append("read stopped, ").append(ReadBoundText(bound));
    if (!found.empty()) note.append("; ").append(found);
  } else if (archiveProblem != nullptr) {
    note += archiveProblem;
  } else if (found.empty()) {
    note += "none in the archive";
  } else {
    note += found;
  }
  note += "; ";
  return note;
}

void LogExtraction(const std::string& label, const std::vector<WantedMember>& members, const char* archiveProblem,
                   ReadBound bound = ReadBound::kNone) {
  RunLogAppend(ExtractionNote(label, members, archiveProblem, bound));
}

// What Extract writes when a time bound ends the read with the members of
// each set written (nothing else can be known then: the rest is absent),
// prepared for the bound's handler.
DeadlineTexts PrepareDeadlineTexts(const std::string& label, const std::vector<WantedMember>& members, bool logging) {
  DeadlineTexts texts;
  const unsigned sets = 1u << members.size();
  std::vector<WantedMember> ended = members;
  for (int b = 0; b < 2; ++b) {
    for (unsigned mask = 0; mask < sets; ++mask) {
      std::string screen;
      for (std::size_t i = 0; i < ended.size(); ++i) {
        ended[i].outcome = (mask >> i) & 1u ? NameOutcome::kWritten : NameOutcome::kAbsent;
        screen.append(NameLine(ended[i])).push_back('\n');
      }
      screen.append(BoundLine(kDeadlineBounds[b])).push_back('\n');
      texts.screen[b].push_back(std::move(screen));
      if (logging) texts.log[b].push_back(RunLogRawText(ExtractionNote(label, ended, nullptr, kDeadlineBounds[b])));
    }
  }
  return texts;
}

// One extraction as a stand-in runs it: the archive as the command line
// named it and as it was found, the wanted members and what the in-process
// read came to.
struct Extraction {
  const StandIn& standIn;
  std::string archive;
  std::string hostPath{};
  UniqueFd fd{};
  struct stat info {};
  std::vector<WantedMember> members{};
  EngineResult result{};
};

// The members the names ask for: plain member names only (each other one is
// said to be skipped), each name once.
std::vector<WantedMember> WantedFrom(const std::vector<std::string>& names) {
  std::vector<WantedMember> members;
  std::vector<std::string> taken;
  for (const std::string& name : names) {
    if (!IsPlainMemberName(name)) {
      Say(Joined({"  Skipped name ", name}));
      continue;
    }
    if (MatchRootMember(name, taken) >= 0) continue;
    taken.push_back(name);
    WantedMember member;
    member.name = name;
    members.push_back(std::move(member));
  }
  for (WantedMember& member : members) {
    if (DosResolvePath(member.name, member.hostName, DosLastName::kCreate) != 0) member.hostName = member.name;
  }
  return members;
}

// Finds and opens the archive, a regular file that is not empty; says and
// logs why not.
bool OpenArchive(Extraction& x) {
  const std::string& label = x.standIn.label;
  // The archive opened for the command before it gave up its privileges,
  // else opened here.
  int handed = -1;
  if (TakeHandedArchive(x.archive, x.hostPath, handed)) {
    x.fd.Reset(handed);
  } else {
    if (DosResolvePath(x.archive, x.hostPath) != 0) {
      Say(Joined({label, ": cannot find ", x.archive}));
      LogExtraction(label, {}, "archive not found");
      return false;
    }
    x.fd.Reset(::open(x.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (!x.fd || ::fstat(x.fd.Get(), &x.info) != 0 || !S_ISREG(x.info.st_mode)) {
    const bool missing = !x.fd && errno == ENOENT;
    Say(Joined({label, missing ? ": cannot find " : ": cannot open ", x.archive}));
    LogExtraction(label, {}, missing ? "archive not found" : "archive cannot be opened");
    return false;
  }
  if (x.info.st_size == 0) {
    Say(Joined({label, ": ", x.archive, " is empty, not an archive"}));
    LogExtraction(label, {}, "empty file, not an archive");
    return false;
  }
  return true;
}

// A member whose name is the archive itself would truncate it while it is
// read: it is said to be skipped and left out.
void LeaveOutTheArchiveItself(int home, Extraction& x) {
  std::vector<WantedMember> kept;
  for (WantedMember& member : x.members) {
    struct stat same {};
    if (::fstatat(home, member.hostName.c_str(), &same, 0) == 0 && same.st_dev == x.info.st_dev &&
        same.st_ino == x.info.st_ino) {
      Say(Joined({"  Skipped ", member.name, ": it is the archive itself"}));
    } else {
      kept.push_back(std::move(member));
    }
  }
  x.members = std::move(kept);
}

// The in-process read into `home`, its time bounds kept on this process
// where the texts for its end can be prepared.
void ReadInProcess(int home, Extraction& x) {
  if (x.standIn.nativeTool && ExtractArcInProcess(x.fd.Get(), x.members, home, x.result)) {
    // ARC or PAK content, which libarchive does not read: our own reader
    // took it, for the stand-ins that would start a host archiver for it.
  } else if (x.members.size() <= kDeadlineMaxNames) {
    const int logFd = RunLogHandle();
    const DeadlineTexts texts = PrepareDeadlineTexts(x.standIn.label, x.members, logFd >= 0);
    x.result = ExtractBounded(x.fd.Get(), x.members, home, &texts, logFd);
  } else {
    x.result = ExtractBounded(x.fd.Get(), x.members, home);
  }
}

// What the host archiver added to an in-process pass.
struct FallbackResult {
  bool readable = false;     // the host tool could read the archive
  bool toolMissing = false;  // the tool it needed is not installed
};

// Hands the members libarchive could not give (its format unknown, the
// member undecodable, the archive broken before the name came) to the host
// archiver for the content, and takes over what it gave.
FallbackResult FallBackToHost(Extraction& x) {
  FallbackResult fallback;
  const EngineResult& result = x.result;
  bool anyToHost = false;
  for (WantedMember& member : x.members) {
    member.error = result.error;
    member.toHost = !result.recognized || member.outcome == NameOutcome::kUndecodable ||
                    (member.outcome == NameOutcome::kAbsent && !result.error.empty());
    anyToHost = anyToHost || member.toHost;
  }
  // A read ended by a bound was hostile or broken: no host archiver is
  // given it to try again.
  const StandIn& standIn = x.standIn;
  if (!standIn.nativeTool || result.bound != ReadBound::kNone) return fallback;
  HostTool tool = *standIn.nativeTool;
  const int fd = x.fd.Get();
  if (!anyToHost || !ChooseTool(SniffArchive(fd), fd, standIn, tool)) return fallback;
  MakeToolScratch();
  // The host tool works on a view of its own: only what it found replaces
  // what the in-process read said.
  std::vector<WantedMember> offered = x.members;
  const HostResult run = ExtractWithHostTool({tool, x.hostPath, fd}, offered);
  fallback.readable = run.readable;
  if (run.run == HostRun::kToolMissing) {
    Say(Joined({"  This archive needs ", HostToolName(tool), ", which is not installed"}));
    fallback.toolMissing = true;
  } else if (run.run == HostRun::kNoScratch) {
    Say(Joined({"  Cannot make a scratch folder here for ", HostToolName(tool)}));
  } else {
    for (std::size_t i = 0; i < x.members.size(); ++i) {
      WantedMember& member = x.members[i];
      if (member.toHost && (offered[i].outcome != NameOutcome::kAbsent || !result.recognized)) {
        member.outcome = offered[i].outcome;
        member.error = Joined({HostToolName(tool), " failed on it"});
      }
    }
  }
  return fallback;
}

// Says in one write what became of each member and of the archive, logs it
// and gives the command's status.
int Report(const Extraction& x, const FallbackResult& fallback) {
  const EngineResult& result = x.result;
  const StandIn& standIn = x.standIn;
  bool anyFound = false;
  bool errorShown = false;
  Lines report;
  for (const WantedMember& member : x.members) {
    anyFound = anyFound || member.outcome != NameOutcome::kAbsent;
    errorShown =
        errorShown || member.outcome == NameOutcome::kUndecodable || member.outcome == NameOutcome::kFailsCheck;
    report.Add(NameLine(member));
  }
  // With no host archiver to take over, the failure that ended the pass is
  // the last word (a name it hid shows as absent above).
  if (result.bound != ReadBound::kNone) {
    report.Add(BoundLine(result.bound));
  } else if (!standIn.nativeTool && result.recognized && !result.error.empty() && !errorShown) {
    report.Add(Joined({"  ", x.archive, ": ", result.error}));
  }
  if (!result.recognized && !anyFound && !fallback.readable) {
    if (!fallback.toolMissing) report.Add(Joined({"  ", x.archive, ": not an archive that can be read"}));
    report.Say();
    LogExtraction(standIn.label, x.members,
                  fallback.toolMissing ? "host archiver not installed" : "archive unreadable or damaged");
    return 1;
  }
  report.Say();
  LogExtraction(standIn.label, x.members, nullptr, result.bound);
  return result.bound == ReadBound::kNone ? 0 : 1;
}

int Extract(const StandIn& standIn, const std::string& archive, const std::vector<std::string>& names) {
  Extraction x{standIn, archive};
  x.members = WantedFrom(names);
  if (!OpenArchive(x)) return 1;
  Say(Joined({standIn.label, ": ", archive}));
  if (x.members.empty()) {
    Say("  No member names given");
    return 0;
  }
  {
    const UniqueFd home(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home) {
      Say("  Cannot write into the current directory");
      return 1;
    }
    LeaveOutTheArchiveItself(home.Get(), x);
    ReadInProcess(home.Get(), x);
  }
  const FallbackResult fallback = FallBackToHost(x);
  return Report(x, fallback);
}

// Runs the extraction of a form that `match` found: its first operand is
// the archive, the rest are the names.
int ExtractAsMatched(const Applet& applet, std::optional<HostTool> nativeTool, const Args& args,
                     const FormMatch& match) {
  const StandIn standIn{AsciiUpperText(applet.name), nativeTool};
  const auto archive = args.begin() + static_cast<std::ptrdiff_t>(match.operandsAt);
  return Extract(standIn, *archive, std::vector<std::string>(archive + 1, args.end()));
}

// The stand-in whose routine is `self`, on the words of one of its forms.
int RunStandIn(int (*self)(const Args&), std::optional<HostTool> nativeTool, const Args& args) {
  const Applet& applet = AppletOf(self);
  const FormMatch match = MatchForm(applet, args);
  if (match.form == nullptr) return kBadCommandLine;
  return ExtractAsMatched(applet, nativeTool, args, match);
}

}  // namespace

int PkunpakMain(const Args& args) { return RunStandIn(PkunpakMain, HostTool::kNomarch, args); }

int ArjMain(const Args& args) {
  const Applet& applet = AppletOf(ArjMain);
  const FormMatch match = MatchForm(applet, args);
  if (match.form == nullptr) return kBadCommandLine;
  // Only the comment forms take a value (the comment file).
  if (!match.value.empty()) return ArjCommentMain(match.value, args[match.operandsAt]);
  return ExtractAsMatched(applet, HostTool::kArj, args, match);
}

int LhaMain(const Args& args) { return RunStandIn(LhaMain, HostTool::kUnar, args); }

int PakMain(const Args& args) { return RunStandIn(PakMain, HostTool::kUnar, args); }

int PkunzipMain(const Args& args) { return RunStandIn(PkunzipMain, HostTool::kUnzip, args); }

int ZooMain(const Args& args) { return RunStandIn(ZooMain, HostTool::kUnar, args); }

int SevenZipMain(const Args& args) { return RunStandIn(SevenZipMain, std::nullopt, args); }

int UnrarMain(const Args& args) { return RunStandIn(UnrarMain, std::nullopt, args); }

int TarMain(const Args& args) { return RunStandIn(TarMain, std::nullopt, args); }

}  // namespace dwv::cmd
