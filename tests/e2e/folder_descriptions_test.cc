// Whole-program runs over uploads as they come: descriptions packed in a
// folder of the archive, LF CR line ends, and a description larger than
// the size cap, in ZIP and ARJ archives made by the real zip and arj.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kMore = std::string(31, ' ') + "| ";

struct Upload {
  std::string archive;   // its name in the file area
  std::string tool;      // "zip" or "arj"
  std::vector<std::pair<std::string, std::string>> members;  // in archive order
  std::vector<std::string> lines;  // the description as listed
};

bool Make(const std::string& dir, const Upload& upload, const std::string& area) {
  const std::string src = dir + "/src-" + upload.archive;
  fs::create_directories(src);
  std::vector<std::string> args;
  if (upload.tool == "zip") args = {"-q", "-X", area + "/" + upload.archive};
  if (upload.tool == "arj") args = {"a", "-i", "-y", area + "/" + upload.archive};
  for (const auto& [name, data] : upload.members) {
    fs::create_directories(fs::path(src + "/" + name).parent_path());
    WriteFile(src + "/" + name, data);
    args.push_back(name);
  }
  RunOptions options;
  options.args = args;
  options.cwd = src;
  const RunResult made = RunProgram(upload.tool, options);
  EXPECT_EQ(made.exitCode, 0) << upload.tool << ": " << made.out << made.err;
  if (made.exitCode != 0) return false;
  SetFileDate(area + "/" + upload.archive, 1994, 3, 7);
  return true;
}

std::string Entry(const std::string& area, const Upload& upload) {
  const std::string size = std::to_string(fs::file_size(area + "/" + upload.archive));
  std::string out = upload.archive;
  out.resize(12, ' ');
  out += std::string(9 - size.size(), ' ') + size + "  03-07-94  " + upload.lines[0] + "\r\n";
  for (std::size_t i = 1; i < upload.lines.size(); ++i) out += kMore + upload.lines[i] + "\r\n";
  return out;
}

TEST(FolderDescriptions, UploadsGiveTheirDescriptionsWhereverTheyKeepThem) {
  for (const char* tool : {"zip", "arj"}) ASSERT_EQ(MissingProgram(tool), "");
  // A description past the 1 MiB cap, of numbered lines: the listing ends
  // with the last line that ends within the cap.
  std::string big;
  std::vector<std::string> bigLines;
  for (int i = 0; big.size() < (1u << 20) + 5000; ++i) {
    const std::string line = "Line " + std::to_string(i) + " of a description too long";
    if (big.size() + line.size() + 2 <= (1u << 20)) bigLines.push_back(line);
    big += line + "\r\n";
  }
  const std::vector<Upload> uploads = {
      {"ARJFOLD.ARJ", "arj", {{"README.TXT", "read me\r\n"}, {"DOCS/FILE_ID.DIZ", "ARJ in a folder\r\nline 2\r\n"}},
       {"ARJ in a folder", "line 2"}},
      {"ARJTWO.ARJ", "arj", {{"ZED/FILE_ID.DIZ", "the first folder\r\n"}, {"ALPHA/FILE_ID.DIZ", "the second\r\n"}},
       {"the first folder"}},
      {"BIG.ZIP", "zip", {{"FILE_ID.DIZ", big}}, bigLines},
      {"LFCR.ZIP", "zip", {{"FILE_ID.DIZ", "one\n\rtwo\n\r\nthree\n\r"}}, {"one", "two", "three"}},
      {"ZIPBOTH.ZIP", "zip", {{"SUB/FILE_ID.DIZ", "not this one\r\n"}, {"FILE_ID.DIZ", "the root one\r\n"}},
       {"the root one"}},
      {"ZIPDEEP.ZIP", "zip",
       {{"A/B/FILE_ID.DIZ", "too deep\r\n"}, {"C/FILE_ID.DIZ", "the shallowest\r\n"}, {"D/FILE_ID.DIZ", "later\r\n"}},
       {"the shallowest"}},
      {"ZIPFOLD.ZIP", "zip", {{"UPLOAD/DESC.SDI", "ZIP in a folder\r\n"}}, {"ZIP in a folder"}},
  };
  TempDir tmp;
  const std::string area = tmp.path + "/area";
  fs::create_directory(area);
  std::string expected;
  for (const Upload& upload : uploads) ASSERT_TRUE(Make(tmp.path, upload, area));
  for (const Upload& upload : uploads) expected += Entry(area, upload);
  RunOptions options;
  options.args = {"/d" + area, "/fFILES.LST"};
  options.cwd = tmp.path;
  const RunResult run = RunProgram(BinaryPath("dirweave"), options);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string listed = ReadFile(tmp.path + "/FILES.LST");
  // Compared a line at a time: the big entry alone has over 30000 lines.
  const auto mismatch = std::mismatch(listed.begin(), listed.end(), expected.begin(), expected.end());
  const std::size_t at = static_cast<std::size_t>(mismatch.first - listed.begin());
  const std::size_t from = listed.rfind('\n', at) == std::string::npos ? 0 : listed.rfind('\n', at) + 1;
  EXPECT_EQ(listed.size(), expected.size());
  EXPECT_EQ(listed.substr(from, 200), expected.substr(std::min(from, expected.size()), 200));
  EXPECT_FALSE(fs::exists(tmp.path + "/DWVTEMP"));
}

}  // namespace
}  // namespace dwv::e2e
