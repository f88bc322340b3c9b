#include "pc/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "handles/unique_fd.h"

namespace dwv {

namespace {

UniqueFd gFd;
bool gModeSaved = false;
termios gSavedMode{};

int SetMode(const termios& mode) {
  int rc;
  do rc = tcsetattr(gFd.Get(), TCSANOW, &mode);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool TerminalOpen() { return TerminalOpenDevice("/dev/tty"); }

bool TerminalOpenDevice(const char* path) {
  if (gFd) return true;
  UniqueFd fd;
  do fd.Reset(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  while (!fd && errno == EINTR);
  if (!fd || !isatty(fd.Get())) return false;
  gFd = std::move(fd);
  return true;
}

bool TerminalPresent() { return gFd.Valid(); }

bool TerminalIsHandle(int fd) {
  // /dev/tty is a device of its own; the question is whether `fd` is this
  // session's controlling terminal, which tcgetsid answers.
  return gFd.Valid() && ::isatty(fd) == 1 && ::tcgetsid(fd) == ::getsid(0);
}

void TerminalClose() {
  if (!gFd) return;
  TerminalRestore();
  gFd.Reset();
  gModeSaved = false;  // a mode that could not be put back belongs to the closed device
}

void TerminalEnterRunMode() {
  if (!gFd) return;
  // Save only the mode found before the run, so entering twice cannot make
  // run mode the one that Restore puts back.
  if (!gModeSaved) {
    if (tcgetattr(gFd.Get(), &gSavedMode) != 0) return;
    gModeSaved = true;
  }
  termios run = gSavedMode;
  run.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  // NOFLSH: a signal key must not discard output the display has already
  // written and counts as shown (the console empties the input itself).
  run.c_lflag |= ISIG | NOFLSH;
  run.c_cc[VMIN] = 1;
  run.c_cc[VTIME] = 0;
  SetMode(run);
}

void TerminalRestore() {
  if (!gFd || !gModeSaved) return;
  if (SetMode(gSavedMode) == 0) gModeSaved = false;
}

void TerminalFlushInput() {
  if (gFd.Valid()) tcflush(gFd.Get(), TCIFLUSH);
}

bool TerminalSize(int& columns, int& rows) {
  if (!gFd) return false;
  winsize size{};
  if (ioctl(gFd.Get(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

bool TerminalWrite(std::string_view bytes) {
  if (!gFd) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(gFd.Get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{gFd.Get(), POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;  // EIO after a hang-up, or a write that makes no progress
  }
  return true;
}

}  // namespace dwv
