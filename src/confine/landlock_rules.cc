#include "confine/landlock_rules.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "handles/unique_fd.h"

// What a uapi header older than the running kernel may lack, with the values
// of the kernel's Landlock ABI documentation.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_add_rule
#define SYS_landlock_add_rule 445
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)  // ABI 2
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)  // ABI 3
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)  // ABI 5
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)  // ABI 4
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)  // ABI 4
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)  // ABI 6
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)  // ABI 6
#endif

namespace dwv::cmd {

namespace {

// The ruleset attributes as the newest ABI we use lays them out; an older
// kernel is handed only the leading fields it knows.
struct RulesetAttributes {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;  // ABI 4
  std::uint64_t scoped = 0;            // ABI 6
};

std::size_t AttributeSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttributes);
  if (abi >= 4) return offsetof(RulesetAttributes, scoped);
  return offsetof(RulesetAttributes, handledAccessNet);
}

// Every right of ABI 1 that changes the file system. Executing, reading
// files and reading folders are never handled, so they stay allowed.
constexpr std::uint64_t kWritesV1 = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
// Never allowed, not even in the command's own folders: no archive member
// needs to become a device node, a FIFO or a socket, nor a device an ioctl.
constexpr std::uint64_t kNeverAllowed = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                        LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SOCK;
// What a rule on a single file may allow.
constexpr std::uint64_t kFileRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

int CreateRuleset(const RulesetAttributes* attributes, std::size_t size, std::uint32_t flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attributes, size, flags));
}

bool AddBeneathRule(int ruleset, int fd, std::uint64_t access) {
  struct landlock_path_beneath_attr rule {};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

}  // namespace

LandlockSupport ProbeLandlock() {
  LandlockSupport support;
  const int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi > 0) {
    support.abi = abi;
  } else {
    support.error = abi < 0 ? errno : ENOSYS;
  }
  return support;
}

std::uint64_t HandledFileAccess(int abi) {
  if (abi < 1) return 0;
  std::uint64_t access = kWritesV1;
  if (abi >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) access |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) access |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return access;
}

std::uint64_t FolderAccess(int abi) { return HandledFileAccess(abi) & ~(kNeverAllowed | LANDLOCK_ACCESS_FS_IOCTL_DEV); }

std::uint64_t FileAccess(int abi) { return HandledFileAccess(abi) & kFileRights; }

std::uint64_t HandledNetAccess(int abi) {
  return abi >= 4 ? LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP : 0;
}

std::uint64_t Scopes(int abi) { return abi >= 6 ? LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL : 0; }

Confinement RestrictWrites(const LandlockSupport& kernel, const WriteRules& rules) {
  Confinement result;
  result.abi = kernel.abi;
  if (kernel.abi < 1) {
    result.abi = 0;
    result.error = kernel.error != 0 ? kernel.error : ENOSYS;
    return result;
  }
  // ABI 1 refuses every rename or link into another folder, whatever the
  // rules say; a command that needs one would fail, and nothing else of
  // ABI 1 is left to restrict.
  if (kernel.abi == 1 && rules.renamesAcrossFolders) {
    result.renameRefused = true;
    return result;
  }
  RulesetAttributes attributes;
  attributes.handledAccessFs = HandledFileAccess(kernel.abi);
  attributes.handledAccessNet = HandledNetAccess(kernel.abi);
  attributes.scoped = Scopes(kernel.abi);
  const UniqueFd ruleset(CreateRuleset(&attributes, AttributeSize(kernel.abi), 0));
  if (!ruleset) {
    result.error = errno;
    return result;
  }
  bool ok = true;
  for (const int folder : rules.folders) ok = ok && AddBeneathRule(ruleset.Get(), folder, FolderAccess(kernel.abi));
  for (const int file : rules.files) ok = ok && AddBeneathRule(ruleset.Get(), file, FileAccess(kernel.abi));
  ok = ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) == 0;
  if (!ok) {
    result.error = errno;
    return result;
  }
  result.writes = true;
  result.truncation = kernel.abi >= 3;
  result.tcp = kernel.abi >= 4;
  result.scoped = kernel.abi >= 6;
  return result;
}

std::string ConfinementNote(const Confinement& confinement) {
  if (confinement.error != 0) {
    if (confinement.abi == 0 && confinement.error == ENOSYS)
      return "dwvcmd: not confined, the kernel has no Landlock; ";
    if (confinement.abi == 0 && confinement.error == EOPNOTSUPP)
      return "dwvcmd: not confined, Landlock is turned off in the kernel; ";
    std::string note = "dwvcmd: not confined, Landlock ";
    if (confinement.abi > 0) note.append("ABI ").append(std::to_string(confinement.abi)).append(" ");
    return note.append("refused (").append(std::strerror(confinement.error)).append("); ");
  }
  std::string missing;
  const auto add = [&missing](const char* what) { missing.append(missing.empty() ? "" : ", ").append(what); };
  if (confinement.renameRefused) add("write rules (ABI 1 refuses this command's renames)");
  if (!confinement.truncation) add("truncation rule");
  if (!confinement.tcp) add("TCP rules");
  if (missing.empty()) return {};
  return "dwvcmd: Landlock ABI " + std::to_string(confinement.abi) + ", not in force: " + missing + "; ";
}

}  // namespace dwv::cmd
