#include "driver/listing_builder.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "codepage/host_codepage.h"
#include "console/console_device.h"
#include "console/console_services.h"
#include "archive/comment_command.h"
#include "archive/extraction_command.h"
#include "driver/description_import.h"
#include "driver/files_ahead.h"
#include "driver/program_start.h"
#include "shared/run_settings.h"
#include "driver/std_output.h"
#include "driver/unlisted_files.h"
#include "exec/file_exists.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/dos_search.h"
#include "dos/interrupts.h"
#include "folders/folder_lock.h"
#include "dos/path_settings.h"
#include "runlog/run_log.h"
#include "folders/scratch_folder.h"
#include "pc/display.h"
#include "runtime/runtime.h"
#include "runtime/text_file.h"
#include "text/format_mask.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

// What an interrupted run must put right: the directory file is cut back to
// its last complete entry, and the scratch directory this run made is
// removed with all it holds, so that the next run neither joins two entries
// nor finds a DWVTEMP that turns the import off.
struct ListingRun {
  TextFile listFile;
  bool listOpen = false;
  bool scratchMade = false;
  ScratchFolder scratch;
  int startDirectory = -1;
  // Why descriptions went off or fail, said once each: the line waits here
  // until the progress line of the file in hand is finished.
  std::string pendingNote;
  bool offSaid = false;
  bool comspecSaid = false;
  // The file whose run-log line is in hand: from its "Processing" line until
  // its line is written.
  bool fileInHand = false;
  ShortString<12> fileName;
  // The files found and not listed yet, with the commands run ahead.
  FilesAhead files;
};

ListingRun gRun;

// The exit code of a run that gave up waiting for another in its folder:
// sysexits' "try again later", as no error number of the run is.
constexpr int kLockWaitExitCode = 75;

// What the run log's summary counts.
struct LogCounts {
  int files = 0;
  int fromDiz = 0;
  int fromSdi = 0;
};
LogCounts gCounts;

// The run log's words for how the entry's description came about.
std::string DescriptionOutcome(bool ignored, bool imported, const Str255& path) {
  if (ignored) return "descriptions ignored";
  if (!imported) return ExtractionCommandLine(path).Empty() ? "no archive type, placeholder" : "no description, placeholder";
  const ImportOutcome outcome = LastImport();
  if (*outcome.source == '\0') return "description unreadable, placeholder";
  return std::string("description from ") + outcome.source + ", " + std::to_string(outcome.lines) +
         (outcome.lines == 1 ? " line" : " lines");
}

// The run log's counts of the files listed so far.
std::string ListedCounts() {
  const int described = gCounts.fromDiz + gCounts.fromSdi;
  return std::to_string(gCounts.files) + " files: " + std::to_string(described) + " with a description (" +
         std::to_string(gCounts.fromDiz) + " from FILE_ID.DIZ, " + std::to_string(gCounts.fromSdi) +
         " from DESC.SDI), " + std::to_string(gCounts.files - described) + " with the placeholder";
}

// What ended a run that did not end in order.
std::string CutCause() {
  if (CurrentEnding() == Ending::kRunTimeError) return "run-time error " + std::to_string(RunTimeErrorCode());
  switch (FirstBreakSignal()) {
    case BreakSignal::kTerminate:
      return "SIGTERM";
    case BreakSignal::kHangUp:
      return "SIGHUP";
    default:
      return "Ctrl-C";
  }
}

// A run cut short leaves a whole log: the line of the file in hand ends with
// what cut it, and a summary of what was listed names that file.
void LogCutRun() {
  if (CurrentEnding() == Ending::kOrderly || !RunLogEnabled()) return;
  const std::string cause = CutCause();
  RunLogCommandEnded();
  if (RunLogLineOpen()) RunLogAppend("cut by " + cause + "\n");
  const std::string at = gRun.fileInHand ? " at " + std::string(gRun.fileName.View()) : "";
  RunLogFinish("Cut by " + cause + at + ": listed " + ListedCounts());
}

void RepairInterruptedRun() {
  // Commands run ahead end first, with their folders.
  DiscardFilesAhead(gRun.files);
  if (gRun.listOpen && CurrentEnding() != Ending::kOrderly) {
    gRun.listOpen = false;
    TextSalvage(gRun.listFile);
  }
  // Also on an orderly ending: a scratch directory that was made but could
  // not be entered or left is not left behind for the next run. It goes
  // with all it holds, through the handle of the one this run made.
  if (gRun.scratchMade) {
    gRun.scratchMade = false;
    DosReturnToDir(gRun.startDirectory);
    ScratchRemove(gRun.startDirectory, gRun.scratch);
  }
  UnlockFolder();
}

// The one line of why descriptions are off for the rest of the run.
void NoteDescriptionsOff(const std::string& why) {
  if (gRun.offSaid) return;
  gRun.offSaid = true;
  gRun.pendingNote += std::string("Descriptions off: ") + why + ".\n";
}

void NoteComspec(const std::string& why) {
  if (gRun.comspecSaid) return;
  gRun.comspecSaid = true;
  gRun.pendingNote += std::string("Descriptions fail: ") + why + ".\n";
}

// Shows the waiting lines in the progress window and the run log.
void SayNotes() {
  std::size_t from = 0;
  while (from < gRun.pendingNote.size()) {
    const std::size_t end = gRun.pendingNote.find('\n', from);
    const std::string line = gRun.pendingNote.substr(from, end - from);
    WriteOutLine(line);
    RunLogAppend(line + "\n");
    from = end + 1;
  }
  gRun.pendingNote.clear();
}

std::string ForeignScratchText(const std::string& detail) {
  return std::string(kScratchDirectory) + " was not left by this program (" + detail + ")";
}

std::string MakeFaultText(ScratchFault fault, std::uint16_t code) {
  switch (fault) {
    case ScratchFault::kPresent: {
      std::string detail;
      ScratchInspect(gRun.startDirectory, kScratchDirectory, detail);
      return ForeignScratchText(detail.empty() ? "it was made by something else" : detail);
    }
    case ScratchFault::kNotWritable:
      return "the starting folder cannot be written";
    case ScratchFault::kReplaced:
      return std::string(kScratchDirectory) + " was replaced before it was entered";
    default:
      return std::string(kScratchDirectory) + " cannot be made (DOS error " + std::to_string(code) + ")";
  }
}

std::string ComspecText() {
  const Str255 comspec = GetEnvValue("COMSPEC");
  switch (DosCheckComspec()) {
    case ComspecState::kUnset:
      return "COMSPEC is not set";
    case ComspecState::kMissing:
      return "COMSPEC names nothing (" + std::string(comspec.View()) + ")";
    case ComspecState::kNotProgram:
      return "COMSPEC cannot be run (" + std::string(comspec.View()) + ")";
    default:
      return "";
  }
}

// Who holds the folder, as the system tells it: " (pid 1234, user bbs)",
// the user's name cut to `userWidth` characters.
std::string HolderText(const FolderLockHolder& holder, std::size_t userWidth = 16) {
  std::string parts;
  if (holder.pid > 0) parts = "pid " + std::to_string(holder.pid);
  const std::string user = HostToCp437(holder.user).substr(0, userWidth);
  if (!user.empty()) {
    if (!parts.empty()) parts += ", ";
    parts += "user " + user;
  }
  return parts.empty() ? parts : " (" + parts + ")";
}

// Row 4 while waiting, short enough to leave room for a "^C" after it.
std::string WaitingText(const FolderLockHolder& holder) {
  const std::string text = "Waiting for another run in this folder to finish";
  constexpr std::size_t kWidth = 78;
  std::size_t userWidth = 16;
  std::string line = text + HolderText(holder, userWidth) + "...";
  if (line.size() > kWidth) {
    userWidth -= std::min(userWidth, line.size() - kWidth);
    line = text + HolderText(holder, userWidth) + "...";
  }
  return line;
}

// The wait ran out: said on the screen and in the run log, and the run ends
// before it has opened or made anything.
[[noreturn]] void GiveUpWaiting(long long boundMs, const FolderLockHolder& holder) {
  const std::string line = "Gave up after " + std::to_string(boundMs / 1000) + " s: another run" +
                           HolderText(holder) + " holds this folder.";
  WriteOutLine("");
  WriteOutLine(line);
  RunLogAppend(line + "\n");
  ShowNormalCursor();
  Halt(kLockWaitExitCode);
}

// Runs that share a starting folder take turns: while another run holds
// it, this one says so on row 4, with who holds it, and waits, for at most
// DWV_LOCK_WAIT seconds. Ctrl-C, SIGTERM and SIGHUP end the wait as they end
// the run.
void WaitForOtherRuns() {
  FolderLockHolder holder;
  if (TryLockFolder(gRun.startDirectory, &holder) != FolderLockResult::kBusy) return;
  const long long boundMs = FolderLockWaitMs();
  std::string shown = WaitingText(holder);
  WriteOut(shown);
  long long waitedMs = 0;
  while (TryLockFolder(gRun.startDirectory, &holder) == FolderLockResult::kBusy) {
    ServiceBreak();
    if (waitedMs >= boundMs) GiveUpWaiting(boundMs, holder);
    if (const std::string now = WaitingText(holder); now != shown) {
      // Another run took the folder meanwhile: row 4 names that one.
      shown = now;
      WriteAt(PadBlanks("", 80), 4, 1, 0x07);
      MoveCursor(1, 4);
      WriteOut(shown);
    }
    waitedMs += DosPause(100);
  }
  ServiceBreak();
  WriteAt(PadBlanks("", 80), 4, 1, 0x07);
  MoveCursor(1, 4);
}

// Whether the starting folder takes a scratch folder: one is made and
// removed again, so a folder that cannot be written is told before the
// first file, as the other reasons are (a fault of another kind shows at
// the first file as it would).
void ProbeScratchFolder() {
  ScratchFolder probe;
  ScratchFault fault = ScratchFault::kNone;
  const std::uint16_t code = ScratchMake(gRun.startDirectory, kScratchDirectory, probe, fault);
  if (code == 0) {
    if (ScratchRemove(gRun.startDirectory, probe) != 0)
      NoteDescriptionsOff(std::string(kScratchDirectory) + " could not be removed");
  } else if (fault == ScratchFault::kNotWritable) {
    NoteDescriptionsOff(MakeFaultText(fault, code));
  }
}

// Under the lock, before the directory file is opened: a DWVTEMP that an
// interrupted run left is removed; any other keeps descriptions off, and so
// does a starting folder that cannot take one. The COMSPEC that would run
// the archivers is looked at once.
void CheckScratchAtStart() {
  std::string detail;
  switch (ScratchInspect(gRun.startDirectory, kScratchDirectory, detail)) {
    case LeftScratch::kLeftByRun:
      if (ScratchRemoveLeft(gRun.startDirectory, kScratchDirectory) == 0) {
        gRun.pendingNote += "Removed the " + std::string(kScratchDirectory) + " an interrupted run left here.\n";
      } else {
        NoteDescriptionsOff(std::string(kScratchDirectory) + " an interrupted run left cannot be removed");
      }
      break;
    case LeftScratch::kForeign:
      NoteDescriptionsOff(ForeignScratchText(detail));
      break;
    case LeftScratch::kNone:
      break;
  }
  RemoveLeftAheadFolders(gRun.startDirectory);
  if (!gRun.offSaid) ProbeScratchFolder();
  if (const std::string why = ComspecText(); !why.empty()) NoteComspec(why);
}

// Ctrl-C, SIGTERM or SIGHUP that came while an archiver ran (or during the
// archiver step) ends the run right after that step, with "^C" after the
// file's "Processing" line: the archiver was cut, so its result says nothing
// of the archive, and the entry in hand is not written.
void EndIfInterrupted() { ServiceBreak(); }

[[noreturn]] void AbortListing(const char* what, const ShortString<79>& name) {
  WriteOutLine("Error " + Str255(what) + " file (" + name + ").  Aborting...");
  EndRun();
}

// A named directory file is a regular file or the null device: a FIFO
// would take the listing away unseen or hold the run in its write, so it is
// refused as a file that cannot be opened. An empty name keeps standard
// output, whatever that is.
void OpenListFile(const ShortString<79>& name) {
  if (FileExists(name)) {
    if (TextAppend(gRun.listFile, name.View()) != 0 || !TextOnFileOrNullDevice(gRun.listFile))
      AbortListing("opening", name);
  } else if (name.Empty()) {
    TextAssignStdOut(gRun.listFile);
  } else if (TextCreate(gRun.listFile, name.View()) != 0 || !TextOnFileOrNullDevice(gRun.listFile)) {
    AbortListing("creating", name);
  }
  gRun.listOpen = true;
}

// Sizes of ten digits and more overflow the nine-digit column; the signed
// formatter would show those of 2 GiB and more as negative numbers, so every
// one of them is handed over as the first ten-digit value.
std::int32_t SizeForColumn(std::uint32_t size) {
  return size > 999999999u ? 1000000000 : static_cast<std::int32_t>(size);
}

void WriteEntryStart(const QueuedFile& found, const ShortString<12>& name) {
  TextFile& out = gRun.listFile;
  CheckIo(TextWrite(out, PadBlanks(UpperText(name), 12).View()));
  CheckIo(TextWrite(out, FormatMaskedLong("#########  ", SizeForColumn(found.size)).View()));
  CheckIo(TextWrite(out, FormatFileDate(found.packedTime).View()));
  CheckIo(TextWrite(out, "  "));
}

// Makes the scratch folder and enters it; false, with descriptions off for
// the rest of the run, when it cannot be made or entered.
bool EnterScratchFolder() {
  RunSettings& settings = Settings();
  ScratchFault fault = ScratchFault::kNone;
  const std::uint16_t code = ScratchMake(gRun.startDirectory, kScratchDirectory, gRun.scratch, fault);
  if (code != 0) {
    settings.ignoreDescriptions = true;
    NoteDescriptionsOff(MakeFaultText(fault, code));
    return false;
  }
  gRun.scratchMade = true;
  if (ScratchEnter(gRun.scratch) != 0) {
    settings.ignoreDescriptions = true;
    NoteDescriptionsOff(std::string(kScratchDirectory) + " cannot be entered");
    gRun.scratchMade = false;
    ScratchRemove(gRun.startDirectory, gRun.scratch);
    return false;
  }
  return true;
}

// Back to the starting folder by its own handle, and the scratch folder
// removed with whatever the commands left in it; descriptions go off when
// either fails.
//
// The folder of a command that ran ahead goes back to its slot instead,
// emptied, for the slot's next file (`slot` > 0).
void LeaveScratchFolder(int slot = 0) {
  RunSettings& settings = Settings();
  if (DosReturnToDir(gRun.startDirectory) != 0) {
    settings.ignoreDescriptions = true;
    NoteDescriptionsOff("the scratch folder could not be left");
  }
  gRun.scratchMade = false;
  const bool gone = slot > 0 ? GiveBackFolder(gRun.files, slot, gRun.scratch)
                             : ScratchRemove(gRun.startDirectory, gRun.scratch) == 0;
  if (!gone) {
    settings.ignoreDescriptions = true;
    NoteDescriptionsOff(std::string(kScratchDirectory) + " could not be removed");
  }
}

// The scratch-folder round of one file: while descriptions are on, `step`
// runs in a scratch folder made for it (the archiver unpacks there, the
// description is read from there, and a relative path of the file area is
// counted from there), which is left and removed afterwards. Otherwise, or
// when the folder cannot be had, `step` runs in the starting folder.
//
// A file whose command ran ahead has its folder already: that one is
// entered instead, and left and removed the same way.
template <typename Step>
void InScratchFolder(QueuedFile& file, Step step) {
  bool entered = false;
  int slot = 0;
  if (Settings().ignoreDescriptions) {
    EndCommandAhead(std::move(file.ahead));
    if (file.folder.handle) ScratchRemove(gRun.startDirectory, file.folder);
  } else if (file.ahead) {
    slot = file.slot;
    gRun.scratch = std::move(file.folder);
    gRun.scratchMade = true;
    entered = ScratchEnter(gRun.scratch) == 0;
    if (!entered) {
      Settings().ignoreDescriptions = true;
      NoteDescriptionsOff(std::string(kScratchDirectory) + " cannot be entered");
      EndCommandAhead(std::move(file.ahead));
      gRun.scratchMade = false;
      ScratchRemove(gRun.startDirectory, gRun.scratch);
    }
  } else {
    entered = EnterScratchFolder();
  }
  step();
  if (entered) LeaveScratchFolder(slot);
}

// The description of the entry in hand: imported from what the archiver of
// `path` unpacked into the current folder, or the placeholder. Ends the
// entry's record.
void WriteDescription(const Str255& path, std::unique_ptr<CommandAhead> ahead) {
  const bool ignored = Settings().ignoreDescriptions;
  const bool imported = !ignored && ExtractDescriptions(path, std::move(ahead));
  EndIfInterrupted();
  // The archiver's command interpreter could not be started at all.
  if (!ignored && !imported && DosLastError() != 0)
    NoteComspec("the command interpreter cannot be started (DOS error " + std::to_string(DosLastError()) + ")");
  if (imported)
    ImportDescription();
  else
    CheckIo(TextWriteLine(gRun.listFile, kPlaceholderDescription));
  TextMarkRecordEnd(gRun.listFile);
  if (RunLogEnabled()) {
    RunLogAppend(DescriptionOutcome(ignored, imported, path) + "\n");
    ++gCounts.files;
    if (imported && std::string_view(LastImport().source) == "FILE_ID.DIZ") ++gCounts.fromDiz;
    if (imported && std::string_view(LastImport().source) == "DESC.SDI") ++gCounts.fromSdi;
  }
  gRun.fileInHand = false;
}

void ListOneFile(QueuedFile& found) {
  const RunSettings& settings = Settings();
  const ShortString<12> name(found.name);
  const Str255 path = settings.dirPath + name;

  gRun.fileInHand = true;
  gRun.fileName = name;
  if (RunLogEnabled()) RunLogAppend((name + "  ").View());
  WriteOut("Processing " + name + "...");
  WriteEntryStart(found, name);
  ApplyComment(path, settings.commentFile);
  EndIfInterrupted();
  InScratchFolder(found, [&path, &found] {
    WriteDescription(path, std::move(found.ahead));
    WriteOutLine("Finished!");
  });
  SayNotes();
}

}  // namespace

TextFile& ListFile() { return gRun.listFile; }

void DrawSeparator(std::uint8_t row) { WriteAt(PadWith("", static_cast<char>(223), 80), row, 1, 0x07); }

void SetProgressWindow(bool ignoreDescriptions) {
  if (!ignoreDescriptions) {
    DrawSeparator(16);
    SetWindow(1, 17, 80, 25);
  } else {
    SetWindow(1, 4, 80, 25);
  }
}

ShortString<8> FormatFileDate(std::uint32_t packedTime) {
  const auto date = static_cast<std::int32_t>(packedTime >> 16);
  const std::int32_t year = (date >> 9) + 1980;
  const std::int32_t month = (date >> 5) & 0x0F;
  const std::int32_t day = date & 0x1F;
  const Str255 yearText = FormatMaskedLong("@@@@", year);
  return FormatMaskedLong("@@", month) + "-" + FormatMaskedLong("@@", day) + "-" + yearText.View().substr(2, 2);
}

void DeleteIfPresent(Str255 name) {
  if (FileExists(name)) CheckIo(DosDelete(name.View()));
}

void BuildListing() {
  RunSettings& settings = Settings();
  DosKeepCurrentDir(gRun.startDirectory);
  DosSettlePathSettings();
  AddExitStep(RepairInterruptedRun);
  AddExitStep(LogCutRun);

  // A run log or screen dump named through a link planted in a shared
  // folder is not written; the progress window says so.
  if (RunLogRefused()) gRun.pendingNote += "No run log: DWV_RUN_LOG names a link planted in a shared folder.\n";
  if (DisplayDumpRefused())
    gRun.pendingNote += "No screen dump: DWV_SCREEN_DUMP names a link planted in a shared folder.\n";

  DrawSeparator(3);
  if (!settings.ignoreDescriptions) {
    WaitForOtherRuns();
    CheckScratchAtStart();
  }
  OpenListFile(settings.listFile);
  SetProgressWindow(settings.ignoreDescriptions);
  // A DWVTEMP found at start that is not ours turns descriptions off as the
  // first attempt to make it would, with the layout of a run that imports.
  if (gRun.offSaid) settings.ignoreDescriptions = true;
  SayNotes();

  DosSearch search;
  // The run log names the host files that are not listed.
  search.reportSkipped = RunLogEnabled();
  const ShortString<79> pattern = settings.dirPath + "*.*";
  BeginFilesAhead(gRun.files, gRun.startDirectory);
  DosFindFirst(pattern.View(), kAttrArchive, search);
  bool found = DosLastError() == 0;
  std::deque<QueuedFile>& queue = gRun.files.queue;
  while (true) {
    QueueFoundFiles(gRun.files, search, found);
    if (queue.empty()) break;
    if (!StartFilesAhead(gRun.files)) {
      settings.ignoreDescriptions = true;
      NoteDescriptionsOff("the scratch folder could not be left");
    }
    ListOneFile(queue.front());
    DropFirstFile(gRun.files);
  }
  DiscardFilesAhead(gRun.files);

  CheckIo(TextFlush(gRun.listFile));
  if (RunLogEnabled()) {
    const std::size_t unlisted = LogUnlistedFiles(search);
    RunLogFinish("Listed " + ListedCounts(), ", " + std::to_string(unlisted) + " host files not listed");
  }
  gRun.listOpen = false;
  CheckIo(TextClose(gRun.listFile));
  WriteOutLine("");
  WriteOutLine("Done!");
}

}  // namespace dwv
