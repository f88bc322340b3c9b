#pragma once
// Host file names as DOS names. A host name's DOS name is its CP437 form
// (HostToCp437); a name holding a character CP437 lacks has none: a DOS
// program can neither see nor reach it. DOS compares names after folding
// both with the country upper-case map (DosUpperName).
//
// Several host names may fold to one DOS name (foo.zip, FOO.ZIP, Foo.Zip).
// A DOS name then reaches one of them, the same one for the path services
// and the directory search: the UTF-8 spelling of the name itself, else the
// name's own bytes when they are not UTF-8 (both are exact spellings), else
// the first of the others in byte order.
//
// A name whose only dot ends it ("ABC.") has an empty extension, which DOS
// never spells: its DOS name is "ABC", a twin of a host name "ABC" when
// both are there.

#include <string>
#include <string_view>

namespace dwv {

// The DOS name of a host name; false when it has none.
bool DosNameOfHost(std::string_view hostName, std::string& dosName);

// `name` without the dot of an empty extension: "ABC." is "ABC"; a name
// with another dot, or only a dot, stays as it is.
std::string_view WithoutEmptyExtension(std::string_view name);

// Whether the DOS name of `hostName` folds to `folded` (a name already
// folded with DosUpperName; an empty extension of either is no part of
// it); false when it has no DOS name. Gives up at the
// first character that differs, without building the DOS name.
bool DosNameFoldsTo(std::string_view hostName, std::string_view folded);

// How close a host name whose DOS name folds like `wanted` comes to it:
// 0 for the UTF-8 spelling of `wanted`, 1 for its own bytes (when they are
// not UTF-8), 2 for any other spelling. Allocates nothing.
int SpellingRank(std::string_view wanted, std::string_view hostName);

}  // namespace dwv
