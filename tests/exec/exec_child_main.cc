// A small program for the execution tests, run as COMSPEC or directly. Its
// one argument is the command tail; a leading "/C " (the interpreter form) is
// skipped and the first word picks what it does:
//   (no tail)    reads standard input to its end, as an interactive
//                interpreter does until end of file
//   print        output of every kind on standard output and error
//   exit N       ends with exit code N
//   sleep S      sleeps S seconds
//   family S     starts a grandchild that ignores SIGTERM, then both sleep
//                S seconds
//   stubborn S   ignores SIGTERM and sleeps S seconds
//   twolines     prints "first", waits for the file DWV_EXEC_CHILD_GO, then
//                prints "second"
//   flood N      prints the lines "line 1" to "line N"; with N = 0 for ever
//   tofile NAME  writes "in the file" to NAME and "on the screen" to stdout
//   pkunzip ...  with DWV_EXEC_CHILD_STALL set, an archiver that hangs:
//                writes DESC.SDI ("Left by the archiver") into the current
//                directory, logs "stalled" and sleeps 600 seconds
//   anything else: nothing more
// Before that it appends what it found to the file DWV_EXEC_CHILD_LOG, one
// "key=value" line each: self (argv[0]), argc, tail, pid, pgid, sid, tty (standard output
// is a terminal), ctty (it has a controlling terminal), cols, rows, the
// dispositions of SIGINT, SIGHUP, SIGPIPE and SIGCHLD, mask (the number of
// blocked signals), echo (the variable DWV_EXEC_CHILD_ECHO), stdin (bytes read, interactive form only), grandchild.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string gLog;

void Log(const std::string& key, const std::string& value) {
  if (gLog.empty()) return;
  std::string line = key;
  line.append("=").append(value).append("\n");
  const int fd = ::open(gLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string Disposition(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  if (sa.sa_handler == SIG_DFL) return "default";
  if (sa.sa_handler == SIG_IGN) return "ignored";
  return "handler";
}

void Out(int fd, const char* text) { [[maybe_unused]] const ssize_t n = ::write(fd, text, std::strlen(text)); }

void SleepSeconds(long seconds) {
  struct timespec left {
    seconds, 0
  };
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("DWV_EXEC_CHILD_LOG")) gLog = log;
  std::string tail = argc > 1 ? argv[1] : "";
  Log("self", argv[0]);
  if (const char* echo = std::getenv("DWV_EXEC_CHILD_ECHO")) Log("echo", echo);
  Log("argc", std::to_string(argc));
  Log("tail", tail);
  Log("pid", std::to_string(::getpid()));
  Log("pgid", std::to_string(::getpgrp()));
  Log("sid", std::to_string(::getsid(0)));
  Log("tty", ::isatty(1) ? "yes" : "no");
  const int ctty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  Log("ctty", ctty >= 0 ? "yes" : "no");
  struct winsize size {};
  if (::ioctl(1, TIOCGWINSZ, &size) == 0) {
    Log("cols", std::to_string(size.ws_col));
    Log("rows", std::to_string(size.ws_row));
  }
  Log("sigint", Disposition(SIGINT));
  Log("sighup", Disposition(SIGHUP));
  Log("sigpipe", Disposition(SIGPIPE));
  Log("sigchld", Disposition(SIGCHLD));
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  for (int sig = 1; sig < 32; ++sig) blocked += sigismember(&mask, sig) == 1 ? 1 : 0;
  Log("mask", std::to_string(blocked));

  if (argc < 2) {
    char buffer[256];
    long total = 0;
    ssize_t got = 0;
    while ((got = ::read(0, buffer, sizeof buffer)) > 0) total += got;
    Log("stdin", std::to_string(total));
    return 0;
  }
  if (tail.rfind("/C ", 0) == 0) tail.erase(0, 3);
  const std::size_t blank = tail.find(' ');
  const std::string word = tail.substr(0, blank);
  const std::string rest = blank == std::string::npos ? "" : tail.substr(blank + 1);

  if (word == "print") {
    Out(1, "line one\n");
    Out(1, "bare\nfeeds\n");
    Out(1, "xxxxx\rCR\n");
    Out(1, "a\tb\tc\n");
    Out(1, "abc\b\bZ\n");
    Out(1, "cost $5\n");
    std::string longLine(100, 'L');
    longLine.append("\n");
    Out(1, longLine.c_str());
    Out(2, "on stderr\n");
    Out(1, "last");
    return 3;
  }
  if (word == "exit") return std::atoi(rest.c_str());
  if (word == "sleep") {
    SleepSeconds(std::atol(rest.c_str()));
    return 0;
  }
  if (word == "family") {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::signal(SIGTERM, SIG_IGN);
      SleepSeconds(std::atol(rest.c_str()));
      _exit(0);
    }
    Log("grandchild", std::to_string(grandchild));
    SleepSeconds(std::atol(rest.c_str()));
    return 0;
  }
  if (word == "stubborn") {
    ::signal(SIGTERM, SIG_IGN);
    Log("stubborn", "yes");
    SleepSeconds(std::atol(rest.c_str()));
    return 0;
  }
  if (word == "twolines") {
    Out(1, "first\n");
    const char* go = std::getenv("DWV_EXEC_CHILD_GO");
    while (go != nullptr && ::access(go, F_OK) != 0) {
      struct timespec pause {
        0, 10000000
      };
      nanosleep(&pause, nullptr);
    }
    Out(1, "second\n");
    return 0;
  }
  if (word == "flood") {
    const long lines = std::atol(rest.c_str());
    for (long i = 1; lines == 0 || i <= lines; ++i) Out(1, ("line " + std::to_string(i) + "\n").c_str());
    return 0;
  }
  if (word == "pkunzip" && std::getenv("DWV_EXEC_CHILD_STALL") != nullptr) {
    const int fd = ::open("DESC.SDI", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      Out(fd, "Left by the archiver\r\n");
      ::close(fd);
    }
    Log("stalled", std::to_string(::getpid()));
    SleepSeconds(600);
    return 0;
  }
  if (word == "tofile") {
    const int fd = ::open(rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      Out(fd, "in the file");
      ::close(fd);
    }
    Out(1, "on the screen\n");
    return 0;
  }
  return 0;
}
