#include "text/format_mask.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace dwv {
namespace {

// Module settings; nothing in the program changes them.
constexpr char kCurrencySign = '$';
constexpr bool kSeparatorExchange = false;  // on: "," is written as "." and "." as ","

// The rendering forms at most this many significant digits (later integer
// digits are written as "0") and at most this many decimals.
constexpr std::size_t kMaxSignificant = 11;
constexpr std::size_t kMaxFormedDecimals = 11;

// Decimals asked of the C library. Its output is correctly rounded at this
// place; a carry from there cannot reach the 12th decimal (the last one the
// rounding looks at) for any double, so every digit used below is exact.
constexpr int kRawDecimals = 40;

// On only while FormatMaskedLong runs the engine with the end marker appended.
bool integerMode = false;

enum class FillKind { kBlank, kAsterisk, kZero };

bool IsDigitPosition(char c) { return c == '#' || c == '@' || c == '*' || c == '$'; }
bool IsSign(char c) { return c == '+' || c == '-'; }
bool IsSeparator(char c) { return c == ',' || c == '.'; }
bool IsFormatChar(char c) { return IsDigitPosition(c) || IsSign(c) || IsSeparator(c); }

char SignChar(char position, bool negative) {
  if (negative) return '-';
  return position == '+' ? '+' : ' ';
}

char FillChar(FillKind kind) {
  switch (kind) {
    case FillKind::kAsterisk: return '*';
    case FillKind::kZero: return '0';
    case FillKind::kBlank: break;
  }
  return ' ';
}

// A number in fixed notation, right-aligned with blanks in a given width.
// Its longest form (309 integer digits, a carry, the point and 255 decimals)
// fits the buffer.
// Only the first `length` characters are ever read, so the buffer is left
// uninitialised: the formatter runs several times for every listed file.
struct Rendering {
  std::array<char, 640> chars;
  std::size_t length = 0;
};

// Renders a magnitude (>= 0) with `decimals` places, rounded half up at the
// first dropped digit, at most 11 significant digits and 11 decimals formed.
// Decimal places past the 11th are written as "0". Returns false for a value
// that has no fixed form (infinity, NaN); the caller treats that as overflow.
bool RenderMagnitude(double magnitude, std::size_t decimals, std::size_t width, Rendering& out) {
  if (!std::isfinite(magnitude)) return false;
  // Both buffers are read only where they were written.
  std::array<char, 400> raw;
  int written = 0;
  if (magnitude < 9007199254740992.0 && magnitude == std::floor(magnitude)) {
    // A whole number (every 32-bit integer among them) is exact in a 64-bit
    // integer: its digits need no floating-point conversion.
    const auto r = std::to_chars(raw.data(), raw.data() + raw.size(), static_cast<std::uint64_t>(magnitude));
    written = static_cast<int>(r.ptr - raw.data());
  } else {
    written = std::snprintf(raw.data(), raw.size(), "%.*f", kRawDecimals, magnitude);
  }
  if (written <= 0 || static_cast<std::size_t>(written) >= raw.size()) return false;
  const std::size_t rawLength = static_cast<std::size_t>(written);
  std::size_t intLength = 0;
  while (intLength < rawLength && raw[intLength] != '.') ++intLength;
  // Digit k of the exact expansion: integer digits first, then decimals.
  auto rawDigit = [&](std::size_t k) -> char {
    if (k < intLength) return raw[k];
    const std::size_t place = k - intLength;
    return place < static_cast<std::size_t>(kRawDecimals) && intLength + 1 + place < rawLength
               ? raw[intLength + 1 + place]
               : '0';
  };

  // One spare slot in front for the carry of a rounding such as 9.99 -> 10.00.
  std::array<char, 600> digits;
  const std::size_t count = intLength + decimals;
  for (std::size_t k = 0; k < count; ++k) digits[k + 1] = rawDigit(k);

  std::size_t cut = intLength + (decimals < kMaxFormedDecimals ? decimals : kMaxFormedDecimals);
  std::size_t first = 0;
  while (first < cut && rawDigit(first) == '0') ++first;
  if (first < cut && first + kMaxSignificant < cut) cut = first + kMaxSignificant;

  const bool roundUp = rawDigit(cut) >= '5';
  for (std::size_t k = cut; k < count; ++k) digits[k + 1] = '0';
  std::size_t lead = 1;  // index of the first digit in `digits`
  if (roundUp) {
    std::size_t k = cut;
    while (k > 0 && digits[k] == '9') digits[k--] = '0';
    if (k > 0) {
      ++digits[k];
    } else {
      digits[0] = '1';
      lead = 0;
      ++intLength;
    }
  }

  const std::size_t length = intLength + (decimals > 0 ? 1 + decimals : 0);
  const std::size_t blanks = length < width ? width - length : 0;
  if (blanks + length > out.chars.size()) return false;
  std::size_t n = 0;
  for (std::size_t i = 0; i < blanks; ++i) out.chars[n++] = ' ';
  for (std::size_t i = 0; i < intLength; ++i) out.chars[n++] = digits[lead + i];
  if (decimals > 0) {
    out.chars[n++] = '.';
    for (std::size_t i = 0; i < decimals; ++i) out.chars[n++] = digits[lead + intLength + i];
  }
  out.length = n;
  return true;
}

}  // namespace

Str255 FormatMasked(Str255 mask, double value) {
  const std::size_t size = mask.Size();
  if (size == 0) return mask;
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);  // also clears the sign of -0.0

  std::size_t start = 0;
  while (start < size && !IsFormatChar(mask[start])) ++start;
  if (start == size) return mask;

  // Field scan: fill kind (last "*" or "@" wins), currency sign, own sign
  // position, decimal point (the last separator).
  FillKind fillKind = FillKind::kBlank;
  bool currency = false;
  bool minusAllowed = true;
  bool hasPoint = false;
  std::size_t point = 0;
  std::size_t end = start;
  for (; end < size && IsFormatChar(mask[end]); ++end) {
    switch (mask[end]) {
      case '*': fillKind = FillKind::kAsterisk; break;
      case '@': fillKind = FillKind::kZero; break;
      case '$': currency = true; break;
      case '+':
      case '-': minusAllowed = false; break;
      case ',':
      case '.':
        hasPoint = true;
        point = end;
        if (kSeparatorExchange) mask[end] = mask[end] == ',' ? '.' : ',';
        break;
      default: break;
    }
  }
  if (fillKind == FillKind::kZero) currency = false;
  const char fill = FillChar(fillKind);

  std::size_t digitPositions = 0;
  std::size_t decimals = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (!IsDigitPosition(mask[i])) continue;
    ++digitPositions;
    if (hasPoint && i > point) ++decimals;
  }
  const std::size_t width = digitPositions + (decimals > 0 ? 1 : 0);
  const bool floatingMinus = negative && minusAllowed && fillKind == FillKind::kBlank;
  const std::size_t reserved = (currency ? 1u : 0u) + (floatingMinus ? 1u : 0u);

  Rendering r;
  const bool rendered = RenderMagnitude(magnitude, decimals, width, r);
  std::size_t leadingBlanks = 0;
  while (rendered && leadingBlanks < r.length && r.chars[leadingBlanks] == ' ') ++leadingBlanks;

  if (!rendered || r.length > width || leadingBlanks < reserved) {
    for (std::size_t i = start; i < end; ++i) {
      if (IsDigitPosition(mask[i])) mask[i] = '*';
      else if (IsSign(mask[i])) mask[i] = SignChar(mask[i], negative);
    }
    return mask;
  }

  for (std::size_t i = 0; i < leadingBlanks; ++i) r.chars[i] = fill;
  if (currency) {
    r.chars[leadingBlanks - 1] = kCurrencySign;
    if (floatingMinus) r.chars[leadingBlanks - 2] = '-';
  } else if (floatingMinus) {
    r.chars[leadingBlanks - 1] = '-';
  }

  // Merge from the right. `pointer` walks the rendering, skipping its own
  // decimal point; once every digit is placed, a separator left of the
  // decimal point takes a fill or sign character like a digit position.
  using Index = std::ptrdiff_t;
  const Index firstDigit = static_cast<Index>(leadingBlanks);
  const Index renderedPoint = decimals > 0 ? static_cast<Index>(r.length - decimals - 1) : -1;
  Index pointer = static_cast<Index>(r.length) - 1;
  auto takeNext = [&]() -> char {
    if (pointer < 0) return fill;
    const char c = r.chars[static_cast<std::size_t>(pointer)];
    --pointer;
    if (pointer >= 0 && pointer == renderedPoint) --pointer;
    return c;
  };
  for (std::size_t i = end; i-- > start;) {
    const char c = mask[i];
    if (IsDigitPosition(c)) {
      mask[i] = takeNext();
    } else if (IsSeparator(c)) {
      if (i < point && pointer < firstDigit) mask[i] = takeNext();
    } else {
      mask[i] = SignChar(c, negative);
    }
  }
  return mask;
}

namespace {

// The masks the listing uses for every file ("#########  " for the size,
// "@@" and "@@@@" for the date): one field of one kind of digit position at
// the start of the mask, literal text after it, a value of 0 or more. Such a
// field takes the value's digits right-aligned, filled with blanks ("#") or
// zeros ("@"), or asterisks when the digits do not fit: what the general
// formatter gives, without its work. False for any other mask or value.
bool FormatPlainField(Str255& mask, std::int32_t value) {
  const std::size_t size = mask.Size();
  if (value < 0 || size == 0 || (mask[0] != '#' && mask[0] != '@')) return false;
  const char kind = mask[0];
  std::size_t width = 0;
  while (width < size && mask[width] == kind) ++width;
  for (std::size_t i = width; i < size; ++i) {
    if (IsFormatChar(mask[i])) return false;
  }
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<std::size_t>(r.ptr - digits);
  if (length > width) {
    for (std::size_t i = 0; i < width; ++i) mask[i] = '*';
    return true;
  }
  const char fill = kind == '@' ? '0' : ' ';
  for (std::size_t i = 0; i < width - length; ++i) mask[i] = fill;
  for (std::size_t i = 0; i < length; ++i) mask[width - length + i] = digits[i];
  return true;
}

}  // namespace

Str255 FormatMaskedLong(Str255 mask, std::int32_t value) {
  if (FormatPlainField(mask, value)) return mask;
  // The end marker: a "." behind the mask joins a field that reaches the end
  // as its decimal point, so such a field has no decimal places and its own
  // separators group. Empty and full-length masks go in unchanged.
  integerMode = mask.Size() >= 1 && mask.Size() <= 254;
  if (integerMode) mask.Push('.');
  Str255 result = FormatMasked(mask, static_cast<double>(value));
  if (integerMode) result.Truncate(result.Size() - 1);
  integerMode = false;
  return result;
}

}  // namespace dwv
