/*
 * Takes the program from start-up to exit. RunProgram starts the runtime, console and display,
 * then resets the run state before the banner, the options and the listing. The settings live in
 * one record, reached through Settings().
 */
#include "driver/program_start.h"

#include "console/console_services.h"
#include "driver/listing_builder.h"
#include "driver/options.h"
#include "shared/run_settings.h"
#include "driver/std_output.h"
#include "pc/display.h"
#include "runlog/run_log.h"
#include "runtime/runtime.h"
#include "text/string_helpers.h"

namespace dwv {

namespace {
RunSettings gSettings;
}

RunSettings& Settings() { return gSettings; }

void InitRunState() {
  Console().multitaskerCheck = true;
  ConsoleReset();
  HideCursor();
  // Earlier settings are lost here, so this has to come before ParseOptions.
  gSettings = RunSettings{};
}

void ShowBanner() {
  ClearWindow();
  WriteOutLine(kBannerLine);
  WriteOutLine(kNoticeLine);
  WriteOutLine("");
}

void EndRun() {
  ShowNormalCursor();
  Halt(0);
}

void RunProgram(int argc, char** argv) {
  RuntimeStart(argc, argv);
  // The program's run-log lines are written whole.
  RunLogKeepLines();
  ConsoleStartup();
  DisplayStart();
  SelectCaseMap();

  InitRunState();
  ShowBanner();
  ParseOptions();
  BuildListing();
  EndRun();
}

}  // namespace dwv
