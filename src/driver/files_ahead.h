#pragma once
// The files the directory search has found and the listing has not yet
// written, the first of them the file in hand, and the archive commands
// started for the files after it: each in a scratch folder of its own
// beside the one of the file in hand ("DWVTEMP.1", "DWVTEMP.2", ...), so a
// relative path of the file area names the same file from there, through a
// command server slot of its own (each slot keeps its folder from one file
// to its next, emptied). At most CommandJobs() commands run at
// once; with one job nothing runs ahead and the listing runs one file at a
// time. A file whose archive comment is to be set or removed never has its
// command run ahead: the comment change and its command both wait for its
// turn.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "dos/dos_search.h"
#include "exec/command_ahead.h"
#include "folders/scratch_folder.h"

namespace dwv {

struct QueuedFile {
  // What the directory search found.
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t packedTime = 0;
  // The command started for it ahead of its turn, in `folder`, through the
  // command server's slot `slot`; none when it runs at its turn.
  std::unique_ptr<CommandAhead> ahead;
  ScratchFolder folder;
  int slot = 0;
  bool looked = false;  // whether it was looked at for running ahead
};

struct FilesAhead {
  int jobs = 1;
  int startDirectory = -1;  // the starting folder's token
  std::deque<QueuedFile> queue;
  bool slotBusy[kMostCommandJobs + 1] = {};
  bool slotUnusable[kMostCommandJobs + 1] = {};  // its folder could not be made
  // Each slot's folder between its files, emptied: made once a run, not
  // once a file.
  ScratchFolder spare[kMostCommandJobs + 1];
  int running = 0;
};

// Makes `files` ready for a listing from the starting folder `startDirectory`.
void BeginFilesAhead(FilesAhead& files, int startDirectory);

// The folders an interrupted run left for commands run ahead are removed
// from the starting folder; anything else of those names is left alone.
void RemoveLeftAheadFolders(int startDirectory);

// Takes found entries from `search` until enough are queued or the search
// has ended; `found` says whether `search` holds an entry not yet taken.
void QueueFoundFiles(FilesAhead& files, DosSearch& search, bool& found);

// Starts the commands of the queued files after the first, as many as the
// jobs allow. False when the starting folder could not be gone back to
// afterwards (the caller then turns descriptions off).
bool StartFilesAhead(FilesAhead& files);

// The first file is done with: its slot is free again.
void DropFirstFile(FilesAhead& files);

// Takes the folder of a file whose command ran ahead back for the next
// file of `slot`, emptied; one that cannot be emptied is removed. False
// when something could not be removed.
bool GiveBackFolder(FilesAhead& files, int slot, ScratchFolder& folder);

// Ends every command run ahead and removes its folder, and the slots'
// folders.
void DiscardFilesAhead(FilesAhead& files);

}  // namespace dwv
