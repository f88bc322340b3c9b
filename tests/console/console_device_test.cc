/*
 * Writes text through the standard output stream and reads the in-memory adapter back to check
 * wrapping, scrolling, control characters and the break key. The fixture powers up the adapter and
 * console before each of its tests, so those start from a blank, full-screen window. Windows and
 * Row() count from 1, while Cursor() and screen.At() count from 0. The death tests do without the
 * fixture: they start the runtime in a child process and judge it by its exit code.
 */
#include <unistd.h>

#include <csignal>
#include <random>

#include "console_fixture.h"
#include "pc/display.h"
#include "dos/interrupts.h"
#include "runtime/runtime.h"

namespace dwv {
namespace {

TEST_F(ConsoleTest, WindowWideLineWithLineEndLeavesABlankRow) {
  SetWindow(1, 17, 80, 25);
  // The 80th character already moves the cursor to row 18, and the line end then moves it on to
  // 19, which leaves 18 blank.
  WriteLine(std::string(80, 'A'));
  Write("B");
  EXPECT_EQ(Row(17), std::string(80, 'A'));
  EXPECT_EQ(RowTrimmed(18), "");
  EXPECT_EQ(RowTrimmed(19), "B");
}

TEST_F(ConsoleTest, EightiethCharacterWrapsEvenWithNothingAfterIt) {
  SetWindow(1, 17, 80, 25);
  Write(std::string(80, 'A'));
  EXPECT_EQ(Cursor(), (CellPos{17, 0}));
}

TEST_F(ConsoleTest, WrapsAtTheRightEdgeOfANarrowWindow) {
  SetWindow(11, 5, 20, 8);
  Write("0123456789abc");
  // The window is ten cells wide, so ten digits fill row 5 and "abc" goes to row 6. The cursor
  // ends at 0-based column 10 + 3 = 13.
  EXPECT_EQ(Row(5).substr(10, 10), "0123456789");
  EXPECT_EQ(Row(6).substr(10, 4), "abc ");
  // Column 21, the first cell right of the window, must not receive the overflow.
  EXPECT_EQ(Adapter().screen.At(4, 20).code, ' ');
  EXPECT_EQ(Cursor(), (CellPos{5, 13}));
}

TEST_F(ConsoleTest, LineEndOnTheLastRowScrollsOnlyTheWindow) {
  Fill('x');
  SetWindow(1, 17, 80, 25);
  for (int i = 0; i < 9; ++i) WriteLine("line " + std::to_string(i));
  // Writing a line does not clear the rest of its row, so 74 cells of the fill remain after the
  // six characters.
  EXPECT_EQ(RowTrimmed(17), std::string("line 1") + std::string(74, 'x'));
  EXPECT_EQ(RowTrimmed(24), std::string("line 8") + std::string(74, 'x'));
  EXPECT_EQ(RowTrimmed(25), "");
  EXPECT_EQ(Adapter().screen.At(24, 0).attribute, Console().textAttribute);
  EXPECT_EQ(Row(16), std::string(80, 'x'));
  EXPECT_EQ(Row(1), std::string(80, 'x'));
  EXPECT_EQ(Cursor(), (CellPos{24, 0}));
}

TEST_F(ConsoleTest, ControlCharacters) {
  SetWindow(1, 17, 80, 25);
  Write("abc\rX");
  EXPECT_EQ(RowTrimmed(17), "Xbc");
  Write("\b\b\b");  // BS stops at the left edge and erases nothing
  EXPECT_EQ(Cursor(), (CellPos{16, 0}));
  EXPECT_EQ(RowTrimmed(17), "Xbc");
  const unsigned beeps = Adapter().beepCount;
  EmitChar('\a');  // BEL beeps; the display sounds it at the next paint
  EXPECT_EQ(Adapter().beepCount, beeps + 1);
  Write("\a");
  EXPECT_EQ(Cursor(), (CellPos{16, 0}));
  EXPECT_EQ(RowTrimmed(17), "Xbc");
  Write("\t\x01");  // no tab stops: TAB and other codes are glyphs in one cell
  // The literal is split because "\x01c" would be read as one hex escape. TAB and code 1 have
  // overwritten 'X' and 'b', and 'c' is still there.
  EXPECT_EQ(Row(17).substr(0, 3), "\t\x01" "c");
  EXPECT_EQ(Cursor(), (CellPos{16, 2}));
  Write("\nZ");  // LF keeps the column
  EXPECT_EQ(Row(18).substr(0, 3), "  Z");
}

TEST_F(ConsoleTest, StatementsWithoutLineEndContinueOnTheSameRow) {
  SetWindow(1, 17, 80, 25);
  Write("Processing FOO.ZIP...");
  Write("Inserting FILE_ID.DIZ...");
  WriteLine("Finished!");
  EXPECT_EQ(RowTrimmed(17), "Processing FOO.ZIP...Inserting FILE_ID.DIZ...Finished!");
  EXPECT_EQ(Cursor(), (CellPos{17, 0}));
}

TEST_F(ConsoleTest, LongerThanTheStreamBufferRendersInOrder) {
  std::string text;
  // 300 characters make three full rows of 80 and 60 more on row 4, which therefore starts at
  // index 240.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  Write(text);
  EXPECT_EQ(Row(1), text.substr(0, 80));
  EXPECT_EQ(Row(4).substr(0, 60), text.substr(240, 60));
}

// Both rendering paths follow one set of rules: random text with every kind
// of control character, in random windows, gives identical screens.
TEST_F(ConsoleTest, DirectAndCharacterPathsGiveTheSameScreen) {
  // A fixed seed, so the round named in a failure can be run again.
  std::mt19937 rng(4711);
  const char alphabet[] = "abcdefgh \r\n\b\a\t\x01\xDF";
  for (int round = 0; round < 200; ++round) {
    const auto x1 = static_cast<std::uint8_t>(1 + rng() % 80);
    // Picks the right edge from x1 to 80; with x1 = 80 the modulus is 1 and the window is one
    // column wide. The rows are chosen the same way up to 25.
    const auto x2 = static_cast<std::uint8_t>(x1 + rng() % (81 - x1));
    const auto y1 = static_cast<std::uint8_t>(1 + rng() % 25);
    const auto y2 = static_cast<std::uint8_t>(y1 + rng() % (26 - y1));
    std::string text;
    const int length = static_cast<int>(rng() % 400);
    // One is taken off so that the terminating NUL is never picked.
    for (int i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];

    // Relative to the window, as MoveCursor expects: from 1 to the window's width.
    const auto startColumn = static_cast<std::uint8_t>(1 + rng() % (x2 - x1 + 1));
    ScreenImage results[2];
    for (int path = 0; path < 2; ++path) {
      VideoPowerOn();
      ConsoleStartup();
      Fill('.');
      // Has to follow ConsoleStartup, which turns direct video on. Path 0 keeps it on, and path 1
      // takes the character route.
      Console().directVideo = path == 0;
      SetWindow(x1, y1, x2, y2);
      MoveCursor(startColumn, 1);
      Write(text);
      results[path] = Adapter().screen;
    }
    ASSERT_EQ(results[0], results[1]) << "round " << round;
  }
}

// The fixture does not reset this, so tests that use it set it to 0 first.
int gCtrlCRaised = 0;
void CountCtrlC() { ++gCtrlCRaised; }

TEST_F(ConsoleTest, PendingBreakShowsCaretCAfterTheLastTextAndRaisesCtrlC) {
  SetCtrlCHandler(CountCtrlC);
  gCtrlCRaised = 0;
  SetWindow(1, 17, 80, 25);
  Write("Processing A.ZIP...");
  EXPECT_EQ(gCtrlCRaised, 0);
  OnBreakKey();
  // The pending break is served by the next write, after that write's own text, which is why "^C"
  // follows "Finished!". Serving it clears the flag, so the later "x" raises nothing.
  Write("Finished!");
  EXPECT_EQ(gCtrlCRaised, 1);
  EXPECT_EQ(RowTrimmed(17), "Processing A.ZIP...Finished!^C");
  EXPECT_EQ(Cursor(), (CellPos{17, 0}));
  EXPECT_FALSE(Console().breakPending);
  Write("x");
  EXPECT_EQ(gCtrlCRaised, 1);
}

TEST_F(ConsoleTest, BreakCheckOffIgnoresTheKey) {
  SetCtrlCHandler(CountCtrlC);
  gCtrlCRaised = 0;
  Console().breakCheck = false;
  OnBreakKey();
  Write("x");
  EXPECT_EQ(gCtrlCRaised, 0);
}

// Runs in the death test's child. Exit code 0 is reached just when the write returns, so it tells
// a missed break from the expected 255.
void PressBreakAndWrite() {
  char name[] = "dirweave";
  char* argv[] = {name, nullptr};
  RuntimeStart(1, argv);
  VideoPowerOn();
  ConsoleStartup();
  OnBreakKey();
  StreamWrite(StdOutput(), "x");
  std::_Exit(0);
}

TEST(ConsoleBreakDeathTest, CtrlBreakEndsTheRunWithExitCode255) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(PressBreakAndWrite(), ::testing::ExitedWithCode(255), "");
}

// Started with the signal ignored (nohup, a background job of a shell
// without job control), the run is not ended by it: not as Ctrl-Break, not
// by SIGQUIT's default action.
void StartIgnoringThenReceive(int sig) {
  ::setsid();  // no controlling terminal: the display stays in memory
  // Must come before RuntimeStart, since the case is about a signal that is already ignored when
  // the run starts.
  std::signal(sig, SIG_IGN);
  char name[] = "dirweave";
  char* argv[] = {name, nullptr};
  RuntimeStart(1, argv);
  VideoPowerOn();
  ConsoleStartup();
  DisplayStart();
  // raise() returns after the signal has been dealt with, so the write below would act on a break
  // it had left pending. Code 7 shows that the run got past both.
  std::raise(sig);
  StreamWrite(StdOutput(), "x");
  std::_Exit(7);
}

TEST(ConsoleBreakDeathTest, SignalsIgnoredAtStartStayIgnored) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(StartIgnoringThenReceive(sig), ::testing::ExitedWithCode(7), "");
  }
}

TEST(RunTimeErrorText, ThreeDigitNumberAndTwoHexGroups) {
  // The address is split into 16-bit halves, each padded to four hex digits, so 0xF becomes
  // 0000:000F.
  EXPECT_EQ(RunTimeErrorText(101, 0x0001ABCDu).Str(), "Runtime error 101 at 0001:ABCD.");
  EXPECT_EQ(RunTimeErrorText(2, 0xFu).Str(), "Runtime error 002 at 0000:000F.");
  EXPECT_EQ(RunTimeErrorText(150, 0xDEADBEEFu).Str(), "Runtime error 150 at DEAD:BEEF.");
}

}  // namespace
}  // namespace dwv
