// Draws glyph atlases with Pango and Cairo in DejaVu Sans Mono and keeps them by character string.
#include "render/GlyphAtlas.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

namespace tavelin {

namespace {

// 48 pixels: the size at which a 48-point font draws in a bitmap of one pixel a point.
constexpr double kFontPixels = 48;
constexpr const char* kFontFamily = "DejaVu Sans Mono";

// The shade characters drawn as patterns of 4-pixel squares rather than as text.
struct BlockRow {
  gunichar character;
  int value;  // 1 light shade, 2 medium, 3 dark, 4 full block
};
constexpr BlockRow kBlocks[] = {{0x2591, 1}, {0x2592, 2}, {0x2593, 3}, {0x2588, 4}};

// Returns 0 for a character that is drawn as text, which is why the values in the table start at
// 1.
int blockValue(gunichar c) {
  for (const BlockRow& b : kBlocks)
    if (b.character == c) return b.value;
  return 0;
}

// Works on 2×2 groups of squares: value 1 lights one of the four, 2 lights two diagonally as a
// checkerboard, 3 is the inverse of 1 and lights three, and 4 falls to the default and lights them
// all.
bool blockSquareLit(int value, int r, int c) {
  const bool rEven = r % 2 == 0, cEven = c % 2 == 0;
  switch (value) {
    case 1: return rEven && cEven;
    case 2: return (r + c) % 2 == 0;
    case 3: return !(rEven && cEven);
    default: return true;
  }
}

// Count and cell size keep their defaults of 1, matching the 1×1 image, so a caller that divides
// by them never meets a zero.
Glyphs::Atlas failedAtlas() {
  Glyphs::Atlas a;
  a.image = gfx::Image::color({0, 0, 0, 1}).cropped({0, 0, 1, 1});
  return a;
}

// The characters (grapheme clusters) of valid UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> splitCharacters(const std::string& text) {
  std::vector<std::string> out;
  // Invalid UTF-8 gives no characters, just as empty text does, and drawAtlas then reports
  // failure.
  if (text.empty() || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return out;
  const glong chars = g_utf8_strlen(text.data(), gssize(text.size()));
  // Pango describes the positions between characters, both ends included, so n characters need n +
  // 1 entries.
  std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
  pango_get_log_attrs(text.data(), int(text.size()), -1, pango_language_from_string("C"), attrs.data(),
                      int(attrs.size()));
  const char* start = text.data();
  const char* p = start;
  for (glong i = 0; i < chars; ++i) {
    p = g_utf8_next_char(p);
    // A cluster ends where a cursor may stand after this character: "e" followed by a combining
    // accent stays one string and takes one cell. The last character closes its cluster in any
    // case.
    if (attrs[size_t(i) + 1].is_cursor_position || i + 1 == chars) {
      out.emplace_back(start, p);
      start = p;
    }
  }
  return out;
}

// Kept for the life of the process and used only under the atlas lock.
PangoFontMap* fontMap() {
  static PangoFontMap* map = pango_cairo_font_map_new();
  return map;
}

std::optional<Glyphs::Atlas> drawAtlas(const std::string& text) {
  const std::vector<std::string> characters = splitCharacters(text);
  const int n = int(characters.size());
  if (n == 0) return std::nullopt;

  PangoContext* context = pango_font_map_create_context(fontMap());
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  pango_context_set_font_description(context, font);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  const double ascent = double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
  const double descent = double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  pango_font_metrics_unref(metrics);

  auto layoutOf = [&](const std::string& s) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, s.data(), int(s.size()));
    return layout;
  };
  auto typographicWidth = [](PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return double(logical.width) / PANGO_SCALE;
  };
  PangoLayout* m = layoutOf("M");
  // Every cell is as wide as "M", rounded up to whole pixels, so that cell p starts exactly at p ·
  // cw.
  const int cw = int(std::ceil(typographicWidth(m)));
  g_object_unref(m);
  const int ch = int(std::ceil(ascent + descent));

  std::optional<Glyphs::Atlas> result;
  // Cairo reports a failed creation through the surface's status and not as a null pointer, so the
  // destroy at the end is valid on every path.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, n * cw, ch);
  if (cw > 0 && ch > 0 && int64_t(n) * cw <= 32767 && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    for (int p = 0; p < n; ++p) {
      const int x0 = p * cw;
      // Only the first code point of a cluster decides whether the cell is a shade pattern.
      const gunichar c = g_utf8_get_char(characters[size_t(p)].c_str());
      if (int value = blockValue(c)) {
        // Squares counted from the cell's bottom-left corner, as the picture's y-up rows run.
        for (int r = 0, y = 0; y < ch; ++r, y += 4)
          for (int col = 0, x = 0; x < cw; ++col, x += 4)
            if (blockSquareLit(value, r, col)) {
              // Squares at the top and right are cut to the cell so they can't spill into the next
              // one. With ch = 57 the last row starts at y = 56, is 1 pixel high and lands at
              // Cairo's y = 0, since Cairo counts rows downwards.
              const int hgt = std::min(4, ch - y);
              cairo_rectangle(cr, x0 + x, ch - y - hgt, std::min(4, cw - x), hgt);
            }
        // One fill paints all the squares gathered in the path and empties it for the next cell.
        cairo_fill(cr);
        continue;
      }
      PangoLayout* layout = layoutOf(characters[size_t(p)]);
      const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
      // Centres the glyph in its cell: a 25-pixel layout in a 29-pixel cell starts 2 pixels in. A
      // layout is placed by its top, so its own baseline is subtracted to put all characters on
      // one line at ch − descent, even when a substitute font has another ascent.
      cairo_move_to(cr, x0 + (cw - typographicWidth(layout)) * 0.5, (ch - descent) - baseline);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
    }
    cairo_destroy(cr);
    // Pending drawing must reach the memory before the pixels are read directly.
    cairo_surface_flush(surface);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      // Cairo may pad its rows, so its stride is passed on instead of the width. The pixels are
      // copied because the surface is destroyed below.
      gfx::BitmapView view{const_cast<unsigned char*>(data), n * cw, ch, stride, gfx::PixelFormat::R8, true};
      gfx::Image image = data ? gfx::Image::fromPixelsCopy(view, gfx::ColorTag::raw) : gfx::Image();
      if (!image.isEmpty()) result = Glyphs::Atlas{image, n, {double(cw), double(ch)}};
    }
  }
  cairo_surface_destroy(surface);
  pango_font_description_free(font);
  g_object_unref(context);
  return result;
}

}  // namespace

Glyphs::Atlas makeGlyphAtlas(std::string_view characters) {
  static std::mutex lock;
  static std::map<std::string, Glyphs::Atlas, std::less<>> cache;
  // Held through the drawing as well: two callers asking for the same new string draw it once, and
  // the shared font map is used by one thread at a time.
  std::lock_guard guard(lock);
  if (auto it = cache.find(characters); it != cache.end()) return it->second;
  std::optional<Glyphs::Atlas> atlas = drawAtlas(std::string(characters));
  if (!atlas) return failedAtlas();
  return cache.emplace(std::string(characters), *atlas).first->second;
}

}  // namespace tavelin
