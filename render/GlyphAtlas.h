// The ascii effect's glyph atlas: one strip of equal cells, one character each, white marks on
// black in one raw channel, drawn once per character string and kept.
#pragma once

#include <string_view>

#include "platform/gfx/Image.h"

namespace tavelin {

namespace Glyphs {

struct Size {
  double width = 1;
  double height = 1;
};

struct Atlas {
  gfx::Image image;  // (0, 0, count · glyph.width, glyph.height), raw single channel
  int count = 1;     // cells in the strip
  Size glyph;        // one cell, in atlas pixels
};

}  // namespace Glyphs

// Thread-safe and cached by the string. When the strip cannot be drawn: a 1×1 black atlas of one
// cell, not cached.
Glyphs::Atlas makeGlyphAtlas(std::string_view characters);

}  // namespace tavelin
