#include "dos/folded_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dos/country_case.h"
#include "dos/host_name.h"
#include "handles/unique_dir.h"

namespace dwv {

namespace {

constexpr std::uint32_t kWatched = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

// One host name: the hash of its folded DOS name and where its bytes are.
struct Entry {
  std::uint64_t hash = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct Folder {
  dev_t dev = 0;
  ino_t ino = 0;
  int watch = -1;
  std::string names;  // every host name, one after the other
  std::size_t deadBytes = 0;  // of names that were removed
  std::vector<Entry> entries;
};

std::vector<Folder> gFolders;
int gNotes = -1;
bool gBuild = false;

std::uint64_t Hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

bool FoldedHash(std::string_view hostName, std::uint64_t& hash) {
  std::string dosName;
  if (!DosNameOfHost(hostName, dosName)) return false;
  hash = Hash(DosUpperName(dosName));
  return true;
}

std::string_view NameOf(const Folder& folder, const Entry& entry) {
  return std::string_view(folder.names).substr(entry.offset, entry.size);
}

// Where an entry of `hash` and `name` stands (or would stand) in the order.
std::vector<Entry>::iterator Position(Folder& folder, std::uint64_t hash, std::string_view name) {
  return std::lower_bound(folder.entries.begin(), folder.entries.end(), hash,
                          [&](const Entry& e, std::uint64_t h) {
                            return e.hash < h || (e.hash == h && NameOf(folder, e) < name);
                          });
}

void Add(Folder& folder, std::string_view name) {
  std::uint64_t hash = 0;
  if (name == "." || name == ".." || !FoldedHash(name, hash)) return;
  const auto at = Position(folder, hash, name);
  if (at != folder.entries.end() && at->hash == hash && NameOf(folder, *at) == name) return;
  const Entry entry{hash, static_cast<std::uint32_t>(folder.names.size()), static_cast<std::uint32_t>(name.size())};
  folder.names.append(name);
  folder.entries.insert(at, entry);
}

void Remove(Folder& folder, std::string_view name) {
  std::uint64_t hash = 0;
  if (!FoldedHash(name, hash)) return;
  const auto at = Position(folder, hash, name);
  if (at == folder.entries.end() || at->hash != hash || NameOf(folder, *at) != name) return;
  folder.deadBytes += at->size;
  folder.entries.erase(at);
  // The bytes of removed names stay until half the arena is theirs.
  if (folder.names.size() > 4096 && folder.deadBytes > folder.names.size() / 2) {
    std::string packed;
    for (Entry& e : folder.entries) {
      const std::string_view n = NameOf(folder, e);
      e.offset = static_cast<std::uint32_t>(packed.size());
      packed.append(n);
    }
    folder.names.swap(packed);
    folder.deadBytes = 0;
  }
}

void DropFolder(std::size_t index) {
  if (gFolders[index].watch >= 0) ::inotify_rm_watch(gNotes, gFolders[index].watch);
  gFolders.erase(gFolders.begin() + static_cast<std::ptrdiff_t>(index));
}

Folder* Build(const std::string& path, const struct stat& st) {
  // Watched before it is read, so nothing that changes during the read is
  // missed (applying a note twice changes nothing).
  const int watch = ::inotify_add_watch(gNotes, path.c_str(), kWatched);
  if (watch < 0) return nullptr;
  const UniqueDir d(::opendir(path.c_str()));
  if (d == nullptr) {
    ::inotify_rm_watch(gNotes, watch);
    return nullptr;
  }
  Folder folder;
  folder.dev = st.st_dev;
  folder.ino = st.st_ino;
  folder.watch = watch;
  // Counted first, so that the index is allocated once at about its size:
  // grown by doubling (and then shrunk), a large folder's index would be
  // copied while the old copy is alive, the server's peak by half as much
  // again. Names without a DOS name leave a little unused at the end.
  std::size_t count = 0;
  std::size_t bytes = 0;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    ++count;
    bytes += name.size();
  }
  ::rewinddir(d.get());
  folder.entries.reserve(count);
  folder.names.reserve(bytes);
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name(entry->d_name);
    std::uint64_t hash = 0;
    if (name == "." || name == ".." || !FoldedHash(name, hash)) continue;
    folder.entries.push_back(
        Entry{hash, static_cast<std::uint32_t>(folder.names.size()), static_cast<std::uint32_t>(name.size())});
    folder.names.append(name);
  }
  std::sort(folder.entries.begin(), folder.entries.end(), [&](const Entry& a, const Entry& b) {
    return a.hash < b.hash || (a.hash == b.hash && NameOf(folder, a) < NameOf(folder, b));
  });
  gFolders.push_back(std::move(folder));
  return &gFolders.back();
}

}  // namespace

bool FoldedIndexStart() {
  if (gNotes < 0) gNotes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  gBuild = gNotes >= 0;
  return gBuild;
}

void FoldedIndexFreeze() { gBuild = false; }

void FoldedIndexCatchUp() {
  if (gNotes < 0) return;
  alignas(struct inotify_event) char buffer[16384];
  while (true) {
    const ssize_t got = ::read(gNotes, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* note = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + note->len);
      if ((note->mask & IN_Q_OVERFLOW) != 0) {
        while (!gFolders.empty()) DropFolder(gFolders.size() - 1);
        continue;
      }
      std::size_t index = 0;
      while (index < gFolders.size() && gFolders[index].watch != note->wd) ++index;
      if (index == gFolders.size()) continue;
      if ((note->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        DropFolder(index);
        continue;
      }
      if (note->len == 0) continue;
      const std::string_view name(note->name);
      if ((note->mask & (IN_CREATE | IN_MOVED_TO)) != 0) Add(gFolders[index], name);
      if ((note->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) Remove(gFolders[index], name);
    }
  }
}

bool FoldedIndexFind(const std::string& dir, std::string_view folded, std::string& best) {
  if (gNotes < 0) return false;
  const std::string path = dir.empty() ? std::string(".") : dir;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Folder* folder = nullptr;
  for (Folder& f : gFolders) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) folder = &f;
  }
  if (folder == nullptr) {
    if (!gBuild) return false;
    folder = Build(path, st);
    if (folder == nullptr) return false;
  }
  best.clear();
  const std::uint64_t hash = Hash(WithoutEmptyExtension(folded));
  for (auto at = Position(*folder, hash, std::string_view()); at != folder->entries.end() && at->hash == hash;
       ++at) {
    const std::string_view name = NameOf(*folder, *at);
    if (DosNameFoldsTo(name, folded)) {
      best.assign(name);
      break;
    }
  }
  if (gBuild) return true;
  // A copy made at a fork may be behind the folder: a name it lacks, or one
  // that has gone since, is looked for in the folder itself.
  if (best.empty()) return false;
  struct stat there {};
  return ::lstat((path + "/" + best).c_str(), &there) == 0;
}

}  // namespace dwv
