#include "runtime/text_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace dwv {
namespace {

std::string gDelivered;

std::uint16_t Deliver(TextStream& s) {
  gDelivered.append(s.buffer.data(), s.bufferPos);
  s.bufferPos = 0;
  return 0;
}

std::uint16_t OpenDevice(TextStream& s) {
  s.transferOp = Deliver;
  s.flushOp = Deliver;
  return 0;
}

// A write statement on a stream that is not open for output delivers
// nothing and leaves the runtime's code for the stream's state: 103 when it
// is not open, 105 when it is open for input. The first code stays.
TEST(TextStream, WriteOnAStreamNotOpenForOutput) {
  struct Case {
    const char* name;
    int opens;  // 0: never opened, 1: opened for reading, 2: opened and closed
    std::uint16_t code;
  };
  for (const Case c : {Case{"never opened", 0, 103}, Case{"open for input", 1, 105}, Case{"closed", 2, 103}}) {
    SCOPED_TRACE(c.name);
    gDelivered.clear();
    TextStream s;
    s.openOp = OpenDevice;
    if (c.opens == 1) StreamOpen(s, true);
    if (c.opens == 2) {
      StreamOpen(s, false);
      StreamClose(s);
    }
    StreamWrite(s, "text");
    StreamWriteLine(s, "line");
    EXPECT_EQ(s.pendingError, c.code);
    EXPECT_EQ(gDelivered, "");
  }
}

}  // namespace
}  // namespace dwv
