/*
 * Splits one received message into header, program path, tail and environment pointers without
 * copying the strings, checking each size before a pointer relies on it.
 */
#include "server/command_request.h"

#include <cstring>

namespace dwv {

std::optional<ParsedRequest> ParseRequest(std::span<char> bytes, std::size_t descriptors) {
  if (bytes.size() < sizeof(CommandRequest)) return std::nullopt;
  ParsedRequest parsed;
  std::memcpy(&parsed.header, bytes.data(), sizeof parsed.header);
  const CommandRequest& h = parsed.header;
  if (h.logChannel > 1 || descriptors != kCommandRequestFds + h.logChannel) return std::nullopt;
  const std::size_t body = bytes.size() - sizeof h;
  // Widened before adding, since 32-bit sums could wrap round to a value that matches the body.
  const std::size_t programAndTail = std::size_t{h.programBytes} + h.tailBytes;
  if (h.magic != kCommandRequestMagic || h.programBytes == 0 || programAndTail + h.environmentBytes != body)
    return std::nullopt;
  char* at = bytes.data() + sizeof h;
  char* const end = bytes.data() + bytes.size();
  // The sizes now add up to the body and programBytes is not 0, so both indexes lie inside the
  // message.
  if (at[h.programBytes - 1] != '\0' || (h.tailBytes != 0 && at[programAndTail - 1] != '\0')) return std::nullopt;
  parsed.program = at;
  at += h.programBytes;
  parsed.tail = h.tailBytes == 0 ? nullptr : at;
  at += h.tailBytes;
  while (at < end) {
    char* zero = static_cast<char*>(std::memchr(at, '\0', static_cast<std::size_t>(end - at)));
    if (zero == nullptr) return std::nullopt;
    parsed.environment.push_back(at);
    at = zero + 1;
  }
  parsed.environment.push_back(nullptr);
  return parsed;
}

}  // namespace dwv
