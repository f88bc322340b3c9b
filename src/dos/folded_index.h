#pragma once
// A folded index of host folders, kept for a run by the process that lives
// for the run (the command server) so that a DOS name that misses its exact
// spelling is found without reading the whole folder again. For each folder
// it holds every host name that has a DOS name, under the hash of that name
// folded with DosUpperName, sorted by hash and then by the host name's bytes:
// the answer is the one the folder read gives (the smallest host name in byte
// order that folds to the name), also when Foo.zip and foo.zip both exist.
//
// A folder is watched (inotify) from before it is read, and the change notes
// are applied before every use in the server, so a name created, renamed in
// or removed during the run (a comment change renames its new copy into the
// listed folder) is taken in without reading the folder again. An overflow of
// the notes drops every index; a folder that goes away drops its own. Where
// the kernel gives no notes there is no index, and the folder is read as
// before. A process forked from the server reads the index as it was at the
// fork and builds none.

#include <string>
#include <string_view>

namespace dwv {

// Turns indexing on in this process: folders looked up from now on are read
// once, indexed and watched. False when no change notes can be had.
bool FoldedIndexStart();

// Applies the change notes queued so far.
void FoldedIndexCatchUp();

// From now on the index is only read (a forked child).
void FoldedIndexFreeze();

// True when the folder `dir` ("" for the current one) is indexed (indexing
// it first when that is on); `best` is then the smallest host name in it
// whose DOS name folds to `folded`, empty when there is none.
bool FoldedIndexFind(const std::string& dir, std::string_view folded, std::string& best);

}  // namespace dwv
