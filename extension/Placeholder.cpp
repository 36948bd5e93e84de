// Drawing the placeholder with Cairo and Pango, straight into the buffer's BGRA memory (Cairo's
// premultiplied ARGB32 on a little-endian machine). Geometry is given with y growing upward.
#include "extension/Placeholder.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cctype>
#include <cmath>
#include <cstring>

namespace tavelin {

namespace {

// Generic grey is encoded with a gamma of 2.2; the gradient runs in sRGB, so its two greys are
// converted into sRGB first.
double srgbFromGenericGrey(double v) {
  const double linear = std::pow(v, 2.2);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

constexpr double kInnerGrey = 0.13;
constexpr double kOuterGrey = 0.07;
constexpr double kEndRadius = 0.62;  // of the width

struct Line {
  const char* text;
  bool title;       // the serif face at semibold; else the system face, regular
  double size;      // pixels
  double alpha;     // of white
  double lowerEdge; // below the horizontal centre line
};
constexpr Line kLines[] = {
    {kPlaceholderTitle, true, 64, 0.92, 8},
    {kPlaceholderHint, false, 22, 0.45, 52},
};
constexpr double kKerning = 0.02;  // of the size, after every character

bool hasFamily(PangoFontMap* map, const std::string& family) {
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    const char* name = pango_font_family_get_name(families[i]);
    found = name && g_ascii_strcasecmp(name, family.c_str()) == 0;
  }
  g_free(families);
  return found;
}

void drawLine(cairo_t* cr, PangoLayout* layout, const Line& line, const std::string& family,
              PangoWeight weight, int width, int height) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, family.c_str());
  pango_font_description_set_weight(font, weight);
  pango_font_description_set_absolute_size(font, line.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(std::lround(kKerning * line.size * PANGO_SCALE))));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout, line.text, -1);

  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  const double textWidth = double(logical.width) / PANGO_SCALE;
  const double textHeight = double(logical.height) / PANGO_SCALE;
  // The text's box: centred across, its lower edge `lowerEdge` below the centre line.
  const double x = (width - textWidth) / 2;
  const double bottomFromTop = height - (height / 2.0 - line.lowerEdge);
  cairo_move_to(cr, x - double(logical.x) / PANGO_SCALE, bottomFromTop - textHeight - double(logical.y) / PANGO_SCALE);
  cairo_set_source_rgba(cr, 1, 1, 1, line.alpha);
  pango_cairo_show_layout(cr, layout);
}

}  // namespace

std::optional<PixelBuffer> makePlaceholder(media::PixelBufferPool& pool, int width, int height,
                                           const PlaceholderFonts& fonts) {
  if (width <= 0 || height <= 0) return std::nullopt;
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (out.stride <= 0) return std::nullopt;
  out.pixels = pool.acquire(size_t(out.stride) * size_t(height));
  if (!out.pixels) return std::nullopt;

  cairo_surface_t* surface = cairo_image_surface_create_for_data(out.pixels.get(), CAIRO_FORMAT_ARGB32,
                                                                 width, height, out.stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return out;  // undrawn
  }
  cairo_t* cr = cairo_create(surface);

  // Background: the whole picture, the corners included, takes the gradient; past its end circle
  // it keeps the outer grey.
  const double cx = width / 2.0, cy = height / 2.0;
  cairo_pattern_t* gradient = cairo_pattern_create_radial(cx, cy, 0, cx, cy, kEndRadius * width);
  const double inner = srgbFromGenericGrey(kInnerGrey), outer = srgbFromGenericGrey(kOuterGrey);
  cairo_pattern_add_color_stop_rgb(gradient, 0, inner, inner, inner);
  cairo_pattern_add_color_stop_rgb(gradient, 1, outer, outer, outer);
  cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);

  // Text unhinted, at fractional positions, as the geometry gives it.
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  const bool serif = hasFamily(map, fonts.serif);
  for (const Line& line : kLines) {
    if (line.title && serif)
      drawLine(cr, layout, line, fonts.serif, PANGO_WEIGHT_SEMIBOLD, width, height);
    else
      drawLine(cr, layout, line, fonts.system, PANGO_WEIGHT_NORMAL, width, height);
  }
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace tavelin
