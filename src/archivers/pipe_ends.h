#pragma once
// A pipe whose two ends close themselves.

#include <fcntl.h>
#include <unistd.h>

#include "handles/unique_fd.h"

namespace dwv::cmd {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe; false (both ends left closed) when none can be made.
inline bool OpenPipe(PipeEnds& ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ends.read.Reset(fds[0]);
  ends.write.Reset(fds[1]);
  return true;
}

}  // namespace dwv::cmd
