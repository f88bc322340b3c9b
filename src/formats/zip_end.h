#pragma once
// The end of a ZIP file: its end-of-central-directory record and the comment
// bytes after it. Reading finds that record only when the whole end of the
// archive checks out, so a file that merely looks like a ZIP (another format
// under a .ZIP name, a fake record inside an old comment) is never taken for
// one. Writing replaces the comment bytes as they are, nothing converted.

#include <cstdint>
#include <string>
#include <string_view>


namespace dwv::cmd {

// The most a ZIP comment can hold: its length is a 16-bit field.
inline constexpr std::size_t kZipCommentMax = 65535;

enum class ZipEndStatus {
  kFound,
  kNoRecord,      // no end record whose comment reaches exactly the end of the file
  kAmbiguous,     // more than one such record: readers could disagree which is real
  kBadDirectory,  // the central directory is not where and what the record says
  kMultiDisk,     // a spanned or split archive
  kReadError,
};

// Where the end-of-central-directory record lies and the comment it holds.
// ZIP64 archives are handled: their own end records lie before this one and
// stay as they are, since a comment change moves nothing before it.
struct ZipEnd {
  std::uint64_t recordOffset = 0;  // of the "PK\5\6" signature
  std::uint64_t entries = 0;       // central directory entries, all checked
  bool zip64 = false;
  std::string comment;
};

// Searches backwards from the end over at most 65,535 + 22 bytes for the end
// record, then checks: a single candidate whose comment length reaches the
// end; one disk; for ZIP64 the locator and the ZIP64 end record; the central
// directory ending right at the (ZIP64) end record, every header in it in
// place with the stated count.
ZipEndStatus FindZipEnd(int fd, std::uint64_t fileSize, ZipEnd& end);

// Whether `comment` can be stored: at most kZipCommentMax bytes and without
// the end record's signature, which would make the result ambiguous.
bool ZipCommentStorable(std::string_view comment);

// Writes to `toFd` the archive of `fromFd` up to the comment length field,
// then the new length and `comment`. False on a read or write error.
bool WriteZipWithComment(int fromFd, const ZipEnd& end, std::string_view comment, int toFd);

}  // namespace dwv::cmd
