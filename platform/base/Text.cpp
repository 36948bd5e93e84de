// UTF-8, Unicode spaces and case, and C-locale number reading and printing.
#include "platform/base/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <locale.h>
#include <wctype.h>

namespace tavelin::base {

namespace {

// What a lead byte promises: the sequence length (0: no sequence starts here) and the bounds of
// the second byte, which rule out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
  size_t length;
  uint8_t lo, hi;
};

// Bytes 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5
// upwards would pass U+10FFFF; all of them fall through to length 0.
constexpr Lead leadOf(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  // E0 followed by 80 to 9F would encode a value below U+0800, which fits in two bytes.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // ED A0 would begin the surrogates at U+D800. This test must precede the E1 to EF range, which
  // also contains ED.
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  // F4 8F BF BF is U+10FFFF, the last code point, so the second byte stops at 8F.
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes from s[i] on form a well-formed prefix of the sequence the lead byte starts.
size_t wellFormedPrefix(std::string_view s, size_t i, const Lead& lead) {
  auto byteAt = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  // For length 0 this returns 0 and for ASCII 1, without looking at a second byte.
  if (lead.length <= 1) return lead.length;
  // Only the second byte has bounds that depend on the lead; later ones are checked against plain
  // 80 to BF.
  if (i + 1 >= s.size() || byteAt(1) < lead.lo || byteAt(1) > lead.hi) return 1;
  size_t good = 2;
  while (good < lead.length && i + good < s.size() && byteAt(good) >= 0x80 && byteAt(good) <= 0xBF) ++good;
  return good;
}

// The pieces of a decimal text: [sign] digits [. digits] [e [sign] digits], or [sign] . digits [...].
struct Decimal {
  bool negative = false;
  std::string_view unsignedText;  // the text after the sign
  std::string_view whole, fraction;
  int64_t exponent = 0;  // clamped far beyond any double's reach
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the whole grammar before from_chars sees the text, because from_chars would also take
// "inf" and "nan". The views point into the caller's text, so they are valid only as long as it
// is.
std::optional<Decimal> splitDecimal(std::string_view t) {
  Decimal d;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    d.negative = t[0] == '-';
    t.remove_prefix(1);
  }
  d.unsignedText = t;
  size_t i = 0;
  while (i < t.size() && isDigit(t[i])) ++i;
  d.whole = t.substr(0, i);
  if (i < t.size() && t[i] == '.') {
    const size_t start = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    d.fraction = t.substr(start, i - start);
  }
  // Rejects "", "." and "e5", while "5." and ".5" pass with one side empty.
  if (d.whole.empty() && d.fraction.empty()) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativeExponent = t[i++] == '-';
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) {
      // Clamping at every digit keeps the multiplication far from int64 overflow, however long the
      // exponent is.
      d.exponent = std::min<int64_t>(d.exponent * 10 + (t[i] - '0'), 1'000'000'000);
      ++i;
    }
    // An exponent mark needs at least one digit: "1e" and "1e+" are no numbers.
    if (i == start) return std::nullopt;
    if (negativeExponent) d.exponent = -d.exponent;
  }
  if (i != t.size()) return std::nullopt;
  return d;
}

// Whether a decimal too large or too small for a double is too small: its leading digit sits at or
// below the first place after the point.
bool underflows(const Decimal& d) {
  // Counts places from the first nonzero digit: "1e-400" gives -400 + 1 = -399, too small, while
  // "12e400" gives 402, too large.
  if (const size_t nz = d.whole.find_first_not_of('0'); nz != std::string_view::npos)
    return d.exponent + static_cast<int64_t>(d.whole.size() - nz) <= 0;
  const size_t nz = d.fraction.find_first_not_of('0');
  // Zeros after the point lower the leading digit: "0.001e400" gives 400 - 2 = 398, so it is too
  // large.
  return nz == std::string_view::npos || d.exponent - static_cast<int64_t>(nz) <= 0;
}

locale_t utf8Locale() {
  // Created once and kept for the life of the process. It is null when the system lacks C.UTF-8,
  // which lowercased checks.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

// --- UTF-8 ---

size_t utf8SequenceLength(std::string_view s, size_t i) {
  // Requires i < s.size(); the bytes after the lead are bounds-checked in wellFormedPrefix.
  const Lead lead = leadOf(static_cast<uint8_t>(s[i]));
  return wellFormedPrefix(s, i, lead) == lead.length ? lead.length : 0;
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // A shortcut for ASCII that skips the sequence check without changing the result.
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = utf8SequenceLength(s, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  const size_t length = utf8SequenceLength(s, i);
  // Covers ASCII and ill-formed bytes alike. Callers tell them apart by value: length 1 with a
  // value of 80 or more is a stray byte.
  if (length <= 1) return {b, 1};
  // The shift leaves the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC starts
  // as 2, becomes 82 and ends as 20AC, the euro sign.
  char32_t cp = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return {cp, length};
}

// Encodes by magnitude alone, six bits to each continuation byte: U+20AC becomes E2 82 AC. The
// value is not tested for being a valid code point.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Lead lead = leadOf(static_cast<uint8_t>(bytes[i]));
    // At least 1, so the loop always advances. F0 9F 92 followed by "A" has a good prefix of 3,
    // giving one U+FFFD and then the "A".
    const size_t good = lead.length == 0 ? 1 : wellFormedPrefix(bytes, i, lead);
    if (lead.length != 0 && good == lead.length) out.append(bytes.substr(i, good));
    else out.append("\xEF\xBF\xBD");
    i += good;
  }
  return out;
}

std::string utf8OrLatin1(std::string_view bytes) {
  // One ill-formed byte anywhere makes the whole text Latin-1; the two readings are never mixed.
  if (isValidUTF8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  // Latin-1 values equal the first 256 code points, so each byte converts directly, and those from
  // 80 up take two bytes.
  for (char c : bytes) appendUTF8(out, static_cast<uint8_t>(c));
  return out;
}

// --- spaces and case ---

bool isBlank(char32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Returns a view into `s` without copying. The front is trimmed first, and the backward scan never
// passes b, so a text made up of dropped code points ends empty.
std::string_view trimmed(std::string_view s, bool (*drop)(char32_t)) {
  size_t b = 0;
  while (b < s.size()) {
    const auto [cp, length] = codePointAt(s, b);
    if (!drop(cp)) break;
    b += length;
  }
  size_t e = s.size();
  while (e > b) {
    // The last code point: a well-formed sequence ending at e, else the last byte on its own.
    size_t start = e - 1;
    while (start > b && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    auto [cp, length] = codePointAt(s, start);
    // The sequence found must end exactly at e. In C3 A9 80 the scan goes back to C3, whose
    // sequence ends one byte early, so the trailing 80 is judged alone.
    if (start + length != e) {
      cp = static_cast<uint8_t>(s[e - 1]);
      start = e - 1;
    }
    if (!drop(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string lowercased(std::string_view s) {
  const locale_t utf8 = utf8Locale();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto [cp, length] = codePointAt(s, i);
    // A well-formed sequence of one byte is below 80, so this can only be an ill-formed byte.
    // Encoding its value would turn it into two bytes.
    if (length == 1 && cp >= 0x80) {
      out.push_back(s[i]);  // a stray byte stays as it is
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else {
      // Without the locale the code point is written back unchanged, so only ASCII is lowered.
      appendUTF8(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
    i += length;
  }
  return out;
}

std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// --- numbers ---

std::optional<int64_t> parseInteger(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // Reading into an unsigned type makes from_chars refuse a second sign, as in "+-5", and leaves
  // room for the magnitude 2^63.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, 10);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<double> parseDecimal(std::string_view text) {
  const std::optional<Decimal> d = splitDecimal(text);
  if (!d) return std::nullopt;
  const std::string_view t = d->unsignedText;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Tested before the range error, because from_chars reports where the number ended even when the
  // value does not fit.
  if (end != t.data() + t.size()) return std::nullopt;
  // from_chars reports too large and too small with the same error, so the digits decide: "1e-400"
  // becomes 0, "1e400" yields nothing.
  if (ec == std::errc::result_out_of_range && underflows(*d)) v = 0;
  else if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  // The sign is applied last, so "-0" and an underflowing negative give negative zero.
  return d->negative ? -v : v;
}

std::optional<int64_t> parseWholeDecimal(std::string_view text) {
  const std::optional<Decimal> d = splitDecimal(text);
  if (!d) return std::nullopt;
  // The significant digits, and the power of ten that scales them to the value.
  std::string digits = std::string(d->whole) + std::string(d->fraction);
  // Dropping the point divides the scale by ten per decimal: "12.50e1" becomes 1250 with scale 1 -
  // 2 = -1.
  int64_t scale = d->exponent - static_cast<int64_t>(d->fraction.size());
  const size_t first = digits.find_first_not_of('0');
  // Zero is whole whatever its exponent, so "0e-5" gives 0 before the scale is tested.
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  const size_t last = digits.find_last_not_of('0');
  // Each trailing zero removed moves into the scale: 1250 with scale -1 becomes 125 with scale 0,
  // a whole number.
  scale += static_cast<int64_t>(digits.size() - 1 - last);
  digits.erase(last + 1);
  // The last digit is not 0, so a negative scale leaves a fraction; 2^63 has 19 digits.
  if (scale < 0 || static_cast<int64_t>(digits.size()) + scale > 19) return std::nullopt;
  uint64_t magnitude = 0;
  // Cannot overflow: at most 19 digits are left, and 10^19 - 1 fits in an unsigned 64-bit integer.
  for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  for (int64_t k = 0; k < scale; ++k)
    if (__builtin_mul_overflow(magnitude, uint64_t{10}, &magnitude)) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (d->negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<float> parseFloat(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The sign is already taken, but from_chars accepts a minus itself, so "+-1" would pass without
  // this test.
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  auto format = std::chars_format::general;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    format = std::chars_format::hex;
    // from_chars reads hexadecimal floats without the "0x" prefix. A bare "0x" stays in the
    // general format and fails at the "x".
    t.remove_prefix(2);
  }
  const char* const end = t.data() + t.size();
  float v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), end, v, format);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: through a double, else to infinity or zero by the exponent's sign.
    double d = 0;
    const auto [dp, dec] = std::from_chars(t.data(), end, d, format);
    if (dp != end) return std::nullopt;
    if (dec == std::errc()) {
      // For example, "1e-50" fits a double and narrows to 0.
      v = static_cast<float>(d);
    } else {
      const size_t e = t.find_last_of(format == std::chars_format::hex ? "pP" : "eE");
      const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
      v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

namespace {

std::string formatAs(double value, std::chars_format form, int precision) {
  // The longest form: a sign, 309 digits before the point, the point and the decimals.
  std::string out(std::numeric_limits<double>::max_exponent10 + 4 + std::max(precision, 0), '\0');
  const auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), value, form, precision);
  // A result that does not fit the buffer gives an empty string instead of a cut number.
  if (ec != std::errc()) return {};
  // to_chars writes no terminator, so the unused tail of the buffer is cut off here.
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

}  // namespace

std::string formatFixed(double value, int precision) { return formatAs(value, std::chars_format::fixed, precision); }

std::string formatGeneral(double value, int precision) {
  return formatAs(value, std::chars_format::general, precision);
}

}  // namespace tavelin::base
