// The ascii effect's character sets, from the emptiest glyph (a space) to the densest.
#include "model/AsciiCharsets.h"

namespace tavelin {

namespace {

constexpr AsciiCharset kCharsets[] = {
    {"clásico", " .:-=+*#%@", 10},
    {"bloques", " ░▒▓█", 5},
    {"detallado", " .'`^\",:;Il!i><~+_-?][}{1)(|\\/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$", 70},
    {"binario", " 01", 3},
    {"puntos", " ·•●", 4},
};

}  // namespace

std::span<const AsciiCharset> asciiCharsets() { return kCharsets; }

}  // namespace tavelin
