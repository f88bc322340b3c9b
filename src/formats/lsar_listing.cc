#include "formats/lsar_listing.h"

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

  const JsonValue* Find(std::string_view key) const {
    for (std::size_t i = 0; i < memberNames.size(); ++i) {
      if (memberNames[i] == key) return &memberValues[i];
    }
    return nullptr;
  }
};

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
          if (at + 4 > text.size()) return false;
          const std::string hex(text.substr(at, 4));
          char* end = nullptr;
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          at += 4;
          // A surrogate half cannot name a path character worth matching:
          // it stays a replacement mark.
          AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : static_cast<unsigned>(code));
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
    const JsonValue* index = item.Find("XADIndex");
    const JsonValue* name = item.Find("XADFileName");
    if (index == nullptr || index->kind != JsonValue::kNumber || name == nullptr || name->kind != JsonValue::kString) {
      continue;
    }
    LsarEntry entry;
    entry.index = static_cast<long>(index->number);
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
