/*
 * Answers two questions without changing anything: FileExists judges a name by its DOS attributes,
 * and GetEnvValue searches the environment block for the first entry that begins with the
 * normalised name and "=".
 */
#include "exec/file_exists.h"

#include <cstring>

#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/environment.h"

namespace dwv {

bool FileExists(Str255 name) {
  if (name.Empty()) return false;
  std::uint16_t attributes = 0;
  if (DosGetAttributes(name.View(), attributes) != 0) return false;
  return (attributes & (kAttrVolume | kAttrDirectory)) == 0;
}

Str255 GetEnvValue(Str255 name) {
  std::size_t length = name.Size();
  while (length > 0 && name[length - 1] == '=') --length;
  // Leaves the last of the key's 32 characters for the "=" added below.
  if (length > 31) length = 31;
  ShortString<32> key;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    key.Push(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  key.Push('=');
  for (const char* const* entry = EnvironmentBlock(); *entry != nullptr && **entry != '\0'; ++entry) {
    // The "=" is part of the comparison, so PATH does not match an entry such as PATHEXT=.
    if (std::strncmp(*entry, key.chars.data(), key.Size()) == 0) {
      const char* value = *entry + key.Size();
      return Str255(std::string_view(value, ::strnlen(value, 255)));
    }
  }
  return {};
}

}  // namespace dwv
