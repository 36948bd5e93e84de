// Text: UTF-8 checks and conversions, Unicode spaces and case, and numbers in the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavelin::base {

// --- UTF-8 ---

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i], or 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF, a cut).
size_t utf8SequenceLength(std::string_view s, size_t i);
bool isValidUTF8(std::string_view s);
// The code point at s[i] and its length in bytes; a byte that starts no well-formed sequence reads
// as itself, one byte long.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i);
void appendUTF8(std::string& out, char32_t codePoint);
// Bytes as UTF-8, each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);
// The text of a file's bytes: UTF-8 less a leading byte-order mark, else ISO Latin-1.
std::string utf8OrLatin1(std::string_view bytes);

// --- spaces and case ---

// Tab and the Unicode space separators (Zs).
bool isBlank(char32_t c);
// LF, VT, FF, CR, NEL, LS and PS.
bool isNewline(char32_t c);
inline bool isBlankOrNewline(char32_t c) { return isBlank(c) || isNewline(c); }
// `s` without the leading and trailing code points for which `drop` holds.
std::string_view trimmed(std::string_view s, bool (*drop)(char32_t));
// Unicode simple lower case; bytes that are not well-formed UTF-8 stay as they are.
std::string lowercased(std::string_view s);
// A to Z lowered, every other byte as it is.
std::string asciiLowercased(std::string_view s);

// --- numbers, whatever locale the process runs in ---

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<int64_t> parseInteger(std::string_view text);
// An optional sign, digits with an optional point, an optional exponent; nothing else (no
// infinity, NaN or hexadecimal). Beyond the double range: nothing; below it: zero of its sign.
std::optional<double> parseDecimal(std::string_view text);
// The integer a decimal text (the form parseDecimal takes) stands for exactly, when it is a whole
// number within the signed 64-bit range: "3.0" and "2e1" are whole, "1.5" and "1e19" are not.
std::optional<int64_t> parseWholeDecimal(std::string_view text);
// The whole text as a 32-bit float the way strtof reads it: decimal or hexadecimal, an optional
// sign, inf and nan; values beyond the float range become infinity or zero.
std::optional<float> parseFloat(std::string_view text);
// printf's "%.Nf" and "%.Ng" in the C locale, whatever locale the process runs in.
std::string formatFixed(double value, int precision);
std::string formatGeneral(double value, int precision);

}  // namespace tavelin::base
