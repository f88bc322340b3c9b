// The man page's ENVIRONMENT section names every setting the sources read
// from the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/harness.h"

namespace dwv::e2e {
namespace {

namespace fs = std::filesystem;

// The variable names the sources look up: getenv("X"), GetEnvValue("X"),
// the whole-number settings (SecondsSettingMs("X"), WholeNumberSetting("X")),
// and a name built from a prefix ("DWV_DRIVE_" + a letter) as the prefix.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// Every name made of upper-case letters and '_' that stands in `text` in
// double quotes right after `opening` (such as `getenv("`).
void NamesAfter(const std::string& text, const std::string& opening, std::set<std::string>& names) {
  for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
    std::size_t end = at + opening.size();
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end > at + opening.size() && end < text.size() && text[end] == '"')
      names.insert(text.substr(at + opening.size(), end - at - opening.size()));
  }
}

std::set<std::string> VariablesReadBySources() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(SourcePath("src"))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadFile(entry.path().string());
    NamesAfter(text, "getenv(\"", names);
    NamesAfter(text, "GetEnvValue(\"", names);
    NamesAfter(text, "SecondsSettingMs(\"", names);
    NamesAfter(text, "WholeNumberSetting(\"", names);
    // A family of names built from a prefix, such as "DWV_DRIVE_" + a letter.
    std::set<std::string> quoted;
    NamesAfter(text, "\"DWV_", quoted);
    for (const std::string& rest : quoted)
      if (!rest.empty() && rest.back() == '_') names.insert("DWV_" + rest);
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
