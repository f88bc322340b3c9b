#pragma once
// The folder for the host tools' temporary files (TMPDIR) of one command,
// made only when a host tool is about to run: a built-in that reads the
// archive itself, as nearly every one does, needs none, and making and
// removing a folder for every archive costs more than the read.

namespace dwv::cmd {

// What makes the folder and points TMPDIR at it; null: nothing to make.
using ToolScratchMaker = void (*)();
void SetToolScratchMaker(ToolScratchMaker maker);

// Makes the folder, once, if a maker is set.
void MakeToolScratch();

}  // namespace dwv::cmd
