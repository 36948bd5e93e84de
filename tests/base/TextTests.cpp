// UTF-8 checks and conversions, spaces and case, and C-locale numbers.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/Text.h"

using namespace tavelin::base;

// Pins down how the text helpers treat UTF-8, blanks, letter case and numbers, mostly as tables of
// input and expected result. Malformed bytes are part of the contract: decoding steps over them,
// replaces them or falls back to Latin-1, while trimming and lowercasing leave them in place. The
// number parsers return an empty optional for text they refuse, and they differ in what they
// accept, so each has its own table.
TEST(Text, UTF8SequencesAndValidity) {
  struct Case {
    const char* bytes;
    size_t length;  // of the sequence at the start; 0 when none is well formed
  };
  const Case cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x99\x82", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},              // stray continuation
      {"\xC0\x80", 0},          // overlong
      {"\xE0\x80\x80", 0},      // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xE2\x82", 0},  // cut short
      {"\xC3", 0},
  };
  for (const Case& c : cases) {
    const std::string s = c.bytes;
    EXPECT_EQ(utf8SequenceLength(s, 0), c.length) << s;
    // Each row holds at most one sequence, so the string is valid just when that sequence fills
    // it; a refused row has length 0 against a size of at least 1.
    EXPECT_EQ(isValidUTF8(s), c.length == s.size()) << s;
    // A malformed start still consumes one byte, so a loop stepping by this count moves on instead
    // of hanging.
    EXPECT_EQ(codePointAt(s, 0).second, c.length ? c.length : 1) << s;
  }
  EXPECT_EQ(codePointAt("\xF0\x9F\x99\x82", 0).first, U'\U0001F642');
  EXPECT_EQ(codePointAt("\xC0\x80", 0).first, char32_t(0xC0));  // a stray byte reads as itself
  EXPECT_TRUE(isValidUTF8(""));
  EXPECT_FALSE(isValidUTF8("caf\xE9 ok"));
  std::string out;
  for (char32_t cp : {U'a', U'é', U'€', U'\U0001F642'}) appendUTF8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82");
}

TEST(Text, LossyAndLatin1Decoding) {
  // Each maximal ill-formed subpart becomes one replacement character.
  EXPECT_EQ(utf8Lossy("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  // A0 may not follow ED, so the sequence ends at once and each of the three bytes gets its own
  // replacement.
  EXPECT_EQ(utf8Lossy("\xED\xA0\x80x"), "\uFFFD\uFFFD\uFFFDx");
  EXPECT_EQ(utf8Lossy("ñandú"), "ñandú");
  // The byte order mark is dropped only if the whole text is UTF-8; in the last case below it
  // stays and reads as three Latin-1 characters.
  EXPECT_EQ(utf8OrLatin1("\xEF\xBB\xBFTITLE"), "TITLE");
  EXPECT_EQ(utf8OrLatin1("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8OrLatin1("\xEF\xBB\xBF\xE9"), "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA9");  // not UTF-8: all Latin-1
}

TEST(Text, SpacesAndCase) {
  EXPECT_EQ(trimmed("\xC2\xA0 \tname\xE3\x80\x80\t", isBlank), "name");
  // E2 80 A8 is U+2028, the line separator: like the newline it is no blank, so isBlank trims
  // neither end.
  EXPECT_EQ(trimmed("\xE2\x80\xA8name\n", isBlank), "\xE2\x80\xA8name\n");
  EXPECT_EQ(trimmed("\xE2\x80\xA8name\n ", isBlankOrNewline), "name");
  EXPECT_EQ(trimmed(" \xFF ", isBlank), "\xFF");
  EXPECT_EQ(trimmed(" \t ", isBlank), "");
  EXPECT_EQ(lowercased("ÉCLAIR_Ñ Ω"), "éclair_ñ ω");
  // The literal is split because B is a hex digit and would be read as part of the \xFF escape.
  EXPECT_EQ(lowercased("A\xFF" "B"), "a\xFF" "b");
  EXPECT_EQ(asciiLowercased("Hand.CUBE É"), "hand.cube É");
}

TEST(Text, Integers) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},        {"+2", 2},       {"-33", -33},     {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},       {"-9223372036854775809", {}},
      {"", {}},        {"+", {}},       {"+-2", {}},      {"2.0", {}},
      {" 2", {}},      {"2x", {}},      {"0x10", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseInteger(text), expected) << text;
}

TEST(Text, Decimals) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.5", 1.5},   {"-0.25", -0.25}, {"+2", 2},       {".5", 0.5},    {"5.", 5},
      {"1e3", 1000},  {"1E-2", 0.01},   {"1e+2", 100},   {"1e-400", 0},  {"0.1", 0.1},
      {"1e400", {}},  {"-1e999", {}},   {"inf", {}},     {"nan", {}},    {"0x10", {}},
      {"", {}},       {".", {}},        {"1e", {}},      {"1.5.2", {}},  {"1,5", {}},
      {" 1", {}},     {"--1", {}},
  };
  // Too large is refused, while too small reads as zero: 1e400 is empty and 1e-400 is 0.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseDecimal(text), expected) << text;
  // Signed zeros compare equal, so only the sign bit shows that the minus survived the underflow.
  EXPECT_TRUE(std::signbit(*parseDecimal("-1e-400")));
  EXPECT_EQ(parseDecimal("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(Text, WholeDecimalsReadExactlyFromTheirText) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"3", 3},
      {"3.0", 3},
      {"2e1", 20},
      {"0.5e1", 5},
      {"1250e-3", {}},
      {"100e-2", 1},
      {"-0.0", 0},
      {"0e999999999", 0},
      {"1.5", {}},
      {"1.00000000000000000001", {}},  // a double would round it to 1
      {"9223372036854775807.0", INT64_MAX},
      {"922337203685477580.7e1", INT64_MAX},
      {"9223372036854775808", {}},
      {"-9223372036854775808.000", INT64_MIN},
      {"-9223372036854775809", {}},
      {"1e18", 1'000'000'000'000'000'000},
      {"1e19", {}},
      {"1e300", {}},
      {"abc", {}},
  };
  // Wholeness is judged after the exponent is applied: 1250e-3 is 1.25 and refused, 100e-2 is 1.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseWholeDecimal(text), expected) << text;
}

TEST(Text, FloatTokensReadAsStrtofDoes) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"0.5", 0.5f},     {"-1", -1.0f},   {"+.25", 0.25f}, {"1e0", 1.0f},  {"0x1p-1", 0.5f},
      {"-0X10", -16.0f}, {"inf", inf},    {"-Infinity", -inf}, {"1e39", inf}, {"1e-50", 0.0f},
      {"1e400", inf},    {"-1e400", -inf}, {"1e-400", 0.0f},
      {"", {}},          {"+-1", {}},      {"1 2", {}},     {"x", {}},      {"0x", {}},
  };
  // Unlike parseDecimal, this takes hex, inf and out-of-range values: 0x1p-1 is 1 × 2^-1 = 0.5,
  // and 1e39 overflows float to infinity.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseFloat(text), expected) << text;
  // NaN equals nothing, itself included, so it cannot sit in the table.
  EXPECT_TRUE(std::isnan(*parseFloat("nan")));
}

TEST(Text, FixedFormatting) {
  EXPECT_EQ(formatFixed(1.25, 1), "1.2");  // ties to even, as printf
  EXPECT_EQ(formatFixed(2.5, 0), "2");
  EXPECT_EQ(formatFixed(-0.5, 3), "-0.500");
  EXPECT_EQ(formatFixed(1e300, 0).size(), 301u);
  // 309 digits, the minus sign, the point and two decimals make 313.
  EXPECT_EQ(formatFixed(-std::numeric_limits<double>::max(), 2).size(), 313u);
}

TEST(Text, GeneralFormattingMatchesPrintfInTheCLocale) {
  for (double v : {0.0, -0.0, 0.5, 0.05, 0.123, 1.0, 1.25, 9.96, 12.0, 150.0, 1234.5, -3.75, 1e-5, 1e21}) {
    for (int precision : {1, 2, 3}) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.*g", precision, v);
      EXPECT_EQ(formatGeneral(v, precision), expected) << v << " at " << precision;
    }
  }
}
