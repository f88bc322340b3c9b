#pragma once
// Shared steps of the extraction tests: a temporary folder with a WORK
// folder made current (the archive sits beside it and is named "..\X"),
// real archivers run without a shell, and the listing of what a stand-in
// left behind.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archivers/applet.h"
#include "dos/dos_test_folder.h"
#include "e2e/harness.h"
#include "extract_fixtures.h"

namespace dwv::extracttest {

// The names in a folder (hidden ones too, so a left-over scratch folder
// shows), sorted, each with its content ("<dir>" or "<link>" for others).
inline std::map<std::string, std::string> FolderContents(const std::string& dir) {
  std::map<std::string, std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      found[name] = dostest::ReadBytes(path);
    } else {
      found[name] = S_ISDIR(st.st_mode) ? "<dir>" : "<link>";
    }
  }
  ::closedir(d);
  return found;
}

// A temporary folder holding SRC (loose files for the archivers) and WORK,
// the current directory while the test runs.
struct ExtractPlace {
  e2e::TempDir root;
  dostest::CwdGuard cwd;
  std::string src = root.path + "/SRC";
  std::string work = root.path + "/WORK";
  ExtractPlace() {
    ::mkdir(src.c_str(), 0755);
    ::mkdir(work.c_str(), 0755);
    if (::chdir(work.c_str()) != 0) ADD_FAILURE() << "cannot enter " << work;
  }
  std::string ArchivePath(const std::string& name) const { return root.path + "/" + name; }
  // Writes the members as loose files in SRC (names with "/" get folders).
  void Loose(const std::vector<Member>& members) const {
    for (const Member& m : members) {
      for (std::size_t slash = m.name.find('/'); slash != std::string::npos; slash = m.name.find('/', slash + 1)) {
        ::mkdir((src + "/" + m.name.substr(0, slash)).c_str(), 0755);
      }
      dostest::WriteBytes(src + "/" + m.name, m.data);
    }
  }
  std::map<std::string, std::string> Left() const { return FolderContents(work); }
};

// Runs a host archiver in `cwd`; false (with a test failure) when it is
// missing or fails.
inline bool RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  if (const std::string missing = e2e::MissingProgram(program); !missing.empty()) {
    ADD_FAILURE() << missing;
    return false;
  }
  e2e::RunOptions options;
  options.args = args;
  options.cwd = cwd;
  const e2e::RunResult result = e2e::RunProgram(program, options);
  if (result.exitCode != 0) {
    ADD_FAILURE() << program << " failed (" << result.exitCode << "): " << result.out << result.err;
    return false;
  }
  return true;
}

// Runs `run` with standard output sent to a file and returns what it printed.
inline std::string Printed(const ExtractPlace& place, int (*run)(const cmd::Args&), const cmd::Args& args,
                           int& status) {
  const std::string path = place.root.path + "/OUT.TXT";
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (saved < 0 || out < 0 || ::dup2(out, 1) < 0) {
    ADD_FAILURE() << "cannot redirect standard output";
    return {};
  }
  ::close(out);
  status = run(args);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  return dostest::ReadBytes(path);
}

inline std::vector<std::string> NamesOf(const std::vector<Member>& members) {
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.name);
  return names;
}

// How an archive of `members` is made at `path` from the folder of a place.
using Maker = std::function<bool(const ExtractPlace&, const std::vector<Member>&, const std::string&)>;

// A stand-in, the extension of its archives and how one is made.
struct Format {
  const char* label;
  const char* extension;
  int (*run)(const cmd::Args&);
  std::vector<std::string> options;
  Maker make;
};

inline void PrintTo(const Format& format, std::ostream* out) { *out << format.label; }

// An archive made by a real archiver: `program` with `before`, the archive
// and the members' names.
inline Maker ByTool(const std::string& program, std::vector<std::string> before) {
  return [program, before](const ExtractPlace& place, const std::vector<Member>& members, const std::string& path) {
    place.Loose(members);
    std::vector<std::string> args = before;
    args.push_back(path);
    for (const std::string& name : NamesOf(members)) args.push_back(name);
    return RunTool(program, args, place.src);
  };
}

}  // namespace dwv::extracttest
