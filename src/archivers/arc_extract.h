#pragma once
// ARC and PAK archives read in process, by our own reader of their headers
// and packing methods (formats/arc_members.h, formats/arc_decode.h), for
// the stand-ins that would otherwise start a host archiver for each one.

#include <string>
#include <vector>

#include "archivers/extract_engine.h"
#include "archivers/wanted_member.h"

namespace dwv::cmd {

// When the archive open on `archiveFd` (a regular file) starts with an ARC
// header, writes for each of `wanted` the first member of that name at the
// archive's root (compared without regard to case; ARC keeps no folders,
// and a stored name with a separator never counts) into `destDirFd` under
// its host name, through the member guard, setting its outcome, and returns
// true with `result` filled as ExtractInProcess fills it. A member whose
// method is not decoded here, or whose data is damaged (bad CRC-16, sizes
// that do not match, cut short), leaves its name kUndecodable with its
// stored name in `undecoded`, for the host archiver to try, the next
// member of the name its chance, and the reason in `error`. A damaged
// header chain sets `error` too, so the names not found before it go to the
// host archiver as well. False, and
// `result` untouched, for any other content.
bool ExtractArcInProcess(int archiveFd, std::vector<WantedMember>& wanted, int destDirFd, EngineResult& result);

}  // namespace dwv::cmd
