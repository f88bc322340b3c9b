#pragma once
// A command request's bytes taken apart (command_server_protocol.h), as the
// server reads them off its socket: pure, no I/O, so that whatever bytes
// arrive are checked in one place (and fuzzed).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "server/command_server_protocol.h"

namespace dwv {

// The parts of a well-formed request. They point into the bytes parsed,
// which must outlive them.
struct ParsedRequest {
  CommandRequest header;
  const char* program = nullptr;   // the program path
  const char* tail = nullptr;      // the command tail; null: no argument
  std::vector<char*> environment;  // the environment strings, then a null pointer
};

// Parses the bytes of one message that came with `descriptors` descriptors
// (the pseudo-terminal's slave side, the folder and, when the header says
// so, the run log's channel, in that order). Empty when it is no request:
// bytes too few for the header, a count of descriptors other than the
// header says, another magic number, no program path, part sizes
// that do not add up to the message, a program path or tail that does not
// end at a zero byte, or environment bytes that do not end at one.
std::optional<ParsedRequest> ParseRequest(std::span<char> bytes, std::size_t descriptors);

}  // namespace dwv
