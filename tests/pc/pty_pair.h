#pragma once
// A real pseudo-terminal for tests of the terminal and the display: the
// slave is the device under test, the master side plays the terminal
// emulator. A thread collects what arrives on the master, so writes to the
// slave never block on a full buffer.

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dwv {

struct PtyPair {
  int master = -1;
  int slave = -1;  // the test's own handle on the device, for its mode and input
  std::string slaveName;
  std::mutex lock;
  std::condition_variable arrived;
  std::string received;
  bool closed = false;
  std::atomic<bool> stop{false};
  std::thread reader;

  PtyPair(int columns, int rows) {
    char name[256] = {};
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, name, nullptr, &size) != 0) return;
    slaveName = name;
    reader = std::thread([this] {
      char buffer[4096];
      while (!stop) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 50) == 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        std::lock_guard<std::mutex> guard(lock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          closed = true;
          arrived.notify_all();
          return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        arrived.notify_all();
      }
    });
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    HangUp();
  }
  bool Ok() const { return master >= 0; }

  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &size);
  }

  // Everything written to the device so far: a marker written after it on
  // the test's own handle arrives behind it.
  std::string Take() {
    static const std::string kMarker = "\x1b_sync\x1b\\";
    if (write(slave, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size())) return "<write failed>";
    std::unique_lock<std::mutex> guard(lock);
    arrived.wait_for(guard, std::chrono::seconds(20), [this] {
      return closed || received.find(kMarker) != std::string::npos;
    });
    const std::size_t at = received.find(kMarker);
    if (at == std::string::npos) return "<marker lost>";
    std::string taken = received.substr(0, at);
    received.erase(0, at + kMarker.size());
    return taken;
  }

  // Closes the emulator's side: the device is then hung up.
  void HangUp() {
    if (master < 0) return;
    stop = true;
    if (reader.joinable()) reader.join();
    close(master);
    master = -1;
  }
};

}  // namespace dwv
