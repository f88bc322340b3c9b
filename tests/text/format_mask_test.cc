#include "text/format_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace dwv {
namespace {

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
std::string Repeat(std::size_t n, char c) { return std::string(n, c); }

struct LongCase {
  std::string mask;
  std::int32_t value;
  std::string result;
};

// Integers through masks: digit positions with blank or zero fill, values
// too wide for their mask as asterisks, grouping, currency and sign places.
TEST(FormatMaskedLong, FillsDigitPositionsAndStarsValuesTooWide) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const LongCase cases[] = {
      // File size, month, day and year columns.
      {"#########  ", 0, Blanks(8) + "0  "},
      {"#########  ", -1234, Blanks(4) + "-1234  "},
      {"#########  ", 1234, Blanks(5) + "1234  "},
      {"#########  ", 999999999, "999999999  "},
      {"#########  ", 1000000000, "*********  "},
      {"#########  ", 1234567890, "*********  "},
      {"@@", 0, "00"},
      {"@@", 7, "07"},
      {"@@", 100, "**"},
      {"@@", -5, "05"},
      {"@@@@", 1992, "1992"},
      // Grouping separators, fill kinds, currency and sign positions.
      {"#,###,###", 1234567, "1,234,567"},
      {"#,###,###", -12, Blanks(6) + "-12"},
      {"@,@@@", 12, "00012"},
      {"*,***", 12, "***12"},
      {"$#,###", -12, "  -$12"},
      {"$#,###", 1234, "$1,234"},
      {"-@@@@@", -12, "-00012"},
      {"-@@@@@", 12, " 00012"},
      {"###-", -12, " 12-"},
      {"###-", 12, " 12 "},
      {"+###", 12, "+ 12"},
      {"+###", -12, "- 12"},
      {"###", -99, "-99"},
      {"###", -100, "***"},
      {"## ##", 1234, "** ##"},
      {"##.## ", 5, " 5.00 "},
      {"-##,###.##", -1234, "-    12.34"},
      // The currency sign needs a blank of its own; zero fill drops it.
      {"$$$", 123, "***"},
      {"$$$", 12, "$12"},
      {"@$##", 12, "0012"},
      {"*$##", 12, "*$12"},
      {"*$##", -12, "*$12"},
      // The last "*" or "@" of the field decides the fill.
      {"*@##", 5, "0005"},
      {"@*##", 5, "***5"},
      {"****", -12, "**12"},
      {"***-", -12, "*12-"},
      // Literal text around the field, and format characters after it.
      {"(###)", -5, "( -5)"},
      {"Size: ###", 5000, "Size: ***"},
      {"x#y#", 7, "x7y#"},
      {"abc", 5, "abc"},
      // Overflow: digits become "*", signs still show, separators stay.
      {"+###", -1234, "-***"},
      {"+###", 1234, "+***"},
      {"###-", 1234, "*** "},
      {"###-", -1234, "***-"},
      {"#,###", 12345, "*,***"},
      {"-#,###.#", -123456, "-*,***.*"},
      {"####", 1234, "1234"},
      {"####", -1234, "****"},  // the floating minus sign has no blank
      {"@@@@", -1234, "1234"},  // zero fill: no sign without a sign position
      // The 32-bit limits.
      {"##########", kMin, Repeat(10, '*')},
      {"###########", kMin, "-2147483648"},
      {"@@@@@@@@@@", kMin, "2147483648"},
      {"###,###,###,###", kMin, " -2,147,483,648"},
      {"-#,###,###,###", kMin, "-2,147,483,648"},
      {"##########", kMax, "2147483647"},
      {"#########", kMax, Repeat(9, '*')},
      {"#,###,###,###", kMax, "2,147,483,647"},
      {"+##########", kMax, "+2147483647"},
      // Masks of 0, 1, 254 and 255 characters.
      {"", 0, ""},
      {"", kMin, ""},
      {"#", 7, "7"},
      {"#", 10, "*"},
      {"#", -1, "*"},
      {"-", -1, "-"},
      {".", 5, "."},
      {"x", 5, "x"},
      {Repeat(254, '#'), kMin, Blanks(243) + "-2147483648"},
      {Repeat(254, 'x'), kMax, Repeat(254, 'x')},
      {Repeat(255, '#'), kMax, Blanks(245) + "2147483647"},
      {Repeat(255, '#'), kMin, Blanks(244) + "-2147483648"},
      // The end marker reaches a field ending at 254 characters but not at
      // 255: there the mask's own "." marks two decimal places.
      {Repeat(251, '#') + ".##", 5, Blanks(253) + "5"},
      {Repeat(252, '#') + ".##", 5, Blanks(251) + "5.00"},
  };
  for (const LongCase& c : cases) {
    const Str255 got = FormatMaskedLong(Str255(c.mask), c.value);
    EXPECT_EQ(got.Str(), c.result) << '"' << c.mask << "\" " << c.value;
  }
}

struct FloatCase {
  std::string mask;
  double value;
  std::string result;
};

TEST(FormatMasked, RoundsHalfUpAndPlacesSignDecimalPointAndCurrency) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {"###.##", 3.14159, "  3.14"},
      {"#,###.##", 1234.5, "1,234.50"},
      {"#,###", 1234, "*,***"},  // the "," is the decimal point
      {"###,##", 3.5, "  3,50"},
      {"##.##", -0.001, "-0.00"},  // rounds to zero and keeps its sign
      {"##", -0.4, "-0"},
      {"@@.@", -0.04, "00.0"},
      {"+#.#", -0.04, "-0.0"},
      {"##", -0.0, " 0"},  // negative zero is not below zero
      {".##", 0.5, ".**"},  // no integer position for the rendering's "0"
      {"+.##", -0.5, "-.**"},
      {"", 1.5, ""},
      {"no field", 1.5, "no field"},
      // Rounding half up at the first dropped digit, also on exact ties.
      {"#.##", 0.125, "0.13"},
      {"#.##", 0.375, "0.38"},
      {"#", 0.5, "1"},
      {"#", 2.5, "3"},
      {"##", -0.5, "-1"},
      {"##.#", 9.96, "10.0"},
      {"#.#", 9.96, "*.*"},
      {"#", 9.5, "*"},
      // At most 11 significant digits; later integer digits are "0".
      {Repeat(15, '#'), 123456789012345.0, "123456789010000"},
      {Repeat(15, '#'), 123456789015000.0, "123456789020000"},
      {Repeat(12, '#'), 99999999999.5, "100000000000"},
      {"##########.###", 1234567890.123456, "1234567890.100"},
      {"###########.###", 12345678.123456, "   12345678.123"},
      {Repeat(20, '#'), 9007199254740993.0, "    9007199254700000"},
      // More than 11 decimal places: the places past the 11th show "0".
      {"#.#############", 1.0 / 3.0, "0.3333333333300"},
      {"#.############", 0.5, "0.500000000000"},
      {"#.############", 0.000000000009, "0.000000000010"},
      // Values without a fixed form, huge and tiny values.
      {"###", 1e300, "***"},
      {"+###", inf, "+***"},
      {"+###", -inf, "-***"},
      {"+#,###", std::nan(""), "+*,***"},
      {"#.##", 5e-324, "0.00"},
      {"#.##", -5e-324, "*.**"},
      {"(###.#)", -5e-324, "( -0.0)"},
  };
  for (const FloatCase& c : cases) {
    const Str255 got = FormatMasked(Str255(c.mask), c.value);
    EXPECT_EQ(got.Str(), c.result) << '"' << c.mask << "\" " << c.value;
  }
}

// Bounds of the first run of format characters, the field.
struct FieldBounds {
  std::size_t start, end;
};
FieldBounds FindField(const std::string& mask) {
  const std::string formatChars = "#@*$-+,.";
  std::size_t start = 0;
  while (start < mask.size() && formatChars.find(mask[start]) == std::string::npos) ++start;
  std::size_t end = start;
  while (end < mask.size() && formatChars.find(mask[end]) != std::string::npos) ++end;
  return {start, end};
}

std::string RandomMask(std::mt19937& rng) {
  static const std::string formatChars = "####@*$-+,.";
  static const std::string literalChars = " ()x:/0123456789%\xdf";
  std::uniform_int_distribution<int> length(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  // Each mask gets its own share of format characters, so that long fields,
  // many short runs and nearly literal masks all occur.
  const int share = percent(rng);
  std::string mask(static_cast<std::size_t>(length(rng)), ' ');
  for (char& c : mask) {
    const std::string& pool = percent(rng) < share ? formatChars : literalChars;
    c = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
  }
  return mask;
}

void ExpectShapeKept(const std::string& mask, const std::string& got, const std::string& what) {
  ASSERT_EQ(got.size(), mask.size()) << what;
  const FieldBounds field = FindField(mask);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (i < field.start || i >= field.end) {
      ASSERT_EQ(got[i], mask[i]) << what << " at " << i;
    } else {
      ASSERT_NE(std::string("0123456789 *$-+,.").find(got[i]), std::string::npos) << what << " at " << i;
    }
  }
}

double RandomDouble(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: {  // any bit pattern: subnormals, huge values, infinities, NaN
      const std::uint64_t bits = rng();
      double d;
      static_assert(sizeof d == sizeof bits);
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 1: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 2: return std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    default: return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(rng), static_cast<int>(rng() % 200) - 100);
  }
}

TEST(FormatMaskProperty, RandomMasksKeepTheirLengthAndLiteralText) {
  std::mt19937 rng(20240611);
  std::mt19937_64 rng64(77);
  std::uniform_int_distribution<std::int32_t> anyInt(std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max());
  for (int n = 0; n < 4000; ++n) {
    const std::string mask = RandomMask(rng);
    const std::int32_t i = n % 2 ? anyInt(rng) : anyInt(rng) % 1000;
    ExpectShapeKept(mask, FormatMaskedLong(Str255(mask), i).Str(), '"' + mask + "\" " + std::to_string(i));
    const double d = RandomDouble(rng64);
    ExpectShapeKept(mask, FormatMasked(Str255(mask), d).Str(), '"' + mask + "\" " + std::to_string(d));
  }
}

std::string RightAligned(const std::string& digits, std::size_t width) {
  return digits.size() <= width ? Blanks(width - digits.size()) + digits : Repeat(width, '*');
}

TEST(FormatMaskProperty, PlainDigitRunsReadBackEveryInteger) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<std::int32_t> anyInt(std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<std::size_t> width(1, 40);
  for (int n = 0; n < 20000; ++n) {
    const std::int32_t value = n % 3 == 0 ? anyInt(rng) % 100000 : anyInt(rng);
    const std::size_t w = n % 2 ? width(rng) : 11;
    const std::string got = FormatMaskedLong(Str255(Repeat(w, '#')), value).Str();
    ASSERT_EQ(got, RightAligned(std::to_string(value), w)) << value << " in " << w;
  }
}

TEST(FormatMaskProperty, PlainDigitRunsRoundDoublesHalfUp) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> magnitude(-1e10, 1e10);
  std::uniform_int_distribution<std::size_t> width(1, 14);
  for (int n = 0; n < 20000; ++n) {
    double value = magnitude(rng);
    if (n % 4 == 0) value = std::round(value) + (n % 8 == 0 ? 0.5 : -0.5);  // exact ties
    if (n % 5 == 0) value = std::ldexp(value, -30);
    const double m = std::fabs(value);
    const double whole = std::floor(m);
    const long long rounded = static_cast<long long>(whole) + (m - whole >= 0.5 ? 1 : 0);
    const std::string expected = std::string(value < 0 ? "-" : "").append(std::to_string(rounded));
    const std::size_t w = width(rng);
    ASSERT_EQ(FormatMasked(Str255(Repeat(w, '#')), value).Str(), RightAligned(expected, w)) << value;
  }
}

// Values k/1024 have a short exact decimal expansion (k * 5^10 / 10^10), so
// the expected rounding can be computed with integers alone.
TEST(FormatMaskProperty, DecimalPlacesMatchExactIntegerRounding) {
  std::mt19937_64 rng(1234);
  std::uniform_int_distribution<long long> numerator(-(1LL << 36), 1LL << 36);
  std::uniform_int_distribution<int> places(0, 3);
  std::uniform_int_distribution<std::size_t> intPositions(1, 10);
  for (int n = 0; n < 20000; ++n) {
    const long long k = n % 3 == 0 ? numerator(rng) % 5000 : numerator(rng);
    const int d = places(rng);
    const std::size_t a = intPositions(rng);
    const double value = static_cast<double>(k) / 1024.0;
    const long long scaled = (k < 0 ? -k : k) * 9765625LL;  // |value| * 10^10
    long long unit = 1;
    for (int i = 0; i < 10 - d; ++i) unit *= 10;
    const long long q = scaled / unit + ((scaled % unit) * 10 / unit >= 5 ? 1 : 0);
    long long scale = 1;
    for (int i = 0; i < d; ++i) scale *= 10;
    std::string text = std::to_string(q / scale);
    if (d > 0) {
      const std::string frac = std::to_string(q % scale);
      text.append(".").append(static_cast<std::size_t>(d) - frac.size(), '0').append(frac);
    }
    if (k < 0) text.insert(text.begin(), '-');
    const std::string mask = Repeat(a, '#').append(d > 0 ? "." : "").append(Repeat(static_cast<std::size_t>(d), '#'));
    const std::size_t width = mask.size();
    std::string expected;
    if (text.size() <= width) {
      expected = Blanks(width - text.size()) + text;
    } else {
      expected = Repeat(a, '*').append(d > 0 ? "." : "").append(Repeat(static_cast<std::size_t>(d), '*'));
    }
    ASSERT_EQ(FormatMasked(Str255(mask), value).Str(), expected) << k << "/1024 in " << mask;
  }
}

}  // namespace
}  // namespace dwv
