// The value texts and slider arithmetic of the control panels: each parameter's slider range,
// the thin slider's mapping and snapping, the logarithmic zoom track, and the numbers the rows show.
#pragma once

#include <string>

#include "model/Param.h"

namespace tavelin::panels {

// How a parameter row shows its parameter: the slider's span, whether it fills from the centre,
// and the kind of value text.
enum class ValueText : uint8_t { signedPercent, percent, oneDecimal };
struct ParamRowSpec {
  Param param;
  double lower, upper;
  bool bipolar;
  ValueText text;
};
const ParamRowSpec& rowSpec(Param p);
// The neutral value a look has when it stores none (1.5 for grain size, else 0).
double neutralValue(Param p);

// "+13", "0", "−50" (U+2212) for bipolar parameters; "%.1f" for grain size; "%.0f" of v × 100 else.
std::string formatParamValue(Param p, double value);
// The LUT amount as a whole percent ("%.0f" of amount × 100).
std::string percentText(double amount);
// The zoom as "2×", "1,3×": tenths rounded half away from zero, a decimal comma, no ",0".
std::string zoomText(double zoom);
// A LUT's shown name: every "-" a blank.
std::string shownLUTName(const std::string& name);

// The thin slider: the value a pointer at x over a track of width w sets (the bound past either
// end; exactly 0 within 2 % of the span of 0 when bipolar).
double sliderValueAt(double x, double width, double lower, double upper, bool bipolar);
// Where the knob's centre sits for a value (not clamped: values outside the range leave the track).
double sliderKnobX(double value, double width, double lower, double upper);
// The fill: from the centre (bipolar) or the leading end to the knob.
struct SliderFill {
  double x, width;
};
SliderFill sliderFill(double value, double width, double lower, double upper, bool bipolar);

// The zoom track from the smallest zoom the source allows up to 8×, on a logarithmic position.
// One lower bound serves both directions, so a position read and written back is the same zoom.
struct ZoomTrack {
  double minZoom;  // at most 1
  static constexpr double kMaxZoom = 8;
  double position(double zoom) const;   // 0…1; a zoom below the minimum reads as 0
  double zoomAt(double position) const;
};

}  // namespace tavelin::panels

namespace tavelin::panels {
// The character that stands for a named symbol in the panels' text font ("•" for a name it lacks).
std::string_view symbolGlyph(std::string_view symbol);
}  // namespace tavelin::panels
