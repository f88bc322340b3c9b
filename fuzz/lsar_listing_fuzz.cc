// Fuzzes the reader of lsar's JSON listing, which carries the member names
// of a hostile archive: any text is read without a crash or a hang. A
// listing that is not read leaves no entry; one that is gives entries with
// an index that names a member (a whole number, not negative), names no
// longer than the text and valid UTF-8 whenever the text is, and a listing
// written back from the entries reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codepage/host_codepage.h"
#include "formats/lsar_listing.h"

namespace {

using dwv::cmd::LsarEntry;

void Check(bool ok) {
  if (!ok) std::abort();
}

// `text` as a JSON string: quotes and backslashes escaped, control
// characters as \u escapes, every other byte as it is.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// A listing as lsar writes one, holding `entries`.
std::string ListingOf(const std::vector<LsarEntry>& entries) {
  std::string out = "{\n  \"lsarFormatVersion\": 2,\n  \"lsarContents\": [";
  const char* separator = "\n";
  for (const LsarEntry& e : entries) {
    out += separator;
    out += "    {\"XADIndex\": " + std::to_string(e.index) + ", \"XADFileName\": " + JsonString(e.name);
    out += std::string(", \"XADIsDirectory\": ") + (e.plainFile ? "0" : "1");
    out += std::string(", \"XADIsEncrypted\": ") + (e.encrypted ? "true" : "false");
    out += std::string(", \"ZooIsDeleted\": ") + (e.deleted ? "1" : "0") + "}";
    separator = ",\n";
  }
  return out + "\n  ]\n}\n";
}

bool Same(const LsarEntry& a, const LsarEntry& b) {
  return a.index == b.index && a.name == b.name && a.plainFile == b.plainFile && a.encrypted == b.encrypted &&
         a.deleted == b.deleted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  std::vector<LsarEntry> entries{LsarEntry{}};
  if (!dwv::cmd::ReadLsarListing(json, entries)) {
    Check(entries.empty());
    return 0;
  }
  // The smallest entry: {"XADIndex":0,"XADFileName":""}
  Check(entries.size() * 31 <= size);
  const bool utf8 = dwv::IsValidUtf8(json);
  for (const LsarEntry& e : entries) {
    Check(e.index >= 0);
    Check(e.name.size() <= size);
    if (utf8) Check(dwv::IsValidUtf8(e.name));
  }
  std::vector<LsarEntry> again;
  Check(dwv::cmd::ReadLsarListing(ListingOf(entries), again));
  Check(again.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) Check(Same(again[i], entries[i]));
  return 0;
}
