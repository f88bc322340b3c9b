/*
 * Maps a command word to the entry that holds its name, its usage text and the function that runs
 * it. The table is constant, so a returned pointer stays good for the whole run; an unknown word
 * gives nullptr.
 */
#include "interpreter/applet_table.h"

#include <algorithm>
#include <iterator>

#include "codepage/ascii_case.h"
#include "archivers/archivers.h"

namespace dwv::cmd {

namespace {

// Sorted by name.
const Applet kApplets[] = {
    {"7z", "7z e -y ARCHIVE NAMES...", SevenZipMain},
    {"arj", "arj e -y ARCHIVE NAMES...\narj f -zFILE ARCHIVE\narj f -zNUL ARCHIVE", ArjMain},
    {"lha", "lha e /m1 /c0 /n2 /s0 ARCHIVE NAMES...", LhaMain},
    {"pak", "pak e /WA ARCHIVE NAMES...", PakMain},
    {"pkunpak", "pkunpak -r ARCHIVE NAMES...", PkunpakMain},
    {"pkunzip", "pkunzip -o ARCHIVE NAMES...", PkunzipMain},
    {"pkzip", "pkzip -z ARCHIVE <COMMENT-FILE", PkzipMain},
    {"tar", "tar -xzf ARCHIVE NAMES...\ntar -xf ARCHIVE NAMES...", TarMain},
    {"unrar", "unrar e -o+ ARCHIVE NAMES...", UnrarMain},
    {"zoo", "zoo xSO ARCHIVE NAMES...", ZooMain},
};

// Only the typed word is lowered, so table names must be lower case: "PKZIP" finds "pkzip". Sizes
// are compared first, which keeps std::equal inside `word`.
bool SameName(std::string_view name, std::string_view word) {
  return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(),
                                                  [](char a, char b) { return a == AsciiLower(b); });
}

}  // namespace

const Applet* FindApplet(std::string_view commandWord) {
  for (const Applet& applet : kApplets) {
    if (SameName(applet.name, commandWord)) return &applet;
  }
  return nullptr;
}

}  // namespace dwv::cmd
