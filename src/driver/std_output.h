#pragma once
// Write statements on the program's standard output, which the console shows
// at once at the cursor in the current window.

#include <string_view>

#include "runtime/runtime.h"
#include "runtime/text_stream.h"
#include "runtime/short_string.h"

namespace dwv {

inline void WriteOut(std::string_view text) { StreamWrite(StdOutput(), text); }
inline void WriteOutLine(std::string_view text) { StreamWriteLine(StdOutput(), text); }
template <std::size_t N>
inline void WriteOut(const ShortString<N>& text) { WriteOut(text.View()); }
template <std::size_t N>
inline void WriteOutLine(const ShortString<N>& text) { WriteOutLine(text.View()); }

}  // namespace dwv
