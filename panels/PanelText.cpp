// The panels' value texts and slider arithmetic.
#include "panels/PanelText.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/base/Text.h"

namespace tavelin::panels {

namespace {

using enum Param;
constexpr auto S = ValueText::signedPercent;
constexpr auto P = ValueText::percent;

// Each row holds the parameter, its lower and upper bound, whether it is bipolar, and its text
// form. The bipolar rows run from -1 to 1, so zero lies in the middle of the track, where
// sliderFill starts their bar.
constexpr std::array<ParamRowSpec, 28> kRows{{
    {exposure, -1, 1, true, S},    {brightness, -1, 1, true, S}, {contrast, -1, 1, true, S},
    {film, 0, 1, false, P},        {highlights, -1, 1, true, S}, {shadows, -1, 1, true, S},
    {fade, 0, 1, false, P},        {sharpness, -1, 1, true, S},  {sfumato, 0, 1, false, P},
    {vignette, 0, 1, false, P},    {chiaro, 0, 1, false, P},     {saturation, -1, 1, true, S},
    {vibrance, -1, 1, true, S},    {temperature, -1, 1, true, S}, {tint, -1, 1, true, S},
    {hue, -1, 1, true, S},         {skin, 0, 1, false, P},       {mono, 0, 1, false, P},
    {sepia, 0, 1, false, P},       {split, 0, 1, false, P},      {grain, 0, 1, false, P},
    {grainSize, 0.5, 4, false, ValueText::oneDecimal},           {holo, 0, 1, false, P},
    {chroma, 0, 1, false, P},      {bloom, 0, 1, false, P},      {posterize, 0, 1, false, P},
    {scanlines, 0, 1, false, P},   {crackle, 0, 1, false, P},
}};

// rowSpec uses the enumerator as an index, so a row out of place would give one parameter
// another's range. Two swapped rows, or one left out in the middle, stop the build at the
// assertion below.
constexpr bool rowsFollowParams() {
  for (size_t i = 0; i < kRows.size(); ++i)
    if (size_t(kRows[i].param) != i) return false;
  return true;
}
static_assert(rowsFollowParams(), "one row per parameter, in enumeration order");

}  // namespace

// There is no bounds check: p must be a real enumerator, so callers holding a plain number check
// it first.
const ParamRowSpec& rowSpec(Param p) { return kRows[size_t(p)]; }

double neutralValue(Param p) { return p == grainSize ? 1.5 : 0; }

// For signed percentages 0.25 reads "+25", and -0.4 reads "40" behind a true minus sign (U+2212).
// 0.004 rounds to 0 and reads "0" without a sign.
std::string formatParamValue(Param p, double value) {
  const ParamRowSpec& spec = rowSpec(p);
  switch (spec.text) {
    case ValueText::signedPercent: {
      const long long n = std::llround(value * 100);  // halves away from zero
      if (n == 0) return "0";
      // The number is negated before printing, so that to_string adds no hyphen of its own after
      // the minus sign.
      return n > 0 ? "+" + std::to_string(n) : "\u2212" + std::to_string(-n);
    }
    case ValueText::oneDecimal:
      return base::formatFixed(value, 1);
    case ValueText::percent:
      break;
  }
  return base::formatFixed(value * 100, 0);
}

std::string percentText(double amount) { return base::formatFixed(amount * 100, 0); }

std::string zoomText(double zoom) {
  // Rounding comes before the test for a whole number, so 2.04 becomes 2 and reads "2×", while
  // 1.25 becomes 1.3 and reads "1,3×".
  const double r = std::round(zoom * 10) / 10;  // std::round goes half away from zero
  std::string text;
  if (r == std::floor(r)) {
    text = base::formatFixed(r, 0);
  } else {
    text = base::formatFixed(r, 1);
    std::replace(text.begin(), text.end(), '.', ',');
  }
  return text + "\u00D7";
}

// For display only: "a-b" and "a b" look the same afterwards, so lookups need the original name.
std::string shownLUTName(const std::string& name) {
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '-', ' ');
  return shown;
}

// Positions beyond the track are held to its ends, and a track without width gives the lower
// bound.
double sliderValueAt(double x, double width, double lower, double upper, bool bipolar) {
  const double span = upper - lower;
  const double t = width > 0 ? x / width : 0;
  double v = t <= 0 ? lower : t > 1 ? upper : lower + span * t;
  // Near zero a bipolar slider snaps to exactly 0. From -1 to 1 the span is 2 and the zone 0.04 to
  // either side: on a track 200 wide, x = 103 gives 0.03 and becomes 0, while x = 110 gives 0.1
  // and stays.
  if (bipolar && std::abs(v) < 0.02 * span) v = 0;
  return v;
}

// The inverse of sliderValueAt apart from its snapping. The value is not held to the range, so one
// above upper lands beyond the track's width. An empty range gives 0 instead of a division by
// zero.
double sliderKnobX(double value, double width, double lower, double upper) {
  const double span = upper - lower;
  return span != 0 ? (value - lower) / span * width : 0;
}

// Returns the left edge and the length of the bar between its origin and the knob. For -0.5 in -1
// to 1 on a width of 200, the knob is at 50 and the origin at 100, giving 50 and 50; for 0.5 the
// knob is at 150, giving 100 and 50.
SliderFill sliderFill(double value, double width, double lower, double upper, bool bipolar) {
  const double k = sliderKnobX(value, width, lower, upper);
  const double c = bipolar ? width / 2 : 0;
  return {std::min(c, k), std::abs(k - c)};
}

// The scale is logarithmic, so equal distances multiply the zoom by equal factors and the middle
// of the track is the geometric mean of both limits. minZoom must be positive for its logarithm to
// be finite.
double ZoomTrack::position(double zoom) const {
  const double lnMin = std::log(minZoom), lnMax = std::log(kMaxZoom);
  // Without a real range between the limits the division below would fail, so the knob rests at 0.
  if (!(lnMax > lnMin)) return 0;
  // A zoom under minZoom counts as minZoom, but one above kMaxZoom gives a position greater than
  // 1.
  return (std::log(std::max(minZoom, zoom)) - lnMin) / (lnMax - lnMin);
}

// The inverse of position(): 0 gives minZoom and 1 gives kMaxZoom, up to floating-point rounding.
// Positions outside 0 to 1 are not held back and lead past those limits.
double ZoomTrack::zoomAt(double position) const {
  const double lnMin = std::log(minZoom), lnMax = std::log(kMaxZoom);
  return std::exp(lnMin + position * (lnMax - lnMin));
}

}  // namespace tavelin::panels

namespace tavelin::panels {

namespace {
// The views point at string literals, so a glyph returned from the table stays valid for the whole
// run.
struct GlyphRow {
  std::string_view symbol, glyph;
};
constexpr GlyphRow kGlyphs[] = {
    {"sun.max", "\u2600"}, {"drop", "\u25D2"}, {"sparkles", "\u2726"}, {"square.3.layers.3d", "\u2750"},
    {"arrow.uturn.backward", "\u21B6"}, {"square.and.arrow.down", "\u2913"},
    {"plus.square.on.square", "\u229E"}, {"pencil", "\u270E"}, {"trash", "\u2715"},
    {"rotate.right", "\u21BB"}, {"arrow.left.and.right", "\u2194"}, {"arrow.up.and.down", "\u2195"},
    {"arrow.counterclockwise", "\u21BA"}, {"level", "\u2296"}, {"plus.magnifyingglass", "\u2295"},
    {"bookmark", "\u2691"}, {"plusminus.circle", "\u00B1"}, {"circle.lefthalf.filled", "\u25D0"},
    {"film.stack", "\u25A4"}, {"sun.max.circle", "\u263C"}, {"moon", "\u263E"}, {"circle.dotted", "\u25CC"},
    {"triangle", "\u25B3"}, {"aqi.medium", "\u2237"}, {"circle.circle", "\u25CE"}, {"lamp.desk", "\u25D3"},
    {"drop.halffull", "\u25D1"}, {"thermometer.medium", "\u2103"}, {"eyedropper", "\u2710"},
    {"paintpalette", "\u25C8"}, {"face.smiling", "\u263A"}, {"circle.righthalf.filled.inverse", "\u25D1"},
    {"photo.artframe", "\u25A3"}, {"film", "\u25A5"}, {"circle.grid.3x3", "\u2237"},
    {"circle.grid.2x2", "\u2237"}, {"camera.filters", "\u25CE"}, {"light.max", "\u2739"},
    {"paintbrush.pointed", "\u270E"}, {"tv", "\u25AD"}, {"square.split.diagonal.2x2", "\u25A7"},
    {"checkmark", "\u2713"}, {"cube", "\u2B21"}, {"crop", "\u2317"},
    // The layers panel's kinds and buttons.
    {"plus", "+"}, {"arrow.up", "\u2191"}, {"arrow.down", "\u2193"}, {"banknote", "\u00A4"},
    {"camera.macro", "\u273F"}, {"doc.richtext", "\u00B6"}, {"square.split.bottomrightquarter", "\u25F3"},
    {"water.waves", "\u2248"}, {"checkerboard.rectangle", "\u25A6"}, {"circle.grid.3x3.fill", "\u283F"},
    {"printer", "\u2261"}, {"camera.aperture", "\u2742"}, {"textformat.abc", "Ab"},
    {"square.grid.4x3.fill", "\u25A9"}, {"circle.lefthalf.striped.horizontal", "\u25D0"},
    {"chevron.up.chevron.down", "\u21C5"},
    // The effect and banknote controls.
    {"angle", "\u2220"}, {"aqi.low", "\u2234"}, {"arrow.left.and.right.circle", "\u21C6"},
    {"arrow.left.arrow.right", "\u21C4"}, {"arrow.up.left.and.arrow.down.right", "\u2922"},
    {"arrow.uturn.backward.circle", "\u21BA"}, {"c.circle", "C"}, {"c.square", "c"}, {"k.circle", "K"},
    {"k.square", "k"}, {"m.circle", "M"}, {"m.square", "m"}, {"y.circle", "Y"}, {"y.square", "y"},
    {"chart.bar", "\u258A"}, {"chart.line.uptrend.xyaxis", "\u2197"}, {"circle", "\u25CB"},
    {"circle.dashed", "\u25CC"}, {"circle.dotted.circle", "\u2299"}, {"cloud.fog", "\u2601"},
    {"dial.medium", "\u25D4"}, {"dice", "\u2684"}, {"face.dashed", "\u263B"}, {"hexagon", "\u25C7"},
    {"line.3.horizontal", "\u2261"}, {"line.3.horizontal.decrease", "\u2263"}, {"lineweight", "\u2550"},
    {"number", "#"}, {"oval", "\u25EF"}, {"person.2", "\u2687"}, {"person.and.background.dotted", "\u2689"},
    {"person.crop.rectangle", "\u2616"}, {"point.topleft.down.to.point.bottomright.curvepath", "\u2935"},
    {"rainbow", "\u2312"}, {"rectangle.roundedtop", "\u2313"}, {"rectangle.split.1x2", "\u229F"},
    {"rectangle.split.2x1", "\u25EB"}, {"rectangle.split.2x2", "\u25A6"}, {"scope", "\u229A"},
    {"scribble", "\u223F"}, {"scribble.variable", "\u2248"}, {"seal", "\u273A"}, {"shadow", "\u25E9"},
    {"shuffle", "\u21CC"}, {"slider.horizontal.below.rectangle", "\u22B6"}, {"sparkle", "\u2727"},
    {"speedometer", "\u25F7"}, {"square.dashed", "\u2B1A"}, {"square.grid.2x2", "\u229E"},
    {"square.grid.3x1.below.line.grid.1x2", "\u25A4"}, {"square.grid.3x3", "\u25A6"},
    {"square.on.circle", "\u25D8"}, {"square.on.square", "\u25F0"}, {"square.split.diagonal", "\u25EA"},
    {"square.stack.3d.down.right", "\u274F"}, {"sun.min", "\u2742"}, {"textformat.size", "A"},
    {"tornado", "\u2941"}, {"waveform", "\u223F"}, {"waveform.path", "\u2301"}, {"wind", "\u223E"},
    {"hand.draw", "\u270D"},
};
}  // namespace

// Searches the table from the top, so the first of two rows with the same symbol would win.
// Several symbols share a glyph, so a glyph does not identify its symbol. An unlisted symbol gives
// a bullet, never an empty text.
std::string_view symbolGlyph(std::string_view symbol) {
  for (const GlyphRow& row : kGlyphs)
    if (row.symbol == symbol) return row.glyph;
  return "\u2022";
}

}  // namespace tavelin::panels
