#include "formats/lsar_listing.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "codepage/host_codepage.h"

namespace dwv::cmd {

namespace {

// A JSON value, as much of it as the listing needs.
struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool flag = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  // An object's members as two lists of one length: a pair holding the
  // type itself would need it complete.
  std::vector<std::string> memberNames;
  std::vector<JsonValue> memberValues;

  // Returns the first match when a key occurs twice, and null for a value that is not an object,
  // since its lists are empty. The pointer leads into this value's own list, so it holds only
  // while the value lives unchanged.
  const JsonValue* Find(std::string_view key) const {
    for (std::size_t i = 0; i < memberNames.size(); ++i) {
      if (memberNames[i] == key) return &memberValues[i];
    }
    return nullptr;
  }
};

// The value of a hex digit; -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader over the text, with a depth bound.
struct JsonReader {
  std::string_view text;
  std::size_t at = 0;
  int depth = 0;

  void SkipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  }
  bool Take(char c) {
    SkipBlanks();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  static void AppendUtf8(std::string& out, unsigned code) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(static_cast<char32_t>(code), bytes));
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at >= text.size()) return false;
      const char e = text[at++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          // Exactly four hex digits: no sign, blank or "0x", which a
          // number parser would take (a negative one wrapping past
          // U+10FFFF into bytes that are no UTF-8).
          if (at + 4 > text.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(text[at++]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
          }
          // A surrogate half cannot name a path character worth matching:
          // it stays a replacement mark.
          AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code);
          break;
        }
        default:
          out.push_back(e);
          break;
      }
    }
    return false;
  }
  bool Value(JsonValue& value) {
    if (++depth > 64) return false;
    SkipBlanks();
    bool ok = false;
    if (at >= text.size()) {
      ok = false;
    } else if (text[at] == '{') {
      ++at;
      value.kind = JsonValue::kObject;
      ok = Take('}');
      while (!ok) {
        std::string key;
        JsonValue member;
        if (!String(key) || !Take(':') || !Value(member)) break;
        value.memberNames.push_back(std::move(key));
        value.memberValues.push_back(std::move(member));
        if (Take('}'))
          ok = true;
        else if (!Take(','))
          break;
      }
    } else if (text[at] == '[') {
      ++at;
      value.kind = JsonValue::kArray;
      ok = Take(']');
      while (!ok) {
        JsonValue item;
        if (!Value(item)) break;
        value.items.push_back(std::move(item));
        if (Take(']'))
          ok = true;
        else if (!Take(','))
          break;
      }
    } else if (text[at] == '"') {
      value.kind = JsonValue::kString;
      ok = String(value.text);
    } else if (text.substr(at, 4) == "true" || text.substr(at, 5) == "false") {
      value.kind = JsonValue::kBool;
      value.flag = text[at] == 't';
      at += value.flag ? 4 : 5;
      ok = true;
    } else if (text.substr(at, 4) == "null") {
      at += 4;
      ok = true;
    } else {
      const std::string rest(text.substr(at, 32));
      char* end = nullptr;
      value.number = std::strtod(rest.c_str(), &end);
      ok = end != rest.c_str();
      value.kind = JsonValue::kNumber;
      at += static_cast<std::size_t>(end - rest.c_str());
    }
    --depth;
    return ok;
  }
};

// The largest member index taken: unar's -i reads an index as an int.
constexpr double kLargestIndex = 2147483647.0;

// The member index `value` holds: a whole number from 0 to kLargestIndex.
// Anything else (a fraction, a negative or huge number, NaN) names no
// member, and would not even convert to a long when out of its range.
bool MemberIndex(const JsonValue* value, long& index) {
  if (value == nullptr || value->kind != JsonValue::kNumber) return false;
  const double number = value->number;
  if (!(number >= 0 && number <= kLargestIndex) || std::floor(number) != number) return false;
  index = static_cast<long>(number);
  return true;
}

// Accepts flags written as booleans or as numbers; a missing key or another kind counts as false.
bool IsTrue(const JsonValue& entry, std::string_view key) {
  const JsonValue* v = entry.Find(key);
  if (v == nullptr) return false;
  if (v->kind == JsonValue::kBool) return v->flag;
  if (v->kind == JsonValue::kNumber) return v->number != 0;
  return false;
}

}  // namespace

bool ReadLsarListing(std::string_view json, std::vector<LsarEntry>& entries) {
  entries.clear();
  JsonReader reader{json};
  JsonValue root;
  if (!reader.Value(root) || root.kind != JsonValue::kObject) return false;
  const JsonValue* contents = root.Find("lsarContents");
  if (contents == nullptr || contents->kind != JsonValue::kArray) return false;
  for (const JsonValue& item : contents->items) {
    LsarEntry entry;
    const JsonValue* name = item.Find("XADFileName");
    if (!MemberIndex(item.Find("XADIndex"), entry.index) || name == nullptr || name->kind != JsonValue::kString)
      continue;
    entry.name = name->text;
    entry.plainFile = !IsTrue(item, "XADIsDirectory") && !IsTrue(item, "XADIsLink") && !IsTrue(item, "XADIsHardLink") &&
                      !IsTrue(item, "XADIsResourceFork");
    entry.encrypted = IsTrue(item, "XADIsEncrypted");
    entry.deleted = IsTrue(item, "ZooIsDeleted");
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace dwv::cmd
