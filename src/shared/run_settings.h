#pragma once
// The run's option state: written by the option parser, read by the listing
// builder and the comment command.

#include "runtime/short_string.h"

namespace dwv {

struct RunSettings {
  ShortString<79> dirPath;      // upper case; ends with a backslash once set
  ShortString<79> listFile;     // upper case
  bool ignoreDescriptions = false;  // set by /i or by a failing scratch directory; never cleared
  bool deleteComment = false;
  bool insertComment = false;
  ShortString<79> commentFile;  // upper case
};

RunSettings& Settings();

}  // namespace dwv
