// Built-in filters of the picture engine. Each returns nothing where the filter would yield no
// output (an empty input, a bad argument); scalar inputs are 32-bit floats as the filters take.
// Per-pixel filters are colour kernels, so they fuse with their neighbours.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::gfx {

// --- with the engine -------------------------------------------------------------------------
// Blend from `input` (time 0) to `target` (time 1); time is clamped to 0 … 1.
std::optional<Image> dissolveTransition(const Image& input, const Image& target, float time);
// Gaussian blur of standard deviation `radius`; the extent grows by 3 radius on each side.
std::optional<Image> gaussianBlur(const Image& input, float radius);
// A 3D colour lookup: `data` holds size³ RGBA float entries, red fastest, then green, then blue,
// in the colour space's encoded values (sRGB here). Trilinear. Nothing when the data is not
// size³ · 4 floats or size < 2.
std::optional<Image> colorCubeWithColorSpace(const Image& input, int size,
                                             std::shared_ptr<const std::vector<float>> data);
// The sRGB transfer curves, applied to the working values.
std::optional<Image> linearToSRGBToneCurve(const Image& input);
std::optional<Image> sRGBToneCurveToLinear(const Image& input);
// High-quality scaling by `scale` (width also by `aspectRatio`), Lanczos-windowed.
std::optional<Image> lanczosScaleTransform(const Image& input, float scale, float aspectRatio = 1);
// The average colour over `rect` as a 1×1 picture at (rect.x, rect.y). Nothing for an empty or
// infinite rectangle.
std::optional<Image> areaAverage(const Image& input, const Rect& rect);

// --- with the grading chain ------------------------------------------------------------------
std::optional<Image> colorControls(const Image& input, float saturation, float brightness, float contrast);
std::optional<Image> exposureAdjust(const Image& input, float ev);
// neutral and targetNeutral: (temperature in kelvin, tint).
std::optional<Image> temperatureAndTint(const Image& input, Point neutral, Point targetNeutral);
std::optional<Image> highlightShadowAdjust(const Image& input, float radius, float shadowAmount,
                                           float highlightAmount);
// Five control points of a monotone curve through 0 … 1, applied to each channel.
std::optional<Image> toneCurve(const Image& input, const Point points[5]);
std::optional<Image> hueAdjust(const Image& input, float angle);
std::optional<Image> sepiaTone(const Image& input, float intensity);
std::optional<Image> photoEffectNoir(const Image& input);
std::optional<Image> colorMatrix(const Image& input, const Vec4& r, const Vec4& g, const Vec4& b,
                                 const Vec4& a, const Vec4& bias);
std::optional<Image> vignetteEffect(const Image& input, Point center, float radius, float intensity,
                                    float falloff);
std::optional<Image> bloom(const Image& input, float radius, float intensity);
std::optional<Image> softLightBlendMode(const Image& input, const Image& background);
// A gradient from colour0 at point0 to colour1 at point1 (smoothstep), infinite extent. The
// colours are working-space values, as Image::color takes; nothing when the points coincide.
std::optional<Image> smoothLinearGradient(Point point0, Point point1, const Vec4& color0, const Vec4& color1);
// Blur of up to `radius` where the mask's luminance is 1, none where it is 0. With `within`, the
// blur of the input cropped to it, read from the input itself (no copy of the crop is made).
std::optional<Image> maskedVariableBlur(const Image& input, const Image& mask, float radius,
                                        const std::optional<Rect>& within = std::nullopt);
// A mask given by numbers: black at point0 rising smoothly to white at point1, as
// smoothLinearGradient draws it (white throughout when the points coincide), cropped to `rect`
// and clamped to its edge beyond.
struct RampMask {
  Point point0, point1;
  Rect rect;
};
// A darkening laid over a blur through its ramp: blendWithMask toward `colour` with the ramp's
// grey scaled by `strength` (at most 1) as the mask, zero outside the ramp's rectangle.
struct RampTint {
  Vec4 colour;
  double strength = 0;
};
// The same blur under a ramp, which large radii compute where they read it instead of drawing
// it, and with a tint, laid over in the same pass.
std::optional<Image> maskedVariableBlur(const Image& input, const RampMask& mask, float radius,
                                        const std::optional<Rect>& within = std::nullopt,
                                        const std::optional<RampTint>& tint = std::nullopt);
// Several blurs under ramps, each as the one above makes it, of one radius: large radii share
// their passes, so that small blurs keep every worker busy. `part` (optional) is the part of a
// blur that is wanted, and its result's extent.
struct RampBlur {
  Image input;
  RampMask mask;
  std::optional<Rect> within;
  std::optional<RampTint> tint;
  std::optional<Rect> part;
};
std::vector<std::optional<Image>> maskedVariableBlurs(std::span<const RampBlur> blurs, float radius);
// input where the mask is 1, background where it is 0 (the mask's green channel, as luminance).
std::optional<Image> blendWithMask(const Image& input, const Image& background, const Image& mask);
std::optional<Image> guidedFilter(const Image& input, const Image& guide, float radius, float epsilon);

}  // namespace tavelin::gfx
