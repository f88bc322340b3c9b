/*
 * Checks the text that reports a file left out of the listing: HostNameForLog turns a host name
 * into one printable line, and UnlistedFileLine puts a name and the reason for the skip into a
 * sentence.
 */
#include "driver/unlisted_files.h"

#include <gtest/gtest.h>

#include <string>

namespace dwv {
namespace {

TEST(UnlistedFiles, HostNamesStayOneLineAndNameTheirFile) {
  struct Case {
    std::string host;
    std::string logged;
  };
  // Valid UTF-8 passes through, and other bytes are escaped one by one, so a cut character gives
  // one escape per byte left. The backslash is escaped as well: a name that really contains the
  // text \x0A is logged as \x5Cx0A and cannot be mistaken for a line feed.
  const Case cases[] = {
      {"longfilename.zip", "longfilename.zip"},
      {"B\xC3\xBC" "cher und \xE2\x82\xAC.zip", "B\xC3\xBC" "cher und \xE2\x82\xAC.zip"},  // UTF-8 as it is
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},                                                // control bytes
      {"back\\slash", "back\\x5Cslash"},                                                     // so \x stays ours
      {"raw\xFF\x81.zip", "raw\\xFF\\x81.zip"},                                              // no UTF-8
      {"c1\xC2\x85.zip", "c1\\xC2\\x85.zip"},                                                // NEL, a C1 control
      {"del\x7F", "del\\x7F"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},                                                      // a character cut short
  };
  for (const Case& c : cases) EXPECT_EQ(HostNameForLog(c.host), c.logged) << c.logged;
}

TEST(UnlistedFiles, EachReasonHasItsWords) {
  struct Case {
    DosSkipReason reason;
    const char* dosName;
    const char* line;
  };
  // Only a twin names a second file; its DOS name is CP437, so byte 9A comes out as UTF-8 C3 9C.
  // The literals are split before CHER because C is a hex digit and would join the escape.
  const Case cases[] = {
      {DosSkipReason::kNotShortName, "", "Not listed: x.y.z (not a DOS 8.3 name)"},
      {DosSkipReason::kOutsideCp437, "", "Not listed: x.y.z (a character outside CP437)"},
      {DosSkipReason::kTwin, "B\x9A" "CHER.ZIP", "Not listed: x.y.z (a DOS-name twin of B\xC3\x9C" "CHER.ZIP)"},
      {DosSkipReason::kDanglingLink, "", "Not listed: x.y.z (a dangling link)"},
      {DosSkipReason::kUnreadable, "", "Not listed: x.y.z (unreadable)"},
      {DosSkipReason::kNotRegular, "", "Not listed: x.y.z (not a regular file)"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnlistedFileLine({"x.y.z", c.reason, c.dosName}), c.line);
}

}  // namespace
}  // namespace dwv
