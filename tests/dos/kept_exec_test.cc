// Commands started ahead of their turn through a command server slot share
// that slot's pseudo-terminal, one after another: each gets it back in the
// mode and size of a new one whatever the one before did to it, its output
// ends where it ends (a marker behind it, never shown), and output past the
// kept bound comes out whole at its turn. The commands are real programs run
// by the build's dwvcmd; each case runs in a child of the test process, which
// ends its own servers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dos/dos_exec.h"
#include "dos/dos_output.h"
#include "dos/dos_test_folder.h"
#include "dos/kept_exec.h"
#include "server/command_server.h"
#include "support/child_steps.h"

namespace dwv {
namespace {

constexpr int kChildLimitMs = 30000;

std::string BundledInterpreter() { return std::string(DWV_BINARY_DIR) + "/dwvcmd"; }

std::string gSeen;

bool Capture(std::uint16_t, const char* data, std::uint16_t count, std::uint16_t& ax) {
  gSeen.append(data, count);
  ax = count;
  return true;
}

// What `tail` writes when it is started ahead on slot 1 and has its turn.
std::string AheadOutput(const std::string& tail) {
  gSeen.clear();
  DosKeptChild kept;
  if (DosStartKept(BundledInterpreter(), tail, -1, DosConsoleSize{80, 12}, 1, kept) != 0) return "<no start>";
  if (!DosKeptStarted(kept)) return "<not started>";
  DosFinishKept(kept);
  return gSeen;
}

std::string InChild(const std::string& folder, std::string (*steps)()) {
  return testsupport::StepsInChild(
      [&]() -> std::string {
        if (::chdir(folder.c_str()) != 0) return "enter the test folder";
        DosOutputVector vector = DosOwnOutputServices();
        vector.writeHandle = Capture;
        DosSetOutputVector(vector);
        const std::string failed = steps();
        EndCommandServer();
        return failed;
      },
      kChildLimitMs);
}

TEST(KeptExec, EachCommandOfASlotGetsItsTerminalAsNew) {
  dostest::TempDir dir;
  EXPECT_EQ(InChild(dir.path, [] {
              // The first leaves its terminal upper-casing and without CR.
              const std::string first =
                  AheadOutput("/C /bin/sh -c \"tty <&1; stty olcuc -onlcr cols 40 <&1; echo changed\"");
              if (first.find("/dev/pts/") != 0) return "the first command's terminal: " + first;
              const std::string tty = first.substr(0, first.find('\r'));
              if (first != tty + "\r\nCHANGED\n") return "the first command's output: " + first;
              // The second has the same terminal, back as new.
              const std::string second = AheadOutput("/C /bin/sh -c \"tty <&1; stty size <&1; echo back\"");
              if (second != tty + "\r\n12 80\r\nback\r\n") return "the second command's output: " + second;
              return std::string();
            }),
            "");
}

TEST(KeptExec, OutputPastTheBoundComesOutWholeAndWithoutItsMarker) {
  dostest::TempDir dir;
  EXPECT_EQ(InChild(dir.path, [] {
              for (const char* size : {"100", "65536", "100000"}) {
                const std::string seen = AheadOutput(std::string("/C /bin/sh -c \"head -c ") + size +
                                                     " /dev/zero | tr -c x x; echo end\"");
                const std::string want = std::string(std::stoul(size), 'x') + "end\r\n";
                if (seen != want)
                  return std::string("after ") + size + " bytes: " + std::to_string(seen.size()) + " bytes came, " +
                         (seen.find("dwv-end") != std::string::npos ? "the marker among them" : "no marker");
              }
              return std::string();
            }),
            "");
}

}  // namespace
}  // namespace dwv
