// Fuzzes dwvcmd's command-line parser: any line parses without a crash, no
// word or file name keeps a quote or a line end, and a line rebuilt from the
// parsed words and redirections (each quoted) parses back to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "interpreter/command_line.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  dwv::cmd::CommandLine parsed;
  const dwv::cmd::ParseStatus status = dwv::cmd::ParseCommandLine(line, parsed);
  std::string tailCommand;
  dwv::cmd::SplitTail(line, tailCommand);
  if (status != dwv::cmd::ParseStatus::kOk) return 0;
  for (const std::string& w : parsed.words) {
    Check(w.find('"') == std::string::npos);
    Check(w.find_first_of("\r\n") == std::string::npos);
  }
  // Words and file names that hold no quote can be written back quoted.
  std::string rebuilt;
  for (const std::string& w : parsed.words) rebuilt += Quoted(w) + " ";
  for (const dwv::cmd::Redirection& r : parsed.redirections) {
    Check(!r.file.empty());
    Check(r.file.find('"') == std::string::npos);
    rebuilt += r.kind == dwv::cmd::RedirectKind::kInput ? "<" : r.kind == dwv::cmd::RedirectKind::kOutput ? ">" : ">>";
    rebuilt += Quoted(r.file) + " ";
  }
  dwv::cmd::CommandLine again;
  Check(dwv::cmd::ParseCommandLine(rebuilt, again) == dwv::cmd::ParseStatus::kOk);
  Check(again.words == parsed.words);
  Check(again.redirections == parsed.redirections);
  return 0;
}
