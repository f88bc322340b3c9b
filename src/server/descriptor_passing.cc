/*
 * Packs the descriptors into one SCM_RIGHTS control record beside the caller's bytes and sends
 * both with a single sendmsg, repeated only when a signal interrupts it.
 */
#include "server/descriptor_passing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace dwv {

namespace {

constexpr std::size_t kMaxDescriptors = 8;

}  // namespace

ssize_t SendWithDescriptors(int socket, const struct iovec* parts, std::size_t partCount, const int* fds,
                            std::size_t fdCount) {
  // Checked before the copy below, which would otherwise run past the control buffer.
  if (fdCount > kMaxDescriptors) {
    errno = EINVAL;
    return -1;
  }
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
  struct msghdr message {};
  message.msg_iov = const_cast<struct iovec*>(parts);
  message.msg_iovlen = partCount;
  if (fdCount > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // Leaves out the trailing padding that CMSG_SPACE counts: three descriptors give 28 against 32
    // on 64-bit Linux.
    header->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * fdCount);
  }
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

}  // namespace dwv
