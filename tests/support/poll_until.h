#pragma once
// Waiting for a condition a bounded time: `done` is asked every `stepMs`
// for at most `timeoutMs`, and once more at the end; whether it came true.

#include <chrono>
#include <thread>

namespace dwv::testsupport {

template <typename Done>
bool PollUntil(Done done, int timeoutMs, int stepMs = 20) {
  for (int waited = 0; waited < timeoutMs; waited += stepMs) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return done();
}

}  // namespace dwv::testsupport
