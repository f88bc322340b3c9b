#include "runlog/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "codepage/host_codepage.h"
#include "handles/guarded_open.h"
#include "handles/unique_fd.h"

namespace dwv {

namespace {

struct RunLog {
  bool tried = false;
  bool refused = false;
  UniqueFd fd;
  std::chrono::steady_clock::time_point start;
};

RunLog gLog;

int LogHandle() {
  if (!gLog.tried) {
    gLog.tried = true;
    const char* path = std::getenv("DWV_RUN_LOG");
    if (path != nullptr && *path != '\0') {
      GuardedFile log = OpenGuarded(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0644);
      gLog.refused = log.fault == GuardFault::kPlantedLink || log.fault == GuardFault::kSharedHardLink;
      gLog.fd = std::move(log.fd);
    }
    gLog.start = std::chrono::steady_clock::now();
  }
  return gLog.fd.Get();
}

void Append(std::string_view bytes) {
  const int fd = LogHandle();
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      gLog.fd.Reset();
      return;
    }
  }
}

}  // namespace

bool RunLogEnabled() { return LogHandle() >= 0; }

bool RunLogRefused() {
  LogHandle();
  return gLog.refused;
}

int RunLogHandle() { return LogHandle(); }

void RunLogAppend(std::string_view text) {
  if (LogHandle() >= 0) Append(Cp437ToHost(text));
}

void RunLogAppendHost(std::string_view text) {
  if (LogHandle() >= 0) Append(text);
}

void RunLogFinish(std::string_view text, std::string_view after) {
  if (LogHandle() < 0) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - gLog.start).count();
  char tail[48];
  std::snprintf(tail, sizeof tail, " in %.1f s", seconds);
  Append(Cp437ToHost(text) + tail + Cp437ToHost(after) + "\n");
}

}  // namespace dwv
