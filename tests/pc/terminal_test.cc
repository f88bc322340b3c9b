#include "pc/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include "pc/pty_pair.h"

namespace dwv {
namespace {

// Each test opens the terminal on a fresh pseudo-terminal and closes it.
class TerminalOnPty : public ::testing::Test {
 protected:
  PtyPair pty{80, 25};
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    TerminalClose();
    ASSERT_TRUE(TerminalOpenDevice(pty.slaveName.c_str()));
  }
  void TearDown() override { TerminalClose(); }
  termios Mode() {
    termios mode{};
    tcgetattr(pty.slave, &mode);
    return mode;
  }
};

TEST_F(TerminalOnPty, RunModeTurnsOffEchoAndLinesButKeepsSignalsAndRestoreUndoesIt) {
  termios before = Mode();
  before.c_lflag |= ECHO | ICANON;
  before.c_cc[VMIN] = 4;
  before.c_cc[VTIME] = 3;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  TerminalEnterRunMode();
  TerminalEnterRunMode();  // a second entry must not save run mode as the one to restore
  const termios run = Mode();
  EXPECT_EQ(run.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(run.c_lflag & ISIG, 0u);
  EXPECT_EQ(run.c_cc[VMIN], 1);
  EXPECT_EQ(run.c_cc[VTIME], 0);
  for (int i = 0; i < 2; ++i) {
    TerminalRestore();
    const termios after = Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], 4);
    EXPECT_EQ(after.c_cc[VTIME], 3);
  }
}

TEST_F(TerminalOnPty, SizeIsTheWindowSize) {
  int columns = 0, rows = 0;
  ASSERT_TRUE(TerminalSize(columns, rows));
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(rows, 25);
  pty.Resize(132, 43);
  ASSERT_TRUE(TerminalSize(columns, rows));
  EXPECT_EQ(columns, 132);
  EXPECT_EQ(rows, 43);
  pty.Resize(0, 0);  // a size nobody set is no size
  EXPECT_FALSE(TerminalSize(columns, rows));
}

TEST_F(TerminalOnPty, WriteDeliversEveryByteAndFailsQuietlyAfterAHangUp) {
  TerminalEnterRunMode();
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  EXPECT_TRUE(TerminalWrite(big));
  EXPECT_EQ(pty.Take(), big);
  pty.HangUp();
  EXPECT_FALSE(TerminalWrite("after the hang-up"));
  TerminalRestore();  // the ending still works on a dead terminal
}

TEST_F(TerminalOnPty, FlushInputDiscardsTypedKeys) {
  TerminalEnterRunMode();
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  // Input crosses the pseudo-terminal asynchronously: wait until it is there.
  int pending = 0;
  for (int i = 0; i < 400 && pending < 3; ++i) {
    ioctl(pty.slave, FIONREAD, &pending);
    if (pending < 3) usleep(5000);
  }
  ASSERT_EQ(pending, 3);
  TerminalFlushInput();
  ioctl(pty.slave, FIONREAD, &pending);
  EXPECT_EQ(pending, 0);
}

// Ctrl-C must not throw away output still on its way to the terminal: the
// display counts it as shown and paints only differences from then on. The
// emulator side reads nothing until the key has been handled, so the output
// is still queued when it arrives.
TEST(Terminal, CtrlCInRunModeKeepsTheQueuedOutput) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  TerminalClose();
  ASSERT_TRUE(TerminalOpenDevice(name));
  TerminalEnterRunMode();
  // More than the emulator side holds before it reads, written without
  // blocking through the test's own handle.
  ASSERT_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(512, 'o');
  std::size_t queued = 0;
  for (ssize_t n; (n = write(slave, chunk.data(), chunk.size())) > 0;) queued += static_cast<std::size_t>(n);
  ASSERT_GT(queued, 4096u) << "the output fits the emulator side: nothing to lose";
  ASSERT_EQ(write(master, "\x03x", 2), 2);
  int pending = 0;  // the x behind the Ctrl-C has arrived: the key was handled
  for (int i = 0; i < 400 && pending < 1; ++i) {
    ioctl(slave, FIONREAD, &pending);
    if (pending < 1) usleep(5000);
  }
  ASSERT_EQ(pending, 1);
  std::size_t arrived = 0;
  char buffer[4096];
  for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 1000) > 0;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    arrived += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(arrived, queued);
  TerminalClose();
  close(slave);
  close(master);
}

TEST(Terminal, WithoutATerminalEverythingIsANoOp) {
  TerminalClose();
  EXPECT_FALSE(TerminalOpenDevice("/dev/null"));  // a file that is no terminal
  EXPECT_FALSE(TerminalPresent());
  int columns = -1, rows = -1;
  EXPECT_FALSE(TerminalSize(columns, rows));
  EXPECT_EQ(columns, -1);
  EXPECT_FALSE(TerminalWrite("x"));
  TerminalEnterRunMode();
  TerminalFlushInput();
  TerminalRestore();
  EXPECT_FALSE(TerminalPresent());
}

}  // namespace
}  // namespace dwv
