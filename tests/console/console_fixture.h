#pragma once
// A console started on the in-memory adapter, with helpers to read the
// screen back.

#include <gtest/gtest.h>

#include <string>

#include "console/console_device.h"
#include "console/console_services.h"
#include "runtime/text_stream.h"
#include "pc/video_adapter.h"

namespace dwv {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoPowerOn();
    ConsoleStartup();
  }

  static std::string Row(int row1) {  // 1-based row, trailing blanks kept
    std::string text;
    for (int c = 0; c < kVideoColumns; ++c) text += static_cast<char>(Adapter().screen.At(row1 - 1, c).code);
    return text;
  }
  static std::string RowTrimmed(int row1) {
    std::string text = Row(row1);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  static CellPos Cursor() { return Adapter().screen.cursor; }  // 0-based
  static void Fill(char c) {
    for (auto& cell : Adapter().screen.cells) cell = Cell{static_cast<std::uint8_t>(c), 0x07};
  }
  static void Write(std::string_view text) { StreamWrite(StdOutput(), text); }
  static void WriteLine(std::string_view text) { StreamWriteLine(StdOutput(), text); }
};

}  // namespace dwv
