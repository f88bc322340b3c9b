// A description is taken only when the archive vouches for it: a ZIP, 7z,
// LHA or RAR member by its own CRC; a member of a tar in gzip, bzip2 or xz
// by the stream's check at its end, read on to there, so that damage in a
// later member's bytes refuses it as well. A plain tar has no check over
// its data and is taken as it stands. Every damage sits at a fixed place:
// a changed byte found by its text, a trailer field, or the first bit (in a
// fixed order) of a piece of the gzip stream whose change still decodes in
// full, or stops the decoding.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extract_test_support.h"
#include "support/gzip_pieces.h"
#include "support/rar_writer.h"
#include "e2e/harness.h"

namespace dwv::extracttest {
namespace {

using testsupport::BitFlip;
using testsupport::GzipPiece;
using testsupport::GzipStream;

std::string Lines(const char* form, int count) {
  std::string text;
  char line[80];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, form, i);
    text += line;
  }
  return text;
}

// The description, and a document after it large enough that the gzip
// reader hands the description on before it decodes the document's end.
const std::string& Diz() {
  static const std::string diz = Lines("Line %d of a long description\r\n", 200);
  return diz;
}
const std::string& Doc() {
  static const std::string doc = Lines("Row %d of the document that comes with the upload\r\n", 6000);
  return doc;
}

// One changed byte in a text found once: "Line 50" becomes "Line 40".
std::string ChangedAtText(std::string bytes, const std::string& marked = "Line 50 of") {
  const std::size_t at = bytes.find(marked);
  if (at == std::string::npos || bytes.find(marked, at + 1) != std::string::npos) return {};
  bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x01);
  return bytes;
}
std::string DizChanged() { return ChangedAtText(Diz()); }

std::string Flip(std::string bytes, std::size_t at) {
  if (at >= bytes.size()) return {};
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

std::string DizThenDoc(int format, const char* options = nullptr) {
  return WriteWithLibarchive(format, {FileEntry("FILE_ID.DIZ", Diz()), FileEntry("README.DOC", Doc())}, options);
}

std::size_t Padded(std::size_t size) { return (size + 511) / 512 * 512; }

// A ustar of the description and the document, and where their data lie:
// header, data, header, data, the end blocks.
struct TarLayout {
  std::string tar;
  std::size_t dizAt = 512;
  std::size_t docAt = 0;
};

TarLayout DizThenDocTar() {
  TarLayout layout{DizThenDoc(ARCHIVE_FORMAT_TAR_USTAR)};
  layout.docAt = layout.dizAt + Padded(Diz().size()) + 512;
  const bool laidOut = layout.tar.compare(layout.dizAt, Diz().size(), Diz()) == 0 &&
                       layout.tar.compare(layout.docAt, Doc().size(), Doc()) == 0;
  if (!laidOut) layout.tar.clear();
  return layout;
}

// Where the document's data are split into two pieces: the gzip reader
// has handed the description on long before it decodes this far.
constexpr std::size_t kDocSplit = 192 * 1024;

// The tar in one gzip member, each member's data a piece of its own, the
// document's in two.
GzipStream InPieces(const TarLayout& layout) {
  const std::string& tar = layout.tar;
  const std::size_t dizEnd = layout.dizAt + Padded(Diz().size());
  const std::size_t split = layout.docAt + kDocSplit;
  const std::size_t docEnd = layout.docAt + Padded(Doc().size());
  return testsupport::MakeGzipPieces({{tar.substr(0, layout.dizAt)},
                                      {tar.substr(layout.dizAt, dizEnd - layout.dizAt)},
                                      {tar.substr(dizEnd, layout.docAt - dizEnd)},
                                      {tar.substr(layout.docAt, split - layout.docAt)},
                                      {tar.substr(split, docEnd - split)},
                                      {tar.substr(docEnd)}});
}

// The pieces damage is put into.
constexpr std::size_t kDizPiece = 1;
constexpr std::size_t kDocPiece = 3;
constexpr std::size_t kDocTailPiece = 4;

// The tgz with a bit of a member's compressed bytes changed: the first bit
// of its piece whose change leaves the stream decoding in full (other bytes
// in that member only), or whose change stops the decoding there.
enum class Decoding { kStillDecodes, kStops };
std::string DamagedTgz(std::size_t piece, Decoding decoding) {
  const TarLayout layout = DizThenDocTar();
  const GzipStream gz = InPieces(layout);
  if (gz.bytes.empty()) return {};
  const auto [begin, end] = gz.spans[piece];
  const std::size_t dataAt = piece == kDizPiece ? layout.dizAt : layout.docAt;
  const std::size_t size = piece == kDizPiece ? Diz().size() : Doc().size();
  std::optional<BitFlip> flip;
  if (decoding == Decoding::kStillDecodes) {
    flip = testsupport::DecodableDamage(gz.bytes, begin, end, dataAt, dataAt + size);
  } else {
    flip = testsupport::UndecodableDamage(gz.bytes, begin, end, piece == kDocTailPiece ? layout.docAt + kDocSplit : 0);
  }
  if (!flip) {
    ADD_FAILURE() << "no such damage in piece " << piece;
    return {};
  }
  return testsupport::Flipped(gz.bytes, *flip);
}

std::string WholeTgz() { return InPieces(DizThenDocTar()).bytes; }

// Two gzip members (the split after the description), then zeros, as
// libarchive reads them: the stream ends where no member starts.
std::string TwoMembersAndZeros() {
  const TarLayout layout = DizThenDocTar();
  const std::size_t cut = layout.docAt - 512;
  return testsupport::MakeGzipPieces({{layout.tar.substr(0, cut)}}).bytes +
         testsupport::MakeGzipPieces({{layout.tar.substr(cut)}}).bytes + std::string(1024, '\0');
}

// The check of an xz block (CRC-64 by default) is the 8 bytes before the
// index, whose size the stream footer gives.
std::size_t XzBlockCheckAt(const std::string& xz) {
  if (xz.size() < 64 || xz.compare(xz.size() - 2, 2, "YZ") != 0) return xz.size();
  std::uint32_t backward = 0;
  for (int i = 3; i >= 0; --i) backward = backward << 8 | static_cast<unsigned char>(xz[xz.size() - 8 + i]);
  const std::size_t index = (static_cast<std::size_t>(backward) + 1) * 4;
  return xz.size() - 12 - index - 8;
}

struct CheckPlace : ExtractPlace {
  std::string log = root.path + "/RUN.LOG";

  // The tar compressed by the host tool (`bzip2` or `xz`) as it writes a file.
  std::string Compressed(const std::string& tool, const std::string& suffix) const {
    dostest::WriteBytes(src + "/MADE.TAR", DizThenDocTar().tar);
    if (!RunTool(tool, {"-k", "-f", "MADE.TAR"}, src)) return {};
    return dostest::ReadBytes(src + "/MADE.TAR." + suffix);
  }
  // A ZIP by Info-ZIP of a stored description of 50000 lines, past the
  // cap; its line 45000 lies beyond it.
  std::string ZipPastTheCap() const {
    Loose({{"FILE_ID.DIZ", Lines("Line %d of a long description\r\n", 50000)}});
    if (!RunTool("zip", {"-q", "-0", "-X", ArchivePath("MADE.ZIP"), "FILE_ID.DIZ"}, src)) return {};
    return dostest::ReadBytes(ArchivePath("MADE.ZIP"));
  }
  std::string SevenZip(const std::vector<std::string>& options) const {
    Loose({{"FILE_ID.DIZ", Diz()}, {"README.DOC", "read me\r\n"}});
    std::vector<std::string> args = {"a", "-bd", "-y"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {ArchivePath("MADE.7Z"), "FILE_ID.DIZ", "README.DOC"});
    const std::string program = e2e::FindProgram("7zz").empty() ? "7z" : "7zz";
    if (!RunTool(program, args, src)) return {};
    return dostest::ReadBytes(ArchivePath("MADE.7Z"));
  }

  // Runs one built-in through dwvcmd /C in WORK; its output goes to `out`,
  // the run log is returned.
  std::string Run(const std::string& command, std::string& out) const {
    e2e::RunOptions options;
    options.args = {"/C", command};
    options.cwd = work;
    options.env = {{"DWV_RUN_LOG", log}};
    options.timeoutMs = 60000;
    const e2e::RunResult run = e2e::RunProgram(e2e::BinaryPath("dwvcmd"), options);
    EXPECT_FALSE(run.timedOut) << command;
    out = run.out;
    struct stat st {};
    return ::stat(log.c_str(), &st) == 0 ? dostest::ReadBytes(log) : std::string();
  }
};

// The stand-in's note in the run log ("tar: ...; "), from its word to the
// end of its note.
std::string NoteOf(const std::string& log, const std::string& word) {
  const std::size_t at = log.find(word + ": ");
  if (at == std::string::npos) return {};
  const std::size_t end = log.find("; ", at);
  return end == std::string::npos ? log.substr(at) : log.substr(at, end + 2 - at);
}

// What one case must come to: the description left (as packed or as the
// archive holds it), or refused with the words of the run log.
struct CheckCase {
  const char* what;
  std::function<std::string(const CheckPlace&)> bytes;
  const char* fileName;
  const char* command;
  std::optional<std::string> left;  // what FILE_ID.DIZ holds; none: nothing is left
  const char* note;                 // the stand-in's note in the run log; null: any refusal
};

const std::vector<CheckCase>& Cases() {
  static const std::vector<CheckCase> cases = {
      // The member's own CRC.
      {"ZIP, whole", [](const CheckPlace&) { return DizThenDoc(ARCHIVE_FORMAT_ZIP); }, "WHOLE.ZIP", "pkunzip -o",
       Diz(), "pkunzip: FILE_ID.DIZ extracted; "},
      {"ZIP, a byte of the stored description changed: it decodes, its CRC fails",
       [](const CheckPlace&) { return ChangedAtText(DizThenDoc(ARCHIVE_FORMAT_ZIP, "zip:compression=store")); },
       "STORED.ZIP", "pkunzip -o", std::nullopt, "pkunzip: FILE_ID.DIZ fails the archive's check; "},
      {"ZIP, the description's deflated bytes damaged",
       [](const CheckPlace&) {
         const std::string zip = DizThenDoc(ARCHIVE_FORMAT_ZIP);
         return Flip(zip, zip.find("FILE_ID.DIZ") + 11 + 200);
       },
       "DEFLATED.ZIP", "pkunzip -o", std::nullopt, nullptr},
      {"ZIP, the document's bytes damaged: the description's own CRC holds",
       [](const CheckPlace&) {
         const std::string zip = DizThenDoc(ARCHIVE_FORMAT_ZIP);
         return Flip(zip, zip.find("README.DOC") + 10 + 2000);
       },
       "LATER.ZIP", "pkunzip -o", Diz(), "pkunzip: FILE_ID.DIZ extracted; "},
      {"ZIP, a description past the cap changed beyond it: read on to its CRC, which fails",
       [](const CheckPlace& p) { return ChangedAtText(p.ZipPastTheCap(), "Line 45000 of"); }, "CAPPED.ZIP",
       "pkunzip -o", std::nullopt, "pkunzip: FILE_ID.DIZ fails the archive's check; "},
      {"7z, a byte of the stored description changed",
       [](const CheckPlace& p) { return ChangedAtText(p.SevenZip({"-mx0"})); }, "STORED.7Z", "7z e -y",
       std::nullopt, "7z: FILE_ID.DIZ fails the archive's check; "},
      {"LZH, a byte of the stored description changed",
       [](const CheckPlace&) { return ChangedAtText(Level0Lzh({{"FILE_ID.DIZ", Diz()}})); }, "STORED.LZH",
       "lha e /m1 /c0 /n2 /s0", std::nullopt, "lha: FILE_ID.DIZ fails the archive's check; "},
      {"RAR 5, a byte of the stored description changed",
       [](const CheckPlace&) { return ChangedAtText(testsupport::MakeRar5({{"FILE_ID.DIZ", Diz()}})); },
       "STORED.RAR", "unrar e -o+", std::nullopt, "unrar: FILE_ID.DIZ fails the archive's check; "},
      // No check at all: a plain tar is taken as it stands.
      {"TAR, a byte of the description changed: no check, taken as it stands",
       [](const CheckPlace&) { return ChangedAtText(DizThenDocTar().tar); }, "PLAIN.TAR", "tar -xf",
       DizChanged(), "tar: FILE_ID.DIZ extracted; "},
      // The gzip stream's check at its end.
      {"TGZ, whole", [](const CheckPlace&) { return WholeTgz(); }, "WHOLE.TGZ", "tar -xzf", Diz(),
       "tar: FILE_ID.DIZ extracted; "},
      {"TGZ, two gzip members and zeros after them",
       [](const CheckPlace&) { return TwoMembersAndZeros(); }, "TWO.TGZ", "tar -xzf", Diz(),
       "tar: FILE_ID.DIZ extracted; "},
      {"TGZ, two gzip members, the second's CRC-32 changed",
       [](const CheckPlace&) {
         std::string gz = TwoMembersAndZeros();
         return Flip(gz, gz.size() - 1024 - 8);
       },
       "TWOCRC.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, the description's compressed bytes damaged, still decoding in full",
       [](const CheckPlace&) { return DamagedTgz(kDizPiece, Decoding::kStillDecodes); }, "DIZ.TGZ", "tar -xzf",
       std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, the description's compressed bytes damaged, not decoding",
       [](const CheckPlace&) { return DamagedTgz(kDizPiece, Decoding::kStops); }, "DIZSTOP.TGZ", "tar -xzf",
       std::nullopt, nullptr},
      {"TGZ, a later member's compressed bytes damaged, still decoding in full",
       [](const CheckPlace&) { return DamagedTgz(kDocPiece, Decoding::kStillDecodes); }, "DOC.TGZ", "tar -xzf",
       std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, a later member's compressed bytes damaged, not decoding",
       [](const CheckPlace&) { return DamagedTgz(kDocTailPiece, Decoding::kStops); }, "DOCSTOP.TGZ", "tar -xzf",
       std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, the trailer's CRC-32 changed",
       [](const CheckPlace&) {
         const std::string gz = WholeTgz();
         return Flip(gz, gz.size() - 8);
       },
       "CRC.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, the trailer's length changed",
       [](const CheckPlace&) {
         const std::string gz = WholeTgz();
         return Flip(gz, gz.size() - 4);
       },
       "LENGTH.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"TGZ, cut in the later member",
       [](const CheckPlace&) {
         const TarLayout layout = DizThenDocTar();
         const GzipStream gz = InPieces(layout);
         const auto [begin, end] = gz.spans[kDocTailPiece];
         return gz.bytes.substr(0, begin + (end - begin) / 2);
       },
       "CUT.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      // The other streams' checks, through the raw reader.
      {"tar in bzip2, whole", [](const CheckPlace& p) { return p.Compressed("bzip2", "bz2"); }, "BZIP2.TGZ",
       "tar -xzf", Diz(), "tar: FILE_ID.DIZ extracted; "},
      {"tar in bzip2, the stream's CRC changed",
       [](const CheckPlace& p) {
         const std::string bz = p.Compressed("bzip2", "bz2");
         return Flip(bz, bz.size() - 2);
       },
       "BZCRC.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
      {"tar in xz, whole", [](const CheckPlace& p) { return p.Compressed("xz", "xz"); }, "XZ.TGZ", "tar -xzf",
       Diz(), "tar: FILE_ID.DIZ extracted; "},
      {"tar in xz, the block's check changed",
       [](const CheckPlace& p) {
         const std::string xz = p.Compressed("xz", "xz");
         return Flip(xz, XzBlockCheckAt(xz));
       },
       "XZCRC.TGZ", "tar -xzf", std::nullopt, "tar: FILE_ID.DIZ fails the archive's check; "},
  };
  return cases;
}

TEST(ExtractCheck, ADescriptionIsTakenOnlyWhenTheArchiveVouchesForIt) {
  SKIP_WITHOUT_FULL_CONFINEMENT();
  for (const CheckCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    CheckPlace place;
    const std::string bytes = c.bytes(place);
    ASSERT_FALSE(bytes.empty());
    dostest::WriteBytes(place.ArchivePath(c.fileName), bytes);
    std::string out;
    const std::string command = std::string(c.command) + " ..\\" + c.fileName + " FILE_ID.DIZ DESC.SDI";
    const std::string log = place.Run(command, out);
    const std::string word = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (c.left) {
      EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{{"FILE_ID.DIZ", *c.left}}));
    } else {
      EXPECT_EQ(place.Left(), (std::map<std::string, std::string>{}));
      EXPECT_EQ(log.find("FILE_ID.DIZ extracted"), std::string::npos) << log;
    }
    if (c.note != nullptr) {
      EXPECT_EQ(NoteOf(log, word), c.note) << log;
    }
    // Whatever its check said, nothing of it stays in the current directory
    // (no hidden member file) or beside the archive.
    EXPECT_FALSE(dostest::Exists(place.root.path + "/FILE_ID.DIZ"));
  }
}

// The screen says which check failed, in zlib's words for gzip.
TEST(ExtractCheck, TheScreenSaysTheCheckFailed) {
  CheckPlace place;
  dostest::WriteBytes(place.ArchivePath("DIZ.TGZ"), DamagedTgz(kDizPiece, Decoding::kStillDecodes));
  std::string out;
  place.Run("tar -xzf ..\\DIZ.TGZ FILE_ID.DIZ", out);
  EXPECT_NE(out.find("  Refused FILE_ID.DIZ: it fails the archive's check (incorrect data check)"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace dwv::extracttest
