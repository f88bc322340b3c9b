#include "archivers/applet_table.h"

#include <algorithm>

#include "archivers/archivers.h"
#include "codepage/ascii_case.h"

namespace dwv::cmd {

namespace {

// The extraction stand-ins: their option words, then the archive and the
// names of the members to extract.
constexpr AppletForm kSevenZipForms[] = {{"e -y", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kArjForms[] = {
    {"e -y", "ARCHIVE NAMES...", 1, kAnyCount},
    {"f -z{FILE}", "ARCHIVE", 1, 1},
    {"f -zNUL", "ARCHIVE", 1, 1},  // the empty device: the form above takes it
};
constexpr AppletForm kLhaForms[] = {{"e /m1 /c0 /n2 /s0", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kPakForms[] = {{"e /WA", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kPkunpakForms[] = {{"-r", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kPkunzipForms[] = {{"-o", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kPkzipForms[] = {{"-z", "ARCHIVE <COMMENT-FILE", 1, 1, true}};
constexpr AppletForm kTarForms[] = {
    {"-xzf", "ARCHIVE NAMES...", 1, kAnyCount},
    {"-xf", "ARCHIVE NAMES...", 1, kAnyCount},
};
constexpr AppletForm kUnrarForms[] = {{"e -o+", "ARCHIVE NAMES...", 1, kAnyCount}};
constexpr AppletForm kZooForms[] = {{"xSO", "ARCHIVE NAMES...", 1, kAnyCount}};

// Sorted by name.
const Applet kApplets[] = {
    {"7z", kSevenZipForms, SevenZipMain},
    {"arj", kArjForms, ArjMain},
    {"lha", kLhaForms, LhaMain},
    {"pak", kPakForms, PakMain},
    {"pkunpak", kPkunpakForms, PkunpakMain},
    {"pkunzip", kPkunzipForms, PkunzipMain},
    {"pkzip", kPkzipForms, PkzipMain},
    {"tar", kTarForms, TarMain},
    {"unrar", kUnrarForms, UnrarMain},
    {"zoo", kZooForms, ZooMain},
};

// What a routine outside the table finds: no form, so every line is refused.
const Applet kNoApplet = {"", {}, nullptr};

bool SameName(std::string_view name, std::string_view word) {
  return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(),
                                                  [](char a, char b) { return a == AsciiLower(b); });
}

}  // namespace

std::span<const Applet> BuiltInApplets() { return kApplets; }

const Applet* FindApplet(std::string_view commandWord) {
  for (const Applet& applet : kApplets) {
    if (SameName(applet.name, commandWord)) return &applet;
  }
  return nullptr;
}

const Applet& AppletOf(int (*run)(const Args& args)) {
  for (const Applet& applet : kApplets) {
    if (applet.run == run) return applet;
  }
  return kNoApplet;
}

}  // namespace dwv::cmd
