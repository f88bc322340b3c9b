#pragma once
// Sending a message with open descriptors over a local socket (SCM_RIGHTS),
// the way the program hands a command its pseudo-terminal, run-log channel
// and folder, and the command server hands them on to the process that runs
// the command: never by path.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace dwv {

// Sends the `partCount` parts as one message carrying `fdCount` (at most 8)
// descriptors; resumes after interruptions and raises no SIGPIPE. What
// sendmsg returns (-1 with errno on failure).
ssize_t SendWithDescriptors(int socket, const struct iovec* parts, std::size_t partCount, const int* fds,
                            std::size_t fdCount);

}  // namespace dwv
