// The command lines dirweave builds for dwvcmd's built-ins, held to the
// built-ins' own forms. The program side writes its lines itself (it does
// not link dwvcmd): each line, parsed by dwvcmd's parser, must name a
// built-in whose form check accepts its words, and the same line with one
// option word wrong or left out must be refused, by the check and by the
// routine itself.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/comment_command.h"
#include "archive/extraction_command.h"
#include "archivers/applet_table.h"
#include "archivers/extract_fixtures.h"
#include "dos/dos_test_folder.h"
#include "interpreter/command_line.h"
#include "support/sfx_bytes.h"

namespace dwv::cmd {
namespace {

// Every line the program side builds: the extraction of each archive type
// (a path with a blank too, which the line quotes) and of each kind of
// self-extractor, and the comment forms of ARJ and ZIP archives. Run from
// a folder below the one that holds the self-extractors.
std::vector<std::string> BuiltLines() {
  std::vector<std::string> lines;
  for (const std::string& extension : ExtractionExtensions()) {
    for (const std::string path : {"C:\\FILES\\DEMO.", "C:\\MY FILES\\DEMO."}) {
      lines.push_back(ExtractionCommandLine(Str255(path + extension)).Str());
    }
  }
  for (const char* program : {"ZIP.EXE", "ARJ.EXE", "LHA.EXE"}) {
    lines.push_back(ExtractionCommandLine(Str255(program)).Str());
  }
  for (const char* archive : {"C:\\FILES\\DEMO.ARJ", "C:\\FILES\\DEMO.ZIP", "C:\\MY FILES\\DEMO.ZIP"}) {
    for (const char* file : {"NOTES.TXT", "MY NOTE.TXT"}) {
      lines.push_back(CommentCommandLine(Str255(archive), Str255(file), true, false).Str());
    }
    lines.push_back(CommentCommandLine(Str255(archive), Str255(""), false, true).Str());
  }
  return lines;
}

class ProgramCommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((folder.path + "/WORK").c_str(), 0755), 0);
    dostest::WriteBytes(folder.path + "/ZIP.EXE", testsupport::MzStub(900) + testsupport::ZipEndRecord());
    dostest::WriteBytes(folder.path + "/ARJ.EXE", testsupport::MzStub(900) + testsupport::ArjMainHeader());
    dostest::WriteBytes(folder.path + "/LHA.EXE",
                        testsupport::MzStub(900) + extracttest::Level0Lzh({{"FILE_ID.DIZ", "x"}}));
    ASSERT_EQ(::chdir((folder.path + "/WORK").c_str()), 0);
    lines = BuiltLines();
  }

  // The line as dwvcmd parses it: its built-in and the words after the
  // command word.
  static void Parse(const std::string& line, const Applet*& applet, Args& args) {
    CommandLine parsed;
    ASSERT_EQ(ParseCommandLine(line, parsed), ParseStatus::kOk) << line;
    ASSERT_FALSE(parsed.words.empty()) << line;
    applet = FindApplet(parsed.words.front());
    ASSERT_NE(applet, nullptr) << line;
    args.assign(parsed.words.begin() + 1, parsed.words.end());
  }

  dostest::TempDir folder;
  dostest::CwdGuard cwd;
  std::vector<std::string> lines;
};

TEST_F(ProgramCommandLines, EachIsAcceptedByItsBuiltIn) {
  std::set<std::string> reached;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(line.empty());  // every case above is one the program runs
    const Applet* applet = nullptr;
    Args args;
    Parse(line, applet, args);
    if (applet == nullptr) continue;
    const FormMatch match = MatchForm(*applet, args);
    ASSERT_NE(match.form, nullptr);
    EXPECT_GT(match.operandsAt, 0u);  // the option words come first
    EXPECT_FALSE(args[match.operandsAt].empty());
    reached.insert(applet->name);
  }
  // And the program side runs every built-in there is.
  std::set<std::string> all;
  for (const Applet& applet : BuiltInApplets()) all.insert(applet.name);
  EXPECT_EQ(reached, all);
}

TEST_F(ProgramCommandLines, OneOptionWordWrongOrLeftOutIsRefused) {
  for (const std::string& line : lines) {
    const Applet* applet = nullptr;
    Args args;
    Parse(line, applet, args);
    if (applet == nullptr) continue;
    const FormMatch match = MatchForm(*applet, args);
    ASSERT_NE(match.form, nullptr) << line;
    for (std::size_t i = 0; i < match.operandsAt; ++i) {
      SCOPED_TRACE(line + ", option word " + std::to_string(i));
      for (const char* word : {"x", "-wrong"}) {
        Args wrong = args;
        wrong[i] = word;
        EXPECT_EQ(MatchForm(*applet, wrong).form, nullptr) << word;
        EXPECT_EQ(applet->run(wrong), kBadCommandLine) << word;
      }
      Args missing = args;
      missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(i));
      EXPECT_EQ(MatchForm(*applet, missing).form, nullptr);
      EXPECT_EQ(applet->run(missing), kBadCommandLine);
    }
  }
}

}  // namespace
}  // namespace dwv::cmd
