#pragma once
// The upper-case mapping of the country information DOS offers for code
// page 437, and the name folding that the file system does with it. Small
// letters whose capital exists in the code page become that capital (ü Ü,
// ä Ä, å Å, ç Ç, æ Æ, ö Ö, ñ Ñ); every other accented small letter becomes
// its plain capital (é E, not É). Codes above 165 stay as they are.

#include <string>
#include <string_view>

namespace dwv {

// The country's case-map routine: upper-cases one code from 128 to 255;
// codes below 128 come back unchanged.
char DosCountryUpperCase(char c);

// "a" to "z" and, through the country map, codes 128-255: how DOS
// upper-cases a name before it compares it.
char DosUpperChar(char c);
std::string DosUpperName(std::string_view name);

}  // namespace dwv
