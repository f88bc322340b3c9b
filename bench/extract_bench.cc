// extract_bench [N]: how long the pkunzip stand-in takes for one small ZIP,
// in process, against a spawned `unzip -qq -o` doing the same. It writes N
// ZIPs (default 2000, each a FILE_ID.DIZ and a README) into a temporary
// folder with libarchive, extracts FILE_ID.DIZ and DESC.SDI from each in a
// scratch folder (standard output thrown away), and prints the median and
// the mean per archive of both. Everything lives in the temporary folder,
// removed at the end.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archivers/archivers.h"
#include "archivers/host_tool.h"

namespace {

// Builds one ZIP through libarchive. The number n only varies the FILE_ID.DIZ text: n = 7 gives a
// first line starting "PROG7 1.0". The result is true only when both members and the closing step
// succeeded.
bool WriteZip(const std::string& path, int n) {
  struct archive* a = archive_write_new();
  if (a == nullptr || archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    return false;
  }
  const std::string diz = "PROG" + std::to_string(n) + " 1.0 - a program of the bench area\r\nSecond line\r\n";
  const std::string readme(4000, 'r');
  // README.TXT goes in first, so FILE_ID.DIZ is the second member and not the first one a reader
  // meets.
  for (const auto& [name, data] : {std::pair<std::string, std::string>{"README.TXT", readme}, {"FILE_ID.DIZ", diz}}) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    const bool ok = archive_write_header(a, entry) == ARCHIVE_OK &&
                    archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(entry);
    if (!ok) return false;
  }
  // Closing writes the ZIP's central directory, so its result counts as much as those of the
  // members.
  const bool closed = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return closed;
}

// Takes the samples by value because it sorts them. The median is the element at size / 2, so with
// four samples it is ms[2], the upper of the middle two. An empty set prints nothing, which also
// avoids dividing by zero.
void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (const double m : ms) sum += m;
  std::fprintf(stderr, "%-28s %6zu archives  median %.3f ms  mean %.3f ms  total %.1f ms\n", what, ms.size(),
               ms[ms.size() / 2], sum / static_cast<double>(ms.size()), sum);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number gives 0 from atoi; then no archive is written, both reports stay silent
  // and the status is 0.
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string pattern = (std::filesystem::temp_directory_path() / "DWXBXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string root = pattern;
  const std::string work = root + "/WORK";
  ::mkdir(work.c_str(), 0755);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Index 12 gives "F0000012.ZIP", a name of eight plus three characters that fits the 16-byte
    // buffer.
    std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    if (!WriteZip(root + "/" + name, i)) {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
    names.push_back(name);
  }
  // Both extractors unpack into the current directory, so the archives are named one level up from
  // here on.
  if (::chdir(work.c_str()) != 0) return 1;
  // Flushed before descriptor 1 is redirected, so text already buffered still reaches the real
  // output.
  std::fflush(stdout);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int savedOut = ::dup(1);
  ::dup2(devNull, 1);

  using Clock = std::chrono::steady_clock;
  std::vector<double> inProcess;
  int missing = 0;
  for (const std::string& name : names) {
    const auto start = Clock::now();
    dwv::cmd::PkunzipMain({"-o", "..\\" + name, "FILE_ID.DIZ", "DESC.SDI"});
    inProcess.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Deleting outside the timed span keeps its cost out of the sample, leaves the next run a
    // folder without the file, and shows whether the extraction delivered it.
    if (::unlink("FILE_ID.DIZ") != 0) ++missing;
  }
  std::vector<double> spawned;
  if (dwv::cmd::HostToolPresent("unzip")) {
    // At most 500 archives are spawned for, so the two totals may cover different counts; compare
    // the median or mean.
    for (std::size_t i = 0; i < names.size() && i < 500; ++i) {
      std::string ignored;
      const auto start = Clock::now();
      dwv::cmd::RunHostTool({"unzip", "-qq", "-o", "-C", "../" + names[i], "FILE_ID.DIZ", "DESC.SDI"}, &ignored);
      spawned.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ::unlink("FILE_ID.DIZ");
    }
  }
  // Text still buffered must go to /dev/null before descriptor 1 points at the real output again.
  std::fflush(stdout);
  ::dup2(savedOut, 1);
  if (::chdir(root.c_str()) == 0) std::filesystem::remove_all(root);
  Report("pkunzip stand-in, in process", inProcess);
  Report("unzip, spawned", spawned);
  if (missing > 0) std::fprintf(stderr, "%d archives gave no FILE_ID.DIZ\n", missing);
  // Only the in-process runs decide the status; unzip's results are not checked.
  return missing == 0 ? 0 : 1;
}
