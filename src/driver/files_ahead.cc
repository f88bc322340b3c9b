#include "driver/files_ahead.h"

#include <string>

#include "archive/comment_command.h"
#include "archive/extraction_command.h"
#include "dos/dos_error.h"
#include "dos/dos_exec.h"
#include "dos/dos_path.h"
#include "driver/listing_builder.h"
#include "shared/run_settings.h"

namespace dwv {

namespace {

std::string AheadFolderName(int slot) { return std::string(kScratchDirectory) + "." + std::to_string(slot); }

// Whether the file's command may run before its turn: only when no comment
// change comes first at its turn.
bool MayRunAhead(const Str255& path) {
  const RunSettings& settings = Settings();
  return CommentCommandLine(path, settings.commentFile, settings.insertComment, settings.deleteComment).Empty();
}

int FreeSlot(const FilesAhead& files) {
  for (int slot = 1; slot <= files.jobs; ++slot) {
    if (!files.slotBusy[slot] && !files.slotUnusable[slot]) return slot;
  }
  return 0;
}

void EndOne(FilesAhead& files, QueuedFile& file) {
  if (file.slot == 0) return;
  EndCommandAhead(std::move(file.ahead));
  if (file.folder.handle) ScratchRemove(files.startDirectory, file.folder);
  files.slotBusy[file.slot] = false;
  file.slot = 0;
  --files.running;
}

// Starts the command of `file` in a folder of its own, entered for the
// start so that it is started as it would be at its turn. False when the
// starting folder could not be gone back to.
bool StartOne(FilesAhead& files, QueuedFile& file, int slot) {
  const Str255 path = Settings().dirPath + ShortString<12>(file.name);
  if (!MayRunAhead(path) || ExtractionCommandLine(path).Empty()) return true;
  ScratchFault fault = ScratchFault::kNone;
  if (files.spare[slot].handle) {
    file.folder = std::move(files.spare[slot]);
  } else if (ScratchMake(files.startDirectory, AheadFolderName(slot), file.folder, fault) != 0) {
    // Something of that name is there (or the folder takes no more): the
    // slot runs nothing ahead in this run.
    files.slotUnusable[slot] = true;
    return true;
  }
  if (ScratchEnter(file.folder) != 0) {
    ScratchRemove(files.startDirectory, file.folder);
    return true;
  }
  file.ahead = StartExtractionAhead(path, slot);
  const bool back = DosReturnToDir(files.startDirectory) == 0;
  if (!file.ahead) {
    // Nothing ran in it: it waits for the slot's next file.
    files.spare[slot] = std::move(file.folder);
    return back;
  }
  file.slot = slot;
  files.slotBusy[slot] = true;
  ++files.running;
  return back;
}

}  // namespace

void BeginFilesAhead(FilesAhead& files, int startDirectory) {
  files.jobs = CommandJobs();
  files.startDirectory = startDirectory;
  // Commands that run side by side are not put on the program's processor.
  DosShareProcessors(files.jobs > 1);
}

void RemoveLeftAheadFolders(int startDirectory) {
  for (int slot = 1; slot <= kMostCommandJobs; ++slot) {
    const std::string name = AheadFolderName(slot);
    std::string detail;
    if (ScratchInspect(startDirectory, name, detail) == LeftScratch::kLeftByRun)
      ScratchRemoveLeft(startDirectory, name);
  }
}

void QueueFoundFiles(FilesAhead& files, DosSearch& search, bool& found) {
  // Twice the jobs, so files that run at their turn leave the others work.
  const std::size_t wanted = files.jobs > 1 ? static_cast<std::size_t>(2 * files.jobs) : 1;
  while (found && files.queue.size() < wanted) {
    QueuedFile file;
    file.name = search.name;
    file.size = search.size;
    file.packedTime = search.packedTime;
    files.queue.push_back(std::move(file));
    DosFindNext(search);
    found = DosLastError() == 0;
  }
}

bool StartFilesAhead(FilesAhead& files) {
  if (files.jobs <= 1) return true;
  if (Settings().ignoreDescriptions) {
    DiscardFilesAhead(files);
    return true;
  }
  ServeCommandsAhead();
  // The file in hand whose command did not run ahead runs it at its turn,
  // beside the ones started here: it takes one of the jobs.
  const int inHand = !files.queue.empty() && files.queue.front().slot == 0 ? 1 : 0;
  bool back = true;
  for (std::size_t i = 1; i < files.queue.size() && files.running + inHand < files.jobs && back; ++i) {
    QueuedFile& file = files.queue[i];
    if (file.looked) continue;
    const int slot = FreeSlot(files);
    if (slot == 0) break;
    file.looked = true;
    back = StartOne(files, file, slot);
  }
  return back;
}

void DropFirstFile(FilesAhead& files) {
  if (files.queue.empty()) return;
  QueuedFile& first = files.queue.front();
  if (first.slot != 0) {
    files.slotBusy[first.slot] = false;
    --files.running;
  }
  files.queue.pop_front();
}

bool GiveBackFolder(FilesAhead& files, int slot, ScratchFolder& folder) {
  if (slot > 0 && slot <= kMostCommandJobs && !files.spare[slot].handle && ScratchEmpty(folder) == 0) {
    files.spare[slot] = std::move(folder);
    return true;
  }
  return ScratchRemove(files.startDirectory, folder) == 0;
}

void DiscardFilesAhead(FilesAhead& files) {
  for (QueuedFile& file : files.queue) EndOne(files, file);
  for (ScratchFolder& folder : files.spare) {
    if (folder.handle) ScratchRemove(files.startDirectory, folder);
  }
}

}  // namespace dwv
