#pragma once
// Extraction by a host archiver, for what the in-process reader cannot read.
// The tool runs in a private scratch folder inside the current directory,
// one member a run, the best candidate of a name first (the root, else the
// shallowest folder); only the regular file of that member that the run
// ended well for is taken over, through the member guard, flat.
// Nothing of the scratch folder is left behind.

#include <string>
#include <vector>

#include "archivers/wanted_member.h"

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

// The processor time a host tool may use on one run: a tool caught in a
// loop by a crafted archive is ended (SIGXCPU) instead of holding the run.
inline constexpr unsigned long kHostCpuSeconds = 20;

// The archive a host archiver is run on: a host path, open on `fd`.
struct HostArchive {
  HostTool tool;
  std::string path;
  int fd = -1;
};

struct HostResult {
  HostRun run = HostRun::kRan;
  bool readable = false;  // the tool could read the archive at all
};

// Runs the tool on the archive for each of `members` whose `toHost` is
// set, and writes what it gives into the current directory under the
// member's host name, setting its outcome. A member's `undecoded` names the
// stored member the in-process reader could not decode (empty: none), for
// tools that read no listing.
HostResult ExtractWithHostTool(const HostArchive& archive, std::vector<WantedMember>& members);

}  // namespace dwv::cmd
