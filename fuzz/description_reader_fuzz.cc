// Fuzzes the description import: whatever bytes a FILE_ID.DIZ holds, the
// entry is completed with well-formed lines (each ended by CR LF, no line end
// or end-of-file mark inside, continuation lines indented to column 34, at
// most 50 characters of description), and the file is deleted afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console_services.h"
#include "fuzz_folder.h"
#include "driver/description_import.h"
#include "driver/listing_builder.h"
#include "pc/video_adapter.h"
#include "runtime/runtime.h"
#include "runtime/text_file.h"

namespace {

std::string gFolder;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFolder = EnterFuzzFolder();
  static char name[] = "dirweave";
  static char* argv[] = {name, nullptr};
  dwv::RuntimeStart(1, argv);
  dwv::VideoPowerOn();
  dwv::ConsoleStartup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream diz("FILE_ID.DIZ", std::ios::binary | std::ios::trunc);
    diz.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Check(dwv::TextCreate(dwv::ListFile(), "OUT.LST") == 0);
  dwv::ImportDescription();
  Check(dwv::TextClose(dwv::ListFile()) == 0);
  struct stat st {};
  Check(::stat("FILE_ID.DIZ", &st) != 0);

  std::ifstream in("OUT.LST", std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string more = std::string(31, ' ') + "| ";
  std::size_t start = 0;
  bool first = true;
  Check(!out.empty());
  while (start < out.size()) {
    const std::size_t end = out.find("\r\n", start);
    Check(end != std::string::npos);
    std::string line = out.substr(start, end - start);
    if (!first) {
      Check(line.compare(0, more.size(), more) == 0);
      line.erase(0, more.size());
    }
    Check(line.size() <= 50);
    Check(line.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos);
    if (!line.empty()) Check(static_cast<unsigned char>(line.front()) > 32 && static_cast<unsigned char>(line.back()) > 32);
    first = false;
    start = end + 2;
  }
  return 0;
}
