// The command server's request parsing: a request as the program sends it
// parses into its program path, tail and environment, pointing into the
// bytes; anything else that arrives is refused as a whole.

#include "server/command_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dwv {
namespace {

// A request laid out as the program lays it out: the header, then the
// program path, the tail (when there is one) and the environment strings,
// each with its zero byte.
std::vector<char> RequestBytes(const std::string& program, const char* tail, const std::vector<std::string>& env) {
  std::string body(program.c_str(), program.size() + 1);
  if (tail != nullptr) body.append(tail, std::strlen(tail) + 1);
  const std::size_t beforeEnvironment = body.size();
  for (const std::string& e : env) body.append(e.c_str(), e.size() + 1);
  // Only the lengths and the count are filled in below, so the magic number and the absent log
  // channel come from the header's own defaults.
  CommandRequest header;
  header.programBytes = static_cast<std::uint32_t>(program.size() + 1);
  // No tail is 0 bytes and an empty tail is 1, its zero byte. The parser tells the two apart by
  // this alone.
  header.tailBytes = tail == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(tail) + 1);
  header.environmentBytes = static_cast<std::uint32_t>(body.size() - beforeEnvironment);
  header.environmentCount = static_cast<std::uint32_t>(env.size());
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += body;
  return std::vector<char>(bytes.begin(), bytes.end());
}

// The header of `bytes`, changed by `change`.
void EditHeader(std::vector<char>& bytes, const std::function<void(CommandRequest&)>& change) {
  // The header is copied out and back with memcpy, because a character buffer should not be
  // accessed as if it were a CommandRequest object.
  CommandRequest header;
  std::memcpy(&header, bytes.data(), sizeof header);
  change(header);
  std::memcpy(bytes.data(), &header, sizeof header);
}

CommandRequest HeaderOf(const std::vector<char>& bytes) {
  CommandRequest header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

std::vector<std::string> Strings(const std::vector<char*>& environment) {
  std::vector<std::string> strings;
  // Skips the closing null entry. A null in the middle would be skipped as well, so the caller
  // also checks the entry count.
  for (const char* e : environment) {
    if (e != nullptr) strings.emplace_back(e);
  }
  return strings;
}

// Shows that a parsed pointer refers to the request's own bytes and not to a copy. Such pointers
// hold only while the vector lives and is not resized.
bool Inside(const std::vector<char>& bytes, const char* p) {
  return p >= bytes.data() && p < bytes.data() + bytes.size();
}

// A request may bring the run log's channel as a third descriptor, when its
// header says so.
TEST(CommandRequest, ARequestWithTheLogChannelTakesThreeDescriptors) {
  std::vector<char> bytes = RequestBytes("/usr/libexec/dirweave/dwvcmd", "/C ECHO", {"DWV_LOG_FD=3"});
  EditHeader(bytes, [](CommandRequest& h) { h.logChannel = 1; });
  const std::optional<ParsedRequest> parsed = ParseRequest(bytes, kCommandRequestFds + 1);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->header.logChannel, 1u);
  EXPECT_STREQ(parsed->tail, "/C ECHO");
  // The same bytes without the extra descriptor are refused: the header promises a channel that
  // did not come.
  EXPECT_FALSE(ParseRequest(bytes, kCommandRequestFds).has_value());
}

TEST(CommandRequest, TheProgramsRequestParsesIntoItsParts) {
  struct Case {
    const char* what;
    const char* tail;
    std::vector<std::string> env;
  };
  // "X=" has an empty value but is still a string of its own, so it must not be lost or taken for
  // the end of the list.
  const Case cases[] = {
      {"tail and environment", "/C ARJ E -Y ..\\A.ARJ FILE_ID.DIZ", {"COMSPEC=C:\\DWVCMD.EXE", "PATH=/usr/bin", "X="}},
      {"no tail", nullptr, {"A=1"}},
      {"an empty tail", "", {"A=1"}},
      {"no environment", "/C ECHO", {}},
  };
  for (const Case& c : cases) {
    std::vector<char> bytes = RequestBytes("/usr/libexec/dirweave/dwvcmd", c.tail, c.env);
    const std::optional<ParsedRequest> parsed = ParseRequest(bytes, kCommandRequestFds);
    ASSERT_TRUE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed->header.magic, kCommandRequestMagic) << c.what;
    EXPECT_STREQ(parsed->program, "/usr/libexec/dirweave/dwvcmd") << c.what;
    EXPECT_TRUE(Inside(bytes, parsed->program)) << c.what;
    // A missing tail must come out as null and an empty one as a pointer to an empty string.
    if (c.tail == nullptr) {
      EXPECT_EQ(parsed->tail, nullptr) << c.what;
    } else {
      ASSERT_NE(parsed->tail, nullptr) << c.what;
      EXPECT_STREQ(parsed->tail, c.tail) << c.what;
      EXPECT_TRUE(Inside(bytes, parsed->tail)) << c.what;
    }
    // Fatal on purpose, since back() on an empty vector is undefined.
    ASSERT_FALSE(parsed->environment.empty()) << c.what;
    EXPECT_EQ(parsed->environment.back(), nullptr) << c.what;
    // One more than the strings sent, for the null that ends the list, the form in which exec
    // calls take an environment.
    EXPECT_EQ(parsed->environment.size(), c.env.size() + 1) << c.what;
    EXPECT_EQ(Strings(parsed->environment), c.env) << c.what;
    for (const char* e : parsed->environment) {
      if (e != nullptr) {
        EXPECT_TRUE(Inside(bytes, e)) << c.what;
      }
    }
  }
}

TEST(CommandRequest, AnythingElseIsRefusedWhole) {
  struct Case {
    const char* what;
    // Changes one thing in a request that is otherwise valid.
    std::function<void(std::vector<char>&)> spoil;
    std::size_t descriptors;
  };
  // The descriptor count must agree with the header in both directions. The flag value 2 comes
  // with 4 descriptors, so a parser that merely added the flag to the usual two would accept it;
  // the value itself has to be checked.
  const Case cases[] = {
      {"one descriptor", [](std::vector<char>&) {}, 1},
      {"no descriptor", [](std::vector<char>&) {}, 0},
      {"a third descriptor the header does not name", [](std::vector<char>&) {}, 3},
      {"a channel named but not sent",
       [](std::vector<char>& b) { EditHeader(b, [](CommandRequest& h) { h.logChannel = 1; }); }, 2},
      {"a channel flag other than 0 or 1",
       [](std::vector<char>& b) { EditHeader(b, [](CommandRequest& h) { h.logChannel = 2; }); }, 4},
      {"bytes short of the header", [](std::vector<char>& b) { b.resize(sizeof(CommandRequest) - 1); },
       kCommandRequestFds},
      {"nothing but the header", [](std::vector<char>& b) { b.resize(sizeof(CommandRequest)); },
       kCommandRequestFds},
      {"another magic number", [](std::vector<char>& b) { EditHeader(b, [](CommandRequest& h) { h.magic ^= 1; }); },
       kCommandRequestFds},
      {"no program path",
       [](std::vector<char>& b) {
         EditHeader(b, [](CommandRequest& h) {
           // The program's bytes are counted to the tail, so the total still fits the message and
           // only the empty program path can cause the refusal.
           h.tailBytes += h.programBytes;
           h.programBytes = 0;
         });
       },
       kCommandRequestFds},
      {"parts longer than the message",
       [](std::vector<char>& b) { EditHeader(b, [](CommandRequest& h) { ++h.environmentBytes; }); },
       kCommandRequestFds},
      {"parts shorter than the message", [](std::vector<char>& b) { b.push_back('\0'); }, kCommandRequestFds},
      {"parts that overflow 32 bits",
       [](std::vector<char>& b) {
         EditHeader(b, [](CommandRequest& h) {
           // The two additions make 2^32 together, which is 0 in 32 bits. A sum kept in 32 bits
           // would still match the message length, while each part reaches far past its end.
           h.tailBytes += 0x80000000u;
           h.environmentBytes += 0x80000000u;
         });
       },
       kCommandRequestFds},
      {"a program path without its zero byte",
       [](std::vector<char>& b) { b[sizeof(CommandRequest) + HeaderOf(b).programBytes - 1] = 'x'; },
       kCommandRequestFds},
      {"a tail without its zero byte",
       [](std::vector<char>& b) {
         // The parts lie in the order header, program, tail, so this is the tail's last byte.
         // Without its zero the tail would run on into the environment strings.
         b[sizeof(CommandRequest) + HeaderOf(b).programBytes + HeaderOf(b).tailBytes - 1] = 'x';
       },
       kCommandRequestFds},
      {"a last environment string without its zero byte", [](std::vector<char>& b) { b.back() = 'x'; },
       kCommandRequestFds},
  };
  for (const Case& c : cases) {
    std::vector<char> bytes = RequestBytes("/usr/libexec/dirweave/dwvcmd", "/C ECHO", {"A=1", "B=2"});
    // Proves that the request is accepted before it is changed, so the refusal below comes from
    // the case's own change or descriptor count.
    ASSERT_TRUE(ParseRequest(bytes, kCommandRequestFds).has_value()) << c.what;
    c.spoil(bytes);
    EXPECT_FALSE(ParseRequest(bytes, c.descriptors).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace dwv
