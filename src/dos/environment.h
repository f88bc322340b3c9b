#pragma once
// The process environment as DOS keeps it: entries "NAME=value" in their
// stored order; a null entry ends the block.

namespace dwv {

const char* const* EnvironmentBlock();

}  // namespace dwv
