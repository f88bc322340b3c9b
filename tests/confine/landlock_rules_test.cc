// The Landlock rules as the kernel applies them: a child process restricts
// itself with the rules of each ABI version this kernel knows (a newer
// kernel takes an older version's rules, so every fallback is tried for
// real) and then tries to write, rename, truncate, connect and signal,
// inside the folder it may write and outside it.

#include "confine/landlock_rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "dos/dos_test_folder.h"
#include "support/loopback_listener.h"

namespace dwv::cmd {
namespace {

// Each value indexes both Results and kAttemptNames, so the order here must match the order of the
// names; kAttempts stays last because it is the array size.
enum Attempt {
  kWriteOutside,
  kCreateOutside,
  kRemoveOutside,
  kTruncateOutside,
  kWriteInside,
  kFolderInside,
  kSymlinkInside,
  kRenameAcrossInside,
  kFifoInside,
  kWriteDevNull,
  kTcpConnect,
  kTcpBind,
  kSignalOutside,
  kAttempts
};

constexpr const char* kAttemptNames[kAttempts] = {
    "write a file outside",    "create a file outside", "remove a file outside", "truncate a file outside",
    "create a file inside",    "make a folder inside",  "make a symlink inside", "rename across folders inside",
    "make a FIFO inside",      "write /dev/null",       "connect over TCP",      "bind a TCP socket",
    "signal a process outside"};

using Results = std::array<int, kAttempts>;  // 0 or the errno of the attempt

// The folders of one try: `in` may be written, `out` may not.
struct Place {
  // Must come before `in` and `out`: members are initialised in declaration order and both paths
  // are built from it.
  dostest::TempDir root;
  std::string in = root / "in";
  std::string out = root / "out";
  Place() {
    ::mkdir(in.c_str(), 0755);
    ::mkdir((in + "/a").c_str(), 0755);
    ::mkdir((in + "/b").c_str(), 0755);
    ::mkdir(out.c_str(), 0755);
    dostest::WriteBytes(in + "/a/MOVED.TXT", "moved");
    for (const char* name : {"/KEEP.TXT", "/REMOVE.TXT", "/TRUNC.TXT"}) dostest::WriteBytes(out + name, "keep");
  }
};

// The argument is evaluated before the body runs, so errno is still the one left by the call
// inside it. On success errno is ignored, since it may hold an old value.
int Errno(bool ok) { return ok ? 0 : errno; }

int TryOpen(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Connecting needs a port where something listens, or ECONNREFUSED would stand where 0 is
// expected. Binding asks for port 0, letting the kernel pick a free one, so EADDRINUSE from a busy
// port cannot pass for a refusal by the rules.
int TryTcp(bool connectNotBind, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(connectNotBind ? port : 0));
  const auto* a = reinterpret_cast<const sockaddr*>(&address);
  // The errno is taken before the socket is closed, as close may change it.
  const int result = Errno(connectNotBind ? ::connect(s, a, sizeof address) == 0 : ::bind(s, a, sizeof address) == 0);
  ::close(s);
  return result;
}

// Runs in the restricted child: async-signal-safe calls only, no test macros.
Results TryEverything(const Place& place, int port) {
  Results r{};
  // Only opens the file and writes nothing, so KEEP.TXT keeps its bytes even where the open
  // succeeds.
  r[kWriteOutside] = TryOpen(place.out + "/KEEP.TXT", O_WRONLY);
  r[kCreateOutside] = TryOpen(place.out + "/NEW.TXT", O_WRONLY | O_CREAT | O_EXCL);
  r[kRemoveOutside] = Errno(::unlink((place.out + "/REMOVE.TXT").c_str()) == 0);
  r[kTruncateOutside] = Errno(::truncate((place.out + "/TRUNC.TXT").c_str(), 0) == 0);
  r[kWriteInside] = TryOpen(place.in + "/NEW.TXT", O_WRONLY | O_CREAT | O_TRUNC);
  r[kFolderInside] = Errno(::mkdir((place.in + "/sub").c_str(), 0700) == 0);
  r[kSymlinkInside] = Errno(::symlink("NEW.TXT", (place.in + "/link").c_str()) == 0);
  r[kRenameAcrossInside] =
      Errno(::rename((place.in + "/a/MOVED.TXT").c_str(), (place.in + "/b/MOVED.TXT").c_str()) == 0);
  r[kFifoInside] = Errno(::mkfifo((place.in + "/fifo").c_str(), 0600) == 0);
  r[kWriteDevNull] = TryOpen("/dev/null", O_WRONLY);
  r[kTcpConnect] = TryTcp(true, port);
  r[kTcpBind] = TryTcp(false, port);
  // Signal 0 sends nothing but goes through the permission check. The parent never restricted
  // itself, so it lies outside the child's Landlock domain.
  r[kSignalOutside] = Errno(::kill(::getppid(), 0) == 0);
  return r;
}

// What the rules of `abi` let through (0 for none: nothing is restricted).
int Expected(int abi, Attempt attempt) {
  if (abi == 0) return 0;
  switch (attempt) {
    case kWriteOutside:
    case kCreateOutside:
    case kRemoveOutside:
    // Refused although it is tried inside the writable folder: the rules are expected to grant
    // files, folders and symlinks there, but no FIFOs.
    case kFifoInside:
      return EACCES;
    case kTruncateOutside:
      // A right is enforced only from the ABI that introduced it: with ABI 2 a truncate outside
      // still succeeds and gives 0, with ABI 3 it gives EACCES.
      return abi >= 3 ? EACCES : 0;
    case kRenameAcrossInside:
      // ABI 1 has no right for moving a file to another folder and refuses it with EXDEV, even
      // between two writable folders; ABI 2 can grant it.
      return abi >= 2 ? 0 : EXDEV;
    case kTcpConnect:
    case kTcpBind:
      return abi >= 4 ? EACCES : 0;
    case kSignalOutside:
      return abi >= 6 ? EPERM : 0;
    default:
      return 0;
  }
}

using Listener = testsupport::LoopbackListener;

// Crosses the pipe as raw bytes, so each member must be plain data: a std::string would arrive as
// a pointer into the child's memory. `finished` starts false, so an outcome returned early counts
// as no answer.
struct ChildOutcome {
  bool finished = false;
  Confinement confinement;
  Results results{};
};

// Forks a child that restricts itself with `kernel`'s rules on `place.in`
// and /dev/null, then makes every attempt; its findings come back through a
// pipe. A child that does not answer within 20 s is killed (a failure).
ChildOutcome RunRestrictedChild(const Place& place, const LandlockSupport& kernel, int port) {
  ChildOutcome outcome;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    WriteRules rules;
    rules.folders.push_back(::open(place.in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    rules.files.push_back(::open("/dev/null", O_PATH | O_CLOEXEC));
    ChildOutcome mine;
    mine.confinement = RestrictWrites(kernel, rules);
    mine.results = TryEverything(place, port);
    mine.finished = true;
    // The pipe was opened before the restriction, and Landlock checks file rights at open, so the
    // answer still gets out.
    const ssize_t put = ::write(pipeFds[1], &mine, sizeof mine);
    ::_exit(put == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return outcome;
  }
  pollfd ready{pipeFds[0], POLLIN, 0};
  // The parent has closed its write end, so a child that dies silently ends the poll with a
  // hang-up and the read returns 0. A short read may have overwritten part of the outcome, so
  // `finished` is reset.
  if (::poll(&ready, 1, 20000) == 1 && ::read(pipeFds[0], &outcome, sizeof outcome) != sizeof outcome)
    outcome.finished = false;
  ::close(pipeFds[0]);
  ::kill(pid, SIGKILL);
  // The exit status is not looked at, because the kill may hit a child that has answered but not
  // yet exited. The wait is still needed to reap it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return outcome;
}

void ExpectAsTheAbiSays(const ChildOutcome& outcome, int abi) {
  ASSERT_TRUE(outcome.finished) << "the restricted child gave no answer";
  for (int a = 0; a < kAttempts; ++a) {
    EXPECT_EQ(outcome.results[a], Expected(abi, static_cast<Attempt>(a)))
        << kAttemptNames[a] << ": " << std::strerror(outcome.results[a]);
  }
}

TEST(LandlockRules, EachAbiVersionRefusesWhatItKnowsAndNothingElse) {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi < 1)
    GTEST_SKIP() << "Landlock is not available to this process (landlock_create_ruleset: "
                 << std::strerror(kernel.error) << "): no rule can be tried";
  const Listener listener;
  ASSERT_NE(listener.port, 0);
  // 7 is the newest version these rules know of; a newer kernel takes them.
  for (int abi = 1; abi <= std::min(kernel.abi, 7); ++abi) {
    SCOPED_TRACE("Landlock ABI " + std::to_string(abi));
    // A fresh Place each round, since the attempts change it: under ABI 1 the truncate outside
    // empties TRUNC.TXT, and from ABI 2 on MOVED.TXT leaves `a`.
    const Place place;
    // Passes the version under trial, not the probed one, so a kernel with ABI 5 gets five rounds,
    // 1 to 5.
    const ChildOutcome outcome = RunRestrictedChild(place, {abi, 0}, listener.port);
    EXPECT_EQ(outcome.confinement.error, 0) << std::strerror(outcome.confinement.error);
    EXPECT_TRUE(outcome.confinement.writes);
    EXPECT_EQ(outcome.confinement.truncation, abi >= 3);
    EXPECT_EQ(outcome.confinement.tcp, abi >= 4);
    ExpectAsTheAbiSays(outcome, abi);
    EXPECT_EQ(dostest::ReadBytes(place.out + "/KEEP.TXT"), "keep");
  }
}

TEST(LandlockRules, WithoutLandlockNothingIsRestrictedAndTheResultSaysWhy) {
  const Listener listener;
  ASSERT_NE(listener.port, 0);
  for (const int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    const Place place;
    // The support is made up here, not probed, so this runs on a kernel with or without Landlock.
    const ChildOutcome outcome = RunRestrictedChild(place, {0, error}, listener.port);
    EXPECT_FALSE(outcome.confinement.writes);
    EXPECT_EQ(outcome.confinement.error, error);
    ExpectAsTheAbiSays(outcome, 0);
  }
}

TEST(LandlockRules, AnAbiOneKernelLeavesACommandThatRenamesAcrossFoldersUnrestricted) {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi < 1)
    GTEST_SKIP() << "Landlock is not available to this process (landlock_create_ruleset: "
                 << std::strerror(kernel.error) << "): no rule can be tried";
  const Place place;
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    WriteRules rules;
    rules.folders.push_back(::open(place.in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Tells RestrictWrites that the command needs such renames. ABI 1 cannot grant them, so the
    // test expects no rules to be applied and renameRefused to be set.
    rules.renamesAcrossFolders = true;
    const Confinement confinement = RestrictWrites({1, 0}, rules);
    const int results[2] = {confinement.renameRefused ? 1 : 0, TryOpen(place.out + "/KEEP.TXT", O_WRONLY)};
    ::_exit(::write(pipeFds[1], results, sizeof results) == sizeof results ? 0 : 1);
  }
  ::close(pipeFds[1]);
  // -1 is a value the child never sends, so a missing answer fails both checks below.
  int results[2] = {-1, -1};
  pollfd ready{pipeFds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20000), 1);
  EXPECT_EQ(::read(pipeFds[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(results[0], 1) << "the refused rename is reported";
  EXPECT_EQ(results[1], 0) << "and nothing was restricted: the rename still works";
}

TEST(LandlockRules, TheNoteNamesWhatIsNotInForce) {
  Confinement full;
  full.abi = 6;
  full.writes = full.truncation = full.tcp = full.scoped = true;
  Confinement noNet = full;
  noNet.abi = 3;
  // Dropping scoping as well adds nothing to the expected note, which names the TCP rules alone.
  noNet.tcp = noNet.scoped = false;
  Confinement noTruncation = noNet;
  noTruncation.abi = 2;
  noTruncation.truncation = false;
  Confinement renames;
  renames.abi = 1;
  renames.renameRefused = true;
  Confinement absent;
  absent.error = ENOSYS;
  Confinement off;
  off.error = EOPNOTSUPP;
  Confinement refused;
  refused.abi = 4;
  // With abi and error both set, the note says that this ABI was refused; `absent` and `off` set
  // only the error, and their notes give no version.
  refused.error = EPERM;
  const struct {
    Confinement confinement;
    std::string note;
  } cases[] = {
      {full, ""},
      {noNet, "dwvcmd: Landlock ABI 3, not in force: TCP rules; "},
      {noTruncation, "dwvcmd: Landlock ABI 2, not in force: truncation rule, TCP rules; "},
      {renames,
       "dwvcmd: Landlock ABI 1, not in force: write rules (ABI 1 refuses this command's renames), truncation rule, "
       "TCP rules; "},
      {absent, "dwvcmd: not confined, the kernel has no Landlock; "},
      {off, "dwvcmd: not confined, Landlock is turned off in the kernel; "},
      {refused, "dwvcmd: not confined, Landlock ABI 4 refused (Operation not permitted); "},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfinementNote(c.confinement), c.note);
}

}  // namespace
}  // namespace dwv::cmd
