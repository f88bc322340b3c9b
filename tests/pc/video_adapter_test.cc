/*
 * Exercises scrolling and teletype output: it powers the adapter on, acts through the Video calls
 * and reads the cells back from the adapter's shared screen.
 */
#include "pc/video_adapter.h"

#include <gtest/gtest.h>

namespace dwv {
namespace {

TEST(VideoAdapter, ScrollMovesOnlyTheRectangleAndBlanksInTheAttribute) {
  VideoPowerOn();
  ScreenImage& s = Adapter().screen;
  for (int r = 0; r < kVideoRows; ++r)
    for (int c = 0; c < kVideoColumns; ++c) s.At(r, c) = Cell{static_cast<std::uint8_t>('A' + r), 0x07};
  VideoScrollUp(1, 0x1F, CellRect{{16, 0}, {24, 79}});
  EXPECT_EQ(s.At(15, 0).code, 'A' + 15);
  EXPECT_EQ(s.At(16, 5).code, 'A' + 17);
  EXPECT_EQ(s.At(23, 79).code, 'A' + 24);
  EXPECT_EQ(s.At(24, 0), (Cell{' ', 0x1F}));
  // A count of 0 blanks the whole rectangle; columns 9 and 13 lie just outside it and keep their
  // 'A'.
  VideoScrollUp(0, 0x07, CellRect{{0, 10}, {1, 12}});
  EXPECT_EQ(s.At(0, 10), (Cell{' ', 0x07}));
  EXPECT_EQ(s.At(1, 12), (Cell{' ', 0x07}));
  EXPECT_EQ(s.At(0, 9).code, 'A');
  EXPECT_EQ(s.At(0, 13).code, 'A');
}

TEST(VideoAdapter, TeletypeWrapsAndScrollsTheWholeScreen) {
  VideoPowerOn();
  VideoSetCursor({24, 79});
  // Row 24, column 79 is the last cell, so the wrap scrolls and 'X' ends up in row 23.
  VideoTeletype('X');
  EXPECT_EQ(Adapter().screen.At(23, 79).code, 'X');
  EXPECT_EQ(VideoGetCursor(), (CellPos{24, 0}));
  VideoTeletype('\b');
  EXPECT_EQ(VideoGetCursor(), (CellPos{24, 0}));
  VideoTeletype('\a');
  EXPECT_EQ(Adapter().beepCount, 1u);
}

}  // namespace
}  // namespace dwv
