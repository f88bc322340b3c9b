#include "driver/listing_builder.h"

#include <string>

#include "console/console_services.h"
#include "archive/comment_command.h"
#include "archive/extraction_command.h"
#include "driver/description_import.h"
#include "driver/program_start.h"
#include "shared/run_settings.h"
#include "driver/std_output.h"
#include "driver/unlisted_files.h"
#include "exec/file_exists.h"
#include "dos/dos_file.h"
#include "dos/dos_path.h"
#include "dos/dos_search.h"
#include "dos/run_log.h"
#include "runtime/runtime.h"
#include "runtime/text_file.h"
#include "text/format_mask.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {

// What an interrupted run must put right: the directory file is cut back to
// its last complete entry, and the scratch directory this run made is emptied
// of the description files and removed, so that the next run neither joins
// two entries nor finds a DWVTEMP that turns the import off.
struct ListingRun {
  TextFile listFile;
  bool listOpen = false;
  bool scratchMade = false;
  int startDirectory = -1;
};

ListingRun gRun;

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

void RepairInterruptedRun() {
  if (gRun.listOpen && CurrentEnding() != Ending::kOrderly) {
    gRun.listOpen = false;
    TextSalvage(gRun.listFile);
  }
  // Also on an orderly ending: a scratch directory that was made but could
  // not be entered or left is not left behind for the next run.
  if (gRun.scratchMade) {
    gRun.scratchMade = false;
    if (DosReturnToDir(gRun.startDirectory) == 0) {
      const std::string scratch = kScratchDirectory;
      DosDelete(scratch + "\\FILE_ID.DIZ");
      DosDelete(scratch + "\\DESC.SDI");
      DosRemoveDir(scratch);
    }
  }
}

[[noreturn]] void AbortListing(const char* what, const ShortString<79>& name) {
  WriteOutLine("Error " + Str255(what) + " file (" + name + ").  Aborting...");
  EndRun();
}

void OpenListFile(const ShortString<79>& name) {
  if (FileExists(name)) {
    if (TextAppend(gRun.listFile, name.View()) != 0) AbortListing("opening", name);
  } else if (name.Empty()) {
    TextAssignStdOut(gRun.listFile);
  } else if (TextCreate(gRun.listFile, name.View()) != 0) {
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

void WriteEntryStart(const DosSearch& found, const ShortString<12>& name) {
  TextFile& out = gRun.listFile;
  CheckIo(TextWrite(out, PadBlanks(UpperText(name), 12).View()));
  CheckIo(TextWrite(out, FormatMaskedLong("#########  ", SizeForColumn(found.size)).View()));
  CheckIo(TextWrite(out, FormatFileDate(found.packedTime).View()));
  CheckIo(TextWrite(out, "  "));
}

void ListOneFile(const DosSearch& found) {
  RunSettings& settings = Settings();
  const ShortString<12> name(found.name);
  const Str255 path = settings.dirPath + name;

  WriteOut("Processing " + name + "...");
  WriteEntryStart(found, name);
  if (RunLogEnabled()) RunLogAppend((name + "  ").View());
  ApplyComment(path, settings.commentFile);

  if (!settings.ignoreDescriptions) {
    if (DosMakeDir(kScratchDirectory) == 0)
      gRun.scratchMade = true;
    else
      settings.ignoreDescriptions = true;
  }
  if (!settings.ignoreDescriptions && DosChangeDir(kScratchDirectory) != 0) settings.ignoreDescriptions = true;

  const bool ignored = settings.ignoreDescriptions;
  const bool imported = !ignored && ExtractDescriptions(path);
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

  WriteOutLine("Finished!");

  if (!settings.ignoreDescriptions) {
    if (DosChangeDir("..") != 0) settings.ignoreDescriptions = true;
    if (DosRemoveDir(kScratchDirectory) == 0)
      gRun.scratchMade = false;
    else
      settings.ignoreDescriptions = true;
  }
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
  AddExitStep(RepairInterruptedRun);

  DrawSeparator(3);
  OpenListFile(settings.listFile);
  SetProgressWindow(settings.ignoreDescriptions);

  DosSearch search;
  // The run log names the host files that are not listed.
  search.reportSkipped = RunLogEnabled();
  const ShortString<79> pattern = settings.dirPath + "*.*";
  DosFindFirst(pattern.View(), kAttrArchive, search);
  bool found = DosLastError() == 0;
  while (found) {
    ListOneFile(search);
    DosFindNext(search);
    found = DosLastError() == 0;
  }

  CheckIo(TextFlush(gRun.listFile));
  if (RunLogEnabled()) {
    const std::size_t unlisted = LogUnlistedFiles(search);
    const int described = gCounts.fromDiz + gCounts.fromSdi;
    RunLogFinish("Listed " + std::to_string(gCounts.files) + " files: " + std::to_string(described) +
                 " with a description (" + std::to_string(gCounts.fromDiz) + " from FILE_ID.DIZ, " +
                 std::to_string(gCounts.fromSdi) + " from DESC.SDI), " +
                 std::to_string(gCounts.files - described) + " with the placeholder",
                 ", " + std::to_string(unlisted) + " host files not listed");
  }
  gRun.listOpen = false;
  CheckIo(TextClose(gRun.listFile));
  WriteOutLine("");
  WriteOutLine("Done!");
}

}  // namespace dwv
