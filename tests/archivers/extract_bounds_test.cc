// Uploads built to keep a reader busy: each ends at a bound of its own long
// before the command time limit, the run log says which bound it was, and
// nothing is written of what came after. Real archives of honest size pass
// the same bounds. The built-ins run in the real dwvcmd, as the program
// runs them, with the run log on.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archivers/read_bounds.h"
#include "extract_test_support.h"
#include "formats/crc32.h"

namespace dwv::extracttest {
namespace {

const char kDiz[] = "BOUNDED 1.0 - behind a lot of work\r\n";

std::string Vint(std::uint64_t n) {
  std::string out;
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  return out;
}

std::string Le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A RAR 5 header: CRC-32 of the size field and the body, the size, the body.
std::string Rar5Header(const std::string& body) {
  const std::string size = Vint(body.size());
  return Le32(dwv::Crc32Update(0, (size + body).data(), size.size() + body.size())) + size + body;
}

// RAR 5: the main header, then a header whose size is 0 (its CRC right),
// then a file header and the end: the chain does not advance at the second.
std::string Rar5StuckChain() {
  const std::string sig("Rar!\x1A\x07\x01\x00", 8);
  const std::string main = Rar5Header(Vint(1) + Vint(0) + Vint(0));
  const std::string stuck = Le32(dwv::Crc32Update(0, "\0", 1)) + std::string(1, '\0');
  const std::string name = "FILE_ID.DIZ";
  const std::string data = kDiz;
  const std::string file = Rar5Header(Vint(2) + Vint(0x02) + Vint(data.size()) + Vint(0) + Vint(data.size()) +
                                      Vint(0100644) + Vint(0) + Vint(1) + Vint(name.size()) + name) +
                           data;
  return sig + main + stuck + file + Rar5Header(Vint(5) + Vint(0) + Vint(0));
}

// RAR 4: the marker, the main block, then a block whose size (3) is less
// than its own seven fixed bytes.
std::string Rar4StuckChain() {
  std::string rar("Rar!\x1A\x07\x00", 7);
  rar += std::string("\x00\x00\x73\x00\x00\x0D\x00", 7) + std::string(6, '\0');  // main block, 13 bytes
  rar += std::string("\x00\x00\x74\x00\x00\x03\x00", 7);
  rar += std::string("\x00\x00\x7B\x00\x40\x07\x00", 7);
  return rar;
}

struct BoundsPlace : ExtractPlace {
  std::string log = root.path + "/RUN.LOG";

  bool Tool(const std::string& program, const std::vector<std::string>& args) const {
    return RunTool(program, args, src);
  }
  // A tar of FILE_ID.DIZ alone, in SRC.
  bool DizTar(const std::string& name) const {
    Loose({{"FILE_ID.DIZ", kDiz}});
    return Tool("tar", {"--format=ustar", "-cf", name, "FILE_ID.DIZ"});
  }
  // Runs one built-in through dwvcmd /C in WORK; returns the run log, and
  // in `result` (if given) the status and what it wrote.
  std::string Run(const std::string& command, e2e::RunResult* result = nullptr) const {
    e2e::RunOptions options;
    options.args = {"/C", command};
    options.cwd = work;
    options.env = {{"DWV_RUN_LOG", log}};
    options.timeoutMs = 60000;
    const e2e::RunResult run = e2e::RunProgram(e2e::BinaryPath("dwvcmd"), options);
    EXPECT_FALSE(run.timedOut) << command;
    if (result != nullptr) *result = run;
    struct stat st {};
    return ::stat(log.c_str(), &st) == 0 ? dostest::ReadBytes(log) : std::string();
  }
};

// `count` bzip2 streams of 16 MiB of zeros each, made once by the real
// bzip2 and repeated (a bzip2 reader reads streams one after another).
std::string ZeroStreams(const BoundsPlace& place, int count) {
  dostest::WriteBytes(place.src + "/ZEROS", std::string(16u << 20, '\0'));
  if (!place.Tool("bzip2", {"-9", "-f", "ZEROS"})) return {};
  const std::string stream = dostest::ReadBytes(place.src + "/ZEROS.bz2");
  std::string out;
  for (int i = 0; i < count; ++i) out += stream;
  return out;
}

// A tar in bzip2 streams: a member BIG.DAT of `zeroStreams` x 16 MiB of
// zeros, then FILE_ID.DIZ. The zeros are the member's whole data.
std::string ZerosThenDescription(const BoundsPlace& place, int zeroStreams) {
  const std::uint64_t size = static_cast<std::uint64_t>(zeroStreams) * (16u << 20);
  // The tar header of BIG.DAT written by libarchive, cut from a tar of it.
  struct archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_set_bytes_per_block(a, 0);  // each header goes out as written
  std::vector<char> buffer(64 * 1024);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "BIG.DAT");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(size));
  const bool written = archive_write_header(a, entry) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(a);  // the data is never written: only the header is taken
  if (!written || used < 512) return {};
  dostest::WriteBytes(place.src + "/HEAD", std::string(buffer.data(), 512));
  if (!place.DizTar("TAIL") || !place.Tool("bzip2", {"-9", "-f", "HEAD", "TAIL"})) return {};
  return dostest::ReadBytes(place.src + "/HEAD.bz2") + ZeroStreams(place, zeroStreams) +
         dostest::ReadBytes(place.src + "/TAIL.bz2");
}

// A tar of FILE_ID.DIZ in gzip `depth` times over, by the real gzip.
std::string NestedGzip(const BoundsPlace& place, int depth) {
  if (!place.DizTar("N")) return {};
  for (int i = 0; i < depth; ++i) {
    if (!place.Tool("gzip", {"-9", "-n", "N"})) return {};
    if (::rename((place.src + "/N.gz").c_str(), (place.src + "/N").c_str()) != 0) return {};
  }
  return dostest::ReadBytes(place.src + "/N");
}

// A ZIP of `count` empty members before FILE_ID.DIZ.
std::string ManyEntries(std::size_t count) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<char> buffer(32u << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  bool ok = true;
  for (std::size_t i = 0; i <= count && ok; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%zu", i);
    const std::string data = i == count ? kDiz : "";
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, i == count ? "FILE_ID.DIZ" : name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(entry);
  }
  ok = ok && archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok ? std::string(buffer.data(), used) : std::string();
}

// An ARC of `count` empty members before FILE_ID.DIZ.
std::string ManyArcEntries(std::size_t count) {
  std::vector<Member> members;
  for (std::size_t i = 0; i < count; ++i) members.push_back({"F" + std::to_string(i), ""});
  members.push_back({"FILE_ID.DIZ", kDiz});
  return StoredArc(members);
}

// An ARC of `spoilt` members named FILE_ID.DIZ of 1 MiB each (packed as
// runs, 12 KiB), whose CRC-16 is wrong, before the right one: each is
// unpacked in full before it fails.
std::string SpoiltCandidatesArc(int spoilt) {
  std::string runs;
  for (int i = 0; i < 4112; ++i) runs += std::string("x\x90\xFF", 3);
  runs += std::string("x\x90\x10", 3);  // 4112 x 255 + 16 bytes: 1 MiB
  std::string out;
  for (int i = 0; i < spoilt; ++i) {
    out += std::string("\x1A\x03", 2);
    PutName13(out, "FILE_ID.DIZ");
    PutLe(out, static_cast<std::uint32_t>(runs.size()), 4);
    PutLe(out, kDosDate, 2);
    PutLe(out, kDosTime, 2);
    PutLe(out, Crc16(std::string(1u << 20, 'x')) ^ 0x0101u, 2);
    PutLe(out, 1u << 20, 4);
    out += runs;
  }
  return out + StoredArc({{"FILE_ID.DIZ", kDiz}});
}

struct BoundCase {
  const char* what;
  std::function<std::string(const BoundsPlace&)> make;
  const char* fileName;
  const char* command;          // before the archive's path
  cmd::ReadBound bound;         // kNone: the description comes out
};

const std::vector<BoundCase>& Cases() {
  static const std::vector<BoundCase> cases = {
      {"RAR 5 header of size 0", [](const BoundsPlace&) { return Rar5StuckChain(); }, "STUCK.RAR", "unrar e -o+",
       cmd::ReadBound::kRarChain},
      {"RAR 4 block shorter than its fixed part", [](const BoundsPlace&) { return Rar4StuckChain(); }, "STUCK4.RAR",
       "unrar e -o+", cmd::ReadBound::kRarChain},
      {"gzip four deep", [](const BoundsPlace& p) { return NestedGzip(p, 4); }, "DEEP.ZIP", "pkunzip -o",
       cmd::ReadBound::kFilters},
      {"gzip twice passes", [](const BoundsPlace& p) { return NestedGzip(p, 2); }, "TWICE.TGZ", "tar -xzf",
       cmd::ReadBound::kNone},
      {"1 GiB of zeros to skip", [](const BoundsPlace& p) { return ZerosThenDescription(p, 64); }, "ZEROS.TGZ",
       "tar -xzf", cmd::ReadBound::kSkippedBytes},
      {"256 MiB of zeros to skip passes", [](const BoundsPlace& p) { return ZerosThenDescription(p, 16); },
       "HONEST.TGZ", "tar -xzf", cmd::ReadBound::kNone},
      {"20001 entries", [](const BoundsPlace&) { return ManyEntries(cmd::kMaxEntries + 1); }, "MANY.ZIP",
       "pkunzip -o", cmd::ReadBound::kEntries},
      {"19999 entries pass", [](const BoundsPlace&) { return ManyEntries(cmd::kMaxEntries - 1); }, "FEW.ZIP",
       "pkunzip -o", cmd::ReadBound::kNone},
      {"20001 ARC entries", [](const BoundsPlace&) { return ManyArcEntries(cmd::kMaxEntries + 1); }, "MANY.ARC",
       "pkunpak -r", cmd::ReadBound::kEntries},
      {"19999 PAK entries pass", [](const BoundsPlace&) { return ManyArcEntries(cmd::kMaxEntries - 1); }, "FEW.PAK",
       "pak e /WA", cmd::ReadBound::kNone},
      {"70 spoilt ARC candidates of 1 MiB", [](const BoundsPlace&) { return SpoiltCandidatesArc(70); },
       "SPOILT.ARC", "pkunpak -r", cmd::ReadBound::kDecodedBytes},
      {"3 spoilt PAK candidates pass", [](const BoundsPlace&) { return SpoiltCandidatesArc(3); }, "FEW.PAK",
       "pak e /WA", cmd::ReadBound::kNone},
  };
  return cases;
}

TEST(ExtractBounds, EachBoundEndsTheReadAndTheRunLogNamesIt) {
  for (const BoundCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    BoundsPlace place;
    const std::string bytes = c.make(place);
    ASSERT_FALSE(bytes.empty());
    dostest::WriteBytes(place.ArchivePath(c.fileName), bytes);
    const std::string log = place.Run(std::string(c.command) + " ..\\" + c.fileName + " FILE_ID.DIZ DESC.SDI");
    if (c.bound == cmd::ReadBound::kNone) {
      EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", kDiz}}));
      EXPECT_EQ(log.find("read stopped"), std::string::npos) << log;
    } else {
      EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{}));
      EXPECT_NE(log.find(std::string("read stopped, ") + cmd::ReadBoundText(c.bound)), std::string::npos) << log;
    }
  }
}

void PutBoth32(std::string& image, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    image[at + 7 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

// An ISO 9660 image, written by libarchive, whose root folder is said to lie
// 8 GB into the volume, in bzip2 with 8 GiB of zeros after it: a reader
// decompresses all of them inside one call to get there.
std::string FarRootIso(const BoundsPlace& place) {
  struct archive* a = archive_write_new();
  archive_write_set_format_iso9660(a);
  std::vector<char> buffer(8u << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "FILE_ID.DIZ");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(sizeof kDiz - 1));
  bool ok = archive_write_header(a, entry) == ARCHIVE_OK &&
            archive_write_data(a, kDiz, sizeof kDiz - 1) == static_cast<la_ssize_t>(sizeof kDiz - 1);
  archive_entry_free(entry);
  ok = ok && archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  if (!ok || used < 0x8000 + 2048) return {};
  std::string image(buffer.data(), used);
  // Every volume descriptor (the primary one and the Joliet one) says so.
  const std::uint32_t farBlock = 4000000;  // 2048-byte blocks
  int patched = 0;
  for (std::size_t vd = 0x8000; vd + 2048 <= image.size() && image.compare(vd + 1, 5, "CD001") == 0; vd += 2048) {
    if (image[vd] != 1 && image[vd] != 2) continue;
    PutBoth32(image, vd + 80, farBlock + 100);  // the volume's size
    PutBoth32(image, vd + 156 + 2, farBlock);   // where the root folder starts
    ++patched;
  }
  if (patched == 0) return {};
  dostest::WriteBytes(place.src + "/IMAGE", image);
  if (!place.Tool("bzip2", {"-9", "-f", "IMAGE"})) return {};
  return dostest::ReadBytes(place.src + "/IMAGE.bz2") + ZeroStreams(place, 512);
}

// Work inside one library call, which no count between calls can see, ends
// at the processor-time bound.
TEST(ExtractBounds, ProcessorTimeEndsWorkInsideTheReader) {
  BoundsPlace place;
  const std::string bytes = FarRootIso(place);
  ASSERT_FALSE(bytes.empty());
  dostest::WriteBytes(place.ArchivePath("FAR.ZIP"), bytes);
  e2e::RunResult run;
  const std::string log = place.Run("pkunzip -o ..\\FAR.ZIP FILE_ID.DIZ DESC.SDI", &run);
  EXPECT_NE(log.find(std::string("pkunzip: read stopped, ") + cmd::ReadBoundText(cmd::ReadBound::kProcessorTime)),
            std::string::npos)
      << log;
  EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{}));
  // The command ends as a bounded read does: every name told, the bound
  // named last, status 1.
  EXPECT_NE(run.out.find(std::string("  No member named FILE_ID.DIZ\n  No member named DESC.SDI\n  Read stopped: ") +
                         cmd::ReadBoundText(cmd::ReadBound::kProcessorTime) + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace dwv::extracttest
