#include "dos/host_name.h"

#include "dos/host_codepage.h"

namespace dwv {

bool DosNameOfHost(std::string_view hostName, std::string& dosName) { return HostToCp437(hostName, dosName); }

int SpellingRank(std::string_view wanted, std::string_view hostName) {
  if (hostName == Cp437ToUtf8(wanted)) return 0;
  if (hostName == wanted && !IsValidUtf8(wanted)) return 1;
  return 2;
}

}  // namespace dwv
