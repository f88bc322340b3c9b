// Fuzzes the option parser with any parameters (the input split at zero
// bytes). Parameters that end the run (the help screen, an invalid option)
// are left out, since the run ends the process; for the rest the settings
// hold what a run relies on: upper-case values, a directory path ending in
// a backslash unless the cut at 79 characters took its place, and a comment file only with the
// insert flag.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_services.h"
#include "fuzz_folder.h"
#include "driver/options.h"
#include "shared/run_settings.h"
#include "pc/video_adapter.h"
#include "runtime/runtime.h"
#include "text/string_helpers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool EndsTheRun(const std::string& p) {
  if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) return true;
  const char letter = dwv::UpperChar(p[1]);
  return letter != 'D' && letter != 'F' && letter != 'I' && letter != 'C';
}

template <std::size_t N>
bool IsUpper(const dwv::ShortString<N>& text) {
  return dwv::UpperText(text) == dwv::Str255(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> params = {"dirweave"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      params.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  params.push_back(current);
  if (params.size() < 3) return 0;  // fewer than two parameters: the help screen
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (EndsTheRun(params[i].substr(0, 255))) return 0;
  }
  std::vector<char*> argv;
  for (std::string& p : params) argv.push_back(p.data());
  argv.push_back(nullptr);
  dwv::RuntimeStart(static_cast<int>(params.size()), argv.data());
  dwv::VideoPowerOn();
  dwv::ConsoleStartup();
  dwv::Settings() = dwv::RunSettings{};
  dwv::ParseOptions();
  const dwv::RunSettings& s = dwv::Settings();
  // A path cut at 79 characters has no room left for its backslash.
  Check(s.dirPath.Empty() || s.dirPath[s.dirPath.Size() - 1] == '\\' || s.dirPath.Size() == 79);
  Check(IsUpper(s.dirPath) && IsUpper(s.listFile) && IsUpper(s.commentFile));
  Check(s.commentFile.Empty() || s.insertComment);
  return 0;
}
