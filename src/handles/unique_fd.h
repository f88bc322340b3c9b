#pragma once
// A host descriptor that closes itself: owned by one object at a time,
// moved and never copied, closed when its owner goes. Every error path of
// code that opens something then closes it without saying so.

#include <unistd.h>

#include <utility>

namespace dwv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes what it holds and tells whether the close succeeded (a file
  // written through it is whole only then); false when it held nothing.
  bool Close() {
    const int old = std::exchange(fd_, -1);
    return old >= 0 && ::close(old) == 0;
  }
  // Closes what it holds (if anything) and takes `fd`.
  void Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace dwv
