#pragma once
// The process environment as DOS keeps it: entries "NAME=value" in their
// stored order, in CP437 (each entry converted as host_codepage.h says); a
// null entry ends the block.

namespace dwv {

// The block as the environment stands now; valid until the next call.
const char* const* EnvironmentBlock();

// A whole-number setting from the host environment variable `name`:
// `fallback` when it is unset, empty, not a whole number or outside
// [`least`, `most`].
long long WholeNumberSetting(const char* name, long long fallback, long long least, long long most);

// A setting in whole seconds from the host environment variable `name`, in
// milliseconds: `fallback` seconds when it is unset, empty, not a whole
// number, below `least` or above 31 days.
long long SecondsSettingMs(const char* name, long long fallback, long long least);

}  // namespace dwv
