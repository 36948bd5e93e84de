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

std::span<const AsciiCharset> asciiCharsets();

}  // namespace tavelin
