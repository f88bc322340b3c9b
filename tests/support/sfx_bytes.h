#pragma once
// Bytes of self-extracting programs for the tests, written from the
// layouts: a DOS program stub that holds no archive, an ARJ main header and
// a ZIP end record. Whole archives come from the real archivers.

#include <cstdint>
#include <string>

#include "archivers/extract_fixtures.h"
#include "formats/crc32.h"

namespace dwv::testsupport {

using extracttest::PutLe;

// A DOS program of `size` bytes: the MZ header and code that holds no
// archive.
inline std::string MzStub(std::size_t size) {
  std::string stub = "MZ";
  PutLe(stub, static_cast<std::uint32_t>(size % 512), 2);
  PutLe(stub, static_cast<std::uint32_t>((size + 511) / 512), 2);
  stub.resize(64, '\0');
  stub += "\xB4\x4C\xCD\x21 This program extracts nothing.";
  stub.resize(size, '\x90');
  return stub;
}

// An ARJ main header (file type 2) with its CRC-32; `crcDelta` spoils it.
inline std::string ArjMainHeader(std::uint32_t crcDelta = 0) {
  std::string basic;
  basic.push_back(30);  // first header size
  basic.push_back(11);  // archiver version
  basic.push_back(1);   // minimum version
  basic.push_back(0);   // host OS
  basic.push_back(0);   // flags
  basic.push_back(0);   // security version
  basic.push_back(2);   // file type: main header
  basic.resize(30, '\0');
  basic += "SFX.ARJ";
  basic.push_back('\0');
  basic.push_back('\0');  // no comment
  std::string out = "\x60\xEA";
  PutLe(out, static_cast<std::uint32_t>(basic.size()), 2);
  out += basic;
  PutLe(out, dwv::Crc32Update(0, basic.data(), basic.size()) + crcDelta, 4);
  PutLe(out, 0, 2);  // no extended header
  return out;
}

// A ZIP end record of an empty archive with `comment`.
inline std::string ZipEndRecord(const std::string& comment = "") {
  std::string out = "PK\x05\x06";
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, static_cast<std::uint32_t>(comment.size()), 2);
  return out + comment;
}

}  // namespace dwv::testsupport
