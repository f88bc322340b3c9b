// The man page's ENVIRONMENT section names every setting the sources read
// from the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

// The variable names the sources look up: getenv("X"), GetEnvValue("X"),
// and a name built from a prefix ("DWV_DRIVE_" + a letter) as the prefix.
std::set<std::string> VariablesReadBySources() {
  std::set<std::string> names;
  const std::regex lookup(R"((?:getenv|GetEnvValue)\("([A-Z_]+)\")");
  const std::regex prefix(R"re("(DWV_[A-Z]+_)")re");
  for (const auto& entry : fs::recursive_directory_iterator(SourcePath("src"))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadFile(entry.path().string());
    for (const std::regex& re : {lookup, prefix})
      for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
  }
  return names;
}

TEST(ManPage, TheEnvironmentSectionNamesEverySettingTheSourcesRead) {
  const std::string man = ReadFile(SourcePath("man/dirweave.1"));
  const std::size_t start = man.find("\n.SH ENVIRONMENT\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = man.find("\n.SH ", start + 1);
  const std::string section = man.substr(start, end - start);
  const std::set<std::string> names = VariablesReadBySources();
  EXPECT_GE(names.size(), 5u);  // COMSPEC, DWV_COMMAND_TIMEOUT, DWV_DRIVE_, DWV_RUN_LOG, DWV_SCREEN_DUMP, PATH
  for (const std::string& name : names) {
    // A setting is the tag of its own paragraph: ".B NAME", or ".BI NAME X"
    // for a family of names.
    const bool tagged = section.find("\n.TP\n.B " + name + "\n") != std::string::npos ||
                        section.find("\n.TP\n.BI " + name + " ") != std::string::npos;
    EXPECT_TRUE(tagged) << name << " is not in the man page's ENVIRONMENT section";
  }
}

}  // namespace
}  // namespace dwv::e2e
