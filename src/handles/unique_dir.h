#pragma once
// A folder listing (opendir, fdopendir) that closes itself with the
// descriptor it holds, as UniqueFd does for a plain descriptor: every path
// out of a readdir loop closes it without saying so.

#include <dirent.h>

#include <memory>

namespace dwv {

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace dwv
