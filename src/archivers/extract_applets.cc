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
#include <vector>

#include "codepage/ascii_case.h"
#include "dos/dos_path.h"
#include "codepage/host_codepage.h"
#include "runlog/run_log.h"
#include "formats/archive_sniff.h"
#include "archivers/arc_extract.h"
#include "archivers/archivers.h"
#include "archivers/extract_engine.h"
#include "archivers/host_extract.h"
#include "archivers/member_guard.h"
#include "archivers/read_bounds.h"
#include "archivers/read_deadline.h"
#include "archivers/tool_scratch.h"

namespace dwv::cmd {

namespace {

// One extraction stand-in: the name it reports under, the option words
// that must come before the archive, and the host archiver of its own
// format (none: the stand-in never runs a host archiver).
struct StandIn {
  const char* label;
  std::vector<std::string> options;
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

std::string NameLine(const std::string& name, NameOutcome outcome, const std::string& error) {
  switch (outcome) {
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
  }
  return {};
}

std::string BoundLine(ReadBound bound) { return Joined({"  Read stopped: ", ReadBoundText(bound)}); }

// The run log's note of what one extraction came to, in the middle of the
// entry's line: "pkunzip: FILE_ID.DIZ extracted; ".
std::string ExtractionNote(const char* label, const std::vector<std::string>& wanted,
                           const std::vector<NameOutcome>& outcomes, const char* archiveProblem, ReadBound bound) {
  std::string note = AsciiLowerText(label);
  note += ": ";
  std::string found;
  for (std::size_t i = 0; i < wanted.size() && i < outcomes.size(); ++i) {
    const char* what = nullptr;
    switch (outcomes[i]) {
      case NameOutcome::kWritten: what = " extracted"; break;
      case NameOutcome::kCapped: what = " too large, cut at 1 MiB"; break;
      case NameOutcome::kNotRegular: what = " not a regular file, skipped"; break;
      case NameOutcome::kEncrypted: what = " encrypted, skipped"; break;
      case NameOutcome::kUndecodable: what = " cannot be extracted"; break;
      case NameOutcome::kAbsent: break;
    }
    if (what == nullptr) continue;
    if (!found.empty()) found += ", ";
    found.append(wanted[i]).append(what);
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

void LogExtraction(const char* label, const std::vector<std::string>& wanted, const std::vector<NameOutcome>& outcomes,
                   const char* archiveProblem, ReadBound bound = ReadBound::kNone) {
  RunLogAppend(ExtractionNote(label, wanted, outcomes, archiveProblem, bound));
}

// What Extract writes when a time bound ends the read with the names of
// each set written (nothing else can be known then: the rest is absent),
// prepared for the bound's handler.
DeadlineTexts PrepareDeadlineTexts(const char* label, const std::vector<std::string>& wanted, bool logging) {
  DeadlineTexts texts;
  const unsigned sets = 1u << wanted.size();
  for (int b = 0; b < 2; ++b) {
    for (unsigned mask = 0; mask < sets; ++mask) {
      std::vector<NameOutcome> outcomes;
      std::string screen;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        outcomes.push_back((mask >> i) & 1u ? NameOutcome::kWritten : NameOutcome::kAbsent);
        screen.append(NameLine(wanted[i], outcomes.back(), {})).push_back('\n');
      }
      screen.append(BoundLine(kDeadlineBounds[b])).push_back('\n');
      texts.screen[b].push_back(std::move(screen));
      if (logging) texts.log[b].push_back(Cp437ToHost(ExtractionNote(label, wanted, outcomes, nullptr, kDeadlineBounds[b])));
    }
  }
  return texts;
}

// What the host archiver added to an in-process pass.
struct FallbackResult {
  bool readable = false;     // the host tool could read the archive
  bool toolMissing = false;  // the tool it needed is not installed
};

// Hands the names libarchive could not give (its format unknown, the
// member undecodable, the archive broken before the name came) to the host
// archiver for the content, and merges what it gave into `result`.
FallbackResult FallBackToHost(const StandIn& standIn, int fd, const std::string& hostPath,
                              const std::vector<std::string>& wanted, const std::vector<std::string>& hostNames,
                              EngineResult& result, std::vector<std::string>& errors) {
  FallbackResult fallback;
  std::vector<bool> todo(wanted.size(), false);
  bool anyTodo = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const NameOutcome outcome = result.names[i];
    todo[i] = !result.recognized || outcome == NameOutcome::kUndecodable ||
              (outcome == NameOutcome::kAbsent && !result.error.empty());
    anyTodo = anyTodo || todo[i];
  }
  // A read ended by a bound was hostile or broken: no host archiver is
  // given it to try again.
  if (!standIn.nativeTool || result.bound != ReadBound::kNone) return fallback;
  HostTool tool = *standIn.nativeTool;
  if (!anyTodo || !ChooseTool(SniffArchive(fd), fd, standIn, tool)) return fallback;
  std::vector<NameOutcome> hostOutcomes = result.names;
  MakeToolScratch();
  const HostRun run = ExtractWithHostTool(tool, hostPath, fd, wanted, hostNames, result.undecoded, todo, hostOutcomes,
                                          fallback.readable);
  if (run == HostRun::kToolMissing) {
    Say(Joined({"  This archive needs ", HostToolName(tool), ", which is not installed"}));
    fallback.toolMissing = true;
  } else if (run == HostRun::kNoScratch) {
    Say(Joined({"  Cannot make a scratch folder here for ", HostToolName(tool)}));
  } else {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (todo[i] && (hostOutcomes[i] != NameOutcome::kAbsent || !result.recognized)) {
        result.names[i] = hostOutcomes[i];
        errors[i] = Joined({HostToolName(tool), " failed on it"});
      }
    }
  }
  return fallback;
}

int Extract(const StandIn& standIn, const std::string& archive, const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (const std::string& name : names) {
    if (!IsPlainMemberName(name)) {
      Say(Joined({"  Skipped name ", name}));
      continue;
    }
    if (MatchRootMember(name, wanted) < 0) wanted.push_back(name);
  }
  // The host name each member is written under: the name given, or the
  // spelling of a file of that name already there (DOS names know no case).
  std::vector<std::string> hostNames;
  for (const std::string& name : wanted) {
    std::string hostName;
    if (DosResolvePath(name, hostName, DosLastName::kCreate) != 0) hostName = name;
    hostNames.push_back(hostName);
  }

  std::string hostPath;
  if (DosResolvePath(archive, hostPath) != 0) {
    Say(Joined({standIn.label, ": cannot find ", archive}));
    LogExtraction(standIn.label, {}, {}, "archive not found");
    return 1;
  }
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool missing = fd < 0 && errno == ENOENT;
    if (fd >= 0) ::close(fd);
    Say(Joined({standIn.label, missing ? ": cannot find " : ": cannot open ", archive}));
    LogExtraction(standIn.label, {}, {}, missing ? "archive not found" : "archive cannot be opened");
    return 1;
  }
  if (st.st_size == 0) {
    ::close(fd);
    Say(Joined({standIn.label, ": ", archive, " is empty, not an archive"}));
    LogExtraction(standIn.label, {}, {}, "empty file, not an archive");
    return 1;
  }
  Say(Joined({standIn.label, ": ", archive}));
  if (wanted.empty()) {
    ::close(fd);
    Say("  No member names given");
    return 0;
  }
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) {
    ::close(fd);
    Say("  Cannot write into the current directory");
    return 1;
  }
  // A name that is the archive itself would be truncated while it is read.
  for (std::size_t i = 0; i < wanted.size();) {
    struct stat same {};
    if (::fstatat(home, hostNames[i].c_str(), &same, 0) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino) {
      Say(Joined({"  Skipped ", wanted[i], ": it is the archive itself"}));
      wanted.erase(wanted.begin() + static_cast<std::ptrdiff_t>(i));
      hostNames.erase(hostNames.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  EngineResult result;
  if (standIn.nativeTool && ExtractArcInProcess(fd, wanted, hostNames, home, result)) {
    // ARC or PAK content, which libarchive does not read: our own reader
    // took it, for the stand-ins that would start a host archiver for it.
  } else if (wanted.size() <= kDeadlineMaxNames) {
    const int logFd = RunLogHandle();
    const DeadlineTexts texts = PrepareDeadlineTexts(standIn.label, wanted, logFd >= 0);
    result = ExtractBounded(fd, wanted, hostNames, home, &texts, logFd);
  } else {
    result = ExtractBounded(fd, wanted, hostNames, home);
  }
  ::close(home);

  std::vector<std::string> errors(wanted.size(), result.error);
  const FallbackResult fallback = FallBackToHost(standIn, fd, hostPath, wanted, hostNames, result, errors);
  ::close(fd);

  bool anyFound = false;
  bool errorShown = false;
  Lines report;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const NameOutcome outcome = result.names[i];
    anyFound = anyFound || outcome != NameOutcome::kAbsent;
    errorShown = errorShown || outcome == NameOutcome::kUndecodable;
    report.Add(NameLine(wanted[i], outcome, errors[i]));
  }
  // With no host archiver to take over, the failure that ended the pass is
  // the last word (a name it hid shows as absent above).
  if (result.bound != ReadBound::kNone) {
    report.Add(BoundLine(result.bound));
  } else if (!standIn.nativeTool && result.recognized && !result.error.empty() && !errorShown) {
    report.Add(Joined({"  ", archive, ": ", result.error}));
  }
  if (!result.recognized && !anyFound && !fallback.readable) {
    if (!fallback.toolMissing) report.Add(Joined({"  ", archive, ": not an archive that can be read"}));
    report.Say();
    LogExtraction(standIn.label, wanted, result.names,
                  fallback.toolMissing ? "host archiver not installed" : "archive unreadable or damaged");
    return 1;
  }
  report.Say();
  LogExtraction(standIn.label, wanted, result.names, nullptr, result.bound);
  return result.bound == ReadBound::kNone ? 0 : 1;
}

// Checks the option words and splits the rest into the archive and names.
int RunStandIn(const StandIn& standIn, const Args& args) {
  const std::size_t optionCount = standIn.options.size();
  if (args.size() < optionCount + 1) return kBadCommandLine;
  for (std::size_t i = 0; i < optionCount; ++i) {
    if (args[i] != standIn.options[i]) return kBadCommandLine;
  }
  const std::vector<std::string> names(args.begin() + static_cast<std::ptrdiff_t>(optionCount) + 1, args.end());
  return Extract(standIn, args[optionCount], names);
}

}  // namespace

int PkunpakMain(const Args& args) { return RunStandIn({"PKUNPAK", {"-r"}, HostTool::kNomarch}, args); }

int ArjMain(const Args& args) {
  if (args.size() == 3 && args[0] == "f" && args[1].size() > 2 && args[1].compare(0, 2, "-z") == 0) {
    return ArjCommentMain(args[1].substr(2), args[2]);
  }
  return RunStandIn({"ARJ", {"e", "-y"}, HostTool::kArj}, args);
}

int LhaMain(const Args& args) { return RunStandIn({"LHA", {"e", "/m1", "/c0", "/n2", "/s0"}, HostTool::kUnar}, args); }

int PakMain(const Args& args) { return RunStandIn({"PAK", {"e", "/WA"}, HostTool::kUnar}, args); }

int PkunzipMain(const Args& args) { return RunStandIn({"PKUNZIP", {"-o"}, HostTool::kUnzip}, args); }

int ZooMain(const Args& args) { return RunStandIn({"ZOO", {"xSO"}, HostTool::kUnar}, args); }

int SevenZipMain(const Args& args) { return RunStandIn({"7Z", {"e", "-y"}, std::nullopt}, args); }

int UnrarMain(const Args& args) { return RunStandIn({"UNRAR", {"e", "-o+"}, std::nullopt}, args); }

int TarMain(const Args& args) {
  if (!args.empty() && args[0] == "-xzf") return RunStandIn({"TAR", {"-xzf"}, std::nullopt}, args);
  return RunStandIn({"TAR", {"-xf"}, std::nullopt}, args);
}

}  // namespace dwv::cmd
