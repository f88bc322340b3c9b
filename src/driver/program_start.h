#pragma once
// The program's entry: console preparation, banner, options, one listing
// run, and the single orderly way out, EndRun.

namespace dwv {

inline constexpr const char* kBannerLine = "DIRWEAVE v.1.2 - Directory File Maker for PCBoard(tm).";
inline constexpr const char* kNoticeLine = "Lists a file area with the descriptions packed into its archives.";

// The whole program: start-ups, banner, options, listing, EndRun.
[[noreturn]] void RunProgram(int argc, char** argv);

void InitRunState();
void ShowBanner();
// Restores the normal cursor shape and ends with exit code 0.
[[noreturn]] void EndRun();

}  // namespace dwv
