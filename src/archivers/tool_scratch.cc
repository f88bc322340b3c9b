/*
 * Holds one maker callback, cleared before it is called so that each setting runs it at most once.
 */
#include "archivers/tool_scratch.h"

namespace dwv::cmd {

namespace {
ToolScratchMaker gMaker = nullptr;
}  // namespace

void SetToolScratchMaker(ToolScratchMaker maker) { gMaker = maker; }

void MakeToolScratch() {
  const ToolScratchMaker maker = gMaker;
  gMaker = nullptr;
  if (maker != nullptr) maker();
}

}  // namespace dwv::cmd
