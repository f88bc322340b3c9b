#pragma once
// Extraction by a host archiver, for what the in-process reader cannot read.
// The tool runs in a private scratch folder inside the current directory,
// one wanted name a run; only a regular file at the scratch folder's root
// that the run ended well for is taken over, through the member guard.
// Nothing of the scratch folder is left behind.

#include <string>
#include <vector>

#include "archivers/extract_engine.h"

namespace dwv::cmd {

// The host archivers used. LZH content that libarchive cannot read goes to
// unar, not lhasa: lhasa cannot be told to leave out a symbolic link of the
// same name as a file, and unar extracts single entries by index from a
// listing that shows links.
enum class HostTool { kUnzip, kArj, kNomarch, kUnar };

// The program name the tool is run by.
const char* HostToolName(HostTool tool);

// How a host extraction went as a whole.
enum class HostRun { kRan, kToolMissing, kNoScratch };

// The most a host tool may write into one file (RLIMIT_FSIZE of its run): a
// larger member fails and gives nothing, so a member of gigabytes cannot
// fill the disk before the size cap applies.
inline constexpr unsigned long long kHostFileLimit = 16ull * 1024 * 1024;

// Runs `tool` on the archive (a host path, open on `archiveFd`) for each
// wanted name whose `todo` entry is set, and writes what it gives into the
// current directory under the parallel `hostNames`, setting `outcomes`.
// `readable` tells whether the tool could read the archive at all.
HostRun ExtractWithHostTool(HostTool tool, const std::string& archivePath, int archiveFd,
                            const std::vector<std::string>& wanted, const std::vector<std::string>& hostNames,
                            const std::vector<bool>& todo, std::vector<NameOutcome>& outcomes, bool& readable);

}  // namespace dwv::cmd
