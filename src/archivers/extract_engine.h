#pragma once
// The in-process extractor: libarchive, reading the archive by its content
// with only real archive formats enabled (never mtree, whose text form names
// host files, and never raw). Members pass the member guard before a byte
// is written.

#include <string>
#include <vector>

namespace dwv::cmd {

// What became of one wanted name.
enum class NameOutcome {
  kAbsent,       // no root-level member of that name
  kWritten,      // written in full
  kCapped,       // written up to the size cap
  kNotRegular,   // a link, device or folder of that name: nothing written
  kEncrypted,    // encrypted: nothing written, nothing asked
  kUndecodable,  // the method is unknown or the data is bad: nothing left
};

// The outcome of one in-process pass. `recognized` is false when libarchive
// knows no format of the content (a host tool may know it); `error` holds
// archive_error_string of the failure that ended the pass, if one did.
struct EngineResult {
  bool recognized = false;
  std::string formatName;
  std::string error;
  std::vector<NameOutcome> names;  // parallel to the wanted names
};

// Reads the archive open on `archiveFd` (a regular file) and writes each
// root member named in `wanted` (compared without regard to case) into
// `destDirFd` under the parallel `hostNames`. A later member of the same
// name replaces an earlier one, as an archiver overwrites.
EngineResult ExtractInProcess(int archiveFd, const std::vector<std::string>& wanted,
                              const std::vector<std::string>& hostNames, int destDirFd);

}  // namespace dwv::cmd
