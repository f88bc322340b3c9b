#include "server/interpreter_beside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace dwv {

namespace {

bool IsProgram(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string Join(std::string_view folder, std::string_view rest) {
  std::string path;
  path.reserve(folder.size() + 1 + rest.size());
  path.append(folder).append(1, '/').append(rest);
  return path;
}

}  // namespace

std::string InterpreterBeside(std::string_view exePath) {
  const std::size_t slash = exePath.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                                  : slash == 0                    ? std::string_view("/")
                                                                  : exePath.substr(0, slash);
  for (std::string_view rest : {std::string_view("dwvcmd"), std::string_view("../libexec/dirweave/dwvcmd")}) {
    const std::string candidate = Join(folder == "/" ? std::string_view() : folder, rest);
    if (!IsProgram(candidate)) continue;
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (real == nullptr) return candidate;
    std::string canonical(real);
    std::free(real);
    return canonical;
  }
  return {};
}

}  // namespace dwv
