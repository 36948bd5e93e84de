// The ascii effect's character sets; a set's position is the value of the "charset" parameter.
#pragma once

#include <span>
#include <string_view>

namespace tavelin {

struct AsciiCharset {
  std::string_view name;        // shown as the "charset" choice
  std::string_view characters;  // UTF-8, emptiest (a space) first, densest last
  int count;                    // characters (code points) in the set
};

// Constant here so that the effect's catalogue entry can name its choices after them.
inline constexpr AsciiCharset kAsciiCharsets[] = {
    {"clásico", " .:-=+*#%@", 10},
    {"bloques", " ░▒▓█", 5},
    {"detallado", " .'`^\",:;Il!i><~+_-?][}{1)(|\\/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$", 70},
    {"binario", " 01", 3},
    {"puntos", " ·•●", 4},
};

inline std::span<const AsciiCharset> asciiCharsets() { return kAsciiCharsets; }

}  // namespace tavelin
