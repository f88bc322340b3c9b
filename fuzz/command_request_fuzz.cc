// Fuzzes the command server's request parsing: any message (as if it came
// with two descriptors, or three with the run log's channel) is parsed
// without a crash or a read outside it, and a request it accepts is exactly
// its parts: the program path and the tail end at a zero byte inside their
// parts, and the environment strings, one after another, are all the bytes
// after the tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "server/command_request.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> bytes(data, data + size);
  std::optional<dwv::ParsedRequest> parsed = dwv::ParseRequest(bytes, dwv::kCommandRequestFds);
  const std::optional<dwv::ParsedRequest> withChannel = dwv::ParseRequest(bytes, dwv::kCommandRequestMaxFds);
  // One count of descriptors at most fits a request: the one its header says.
  Check(!parsed || !withChannel);
  if (!parsed) parsed = withChannel;
  if (!parsed) return 0;
  const dwv::CommandRequest& h = parsed->header;
  Check(h.logChannel <= 1);
  Check(std::memcmp(&h, data, sizeof h) == 0);
  const char* const start = bytes.data() + sizeof h;
  const char* const end = bytes.data() + bytes.size();
  Check(h.programBytes > 0 && parsed->program == start);
  Check(std::memchr(parsed->program, '\0', h.programBytes) != nullptr);
  const char* at = start + h.programBytes;
  if (h.tailBytes == 0) {
    Check(parsed->tail == nullptr);
  } else {
    Check(parsed->tail == at && at[h.tailBytes - 1] == '\0');
  }
  at += h.tailBytes;
  Check(!parsed->environment.empty() && parsed->environment.back() == nullptr);
  for (std::size_t i = 0; i + 1 < parsed->environment.size(); ++i) {
    const char* e = parsed->environment[i];
    Check(e == at && at < end);
    at += std::strlen(e) + 1;
  }
  Check(at == end);
  return 0;
}
