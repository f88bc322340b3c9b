#pragma once
// One name wanted from an archive, as an extraction's command line gives
// it, and what became of it on the way: the in-process reader, the host
// archiver, the report and the run log all read and fill this one record.

#include <string>
#include <vector>

namespace dwv::cmd {

// What became of one wanted name.
enum class NameOutcome {
  kAbsent,       // no member of that name
  kWritten,      // written in full
  kCapped,       // written up to the size cap
  kNotRegular,   // a link, device or folder of that name: nothing written
  kEncrypted,    // encrypted: nothing written, nothing asked
  kUndecodable,  // the method is unknown or the data is bad: nothing left
  kFailsCheck,   // the archive's own check (the member's CRC, the stream's at its end) failed: nothing left
};

struct WantedMember {
  std::string name;  // as the command line gave it (CP437)
  // The host name it is written under in the destination folder: the name
  // given, or the spelling of a file of that name already there (DOS names
  // know no case).
  std::string hostName;
  NameOutcome outcome = NameOutcome::kAbsent;
  // For kUndecodable: the stored name of the member that failed, for a
  // host archiver to try.
  std::string undecoded;
  bool toHost = false;  // handed to the host archiver for the content
  std::string error;    // what the report says of it when it is kUndecodable
};

// One text field of each member, in order: the names, to match the stored
// names of an archive against, or the host names.
inline std::vector<std::string> MemberTexts(const std::vector<WantedMember>& members,
                                           std::string WantedMember::*field) {
  std::vector<std::string> texts;
  texts.reserve(members.size());
  for (const WantedMember& member : members) texts.push_back(member.*field);
  return texts;
}

}  // namespace dwv::cmd
