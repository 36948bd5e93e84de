// Small helpers the picture engine tests share: building fixtures and reading pixels back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::gfx::test {

// A BGRA8 picture made by `fn(x, yTop)` → {b, g, r, a}, rows top first.
inline Image bgra(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& fn,
                  ColorTag tag = ColorTag::sRGB, bool premultiplied = true) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = fn(x, y);
      std::copy(c.begin(), c.end(), px.begin() + (size_t(y) * size_t(w) + size_t(x)) * 4);
    }
  BitmapView v{px.data(), w, h, ptrdiff_t(w) * 4, PixelFormat::BGRA8, premultiplied};
  return Image::fromPixelsCopy(v, tag);
}

// A raw float picture from RGBA values, rows top first.
inline Image floats(int w, int h, const std::vector<float>& rgba) {
  BitmapView v{const_cast<float*>(rgba.data()), w, h, ptrdiff_t(w) * 16, PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(v, ColorTag::raw);
}

// Working-space floats of `r`, rows top first.
inline std::vector<float> renderRaw(const Image& img, const Rect& r, RenderStats* stats = nullptr) {
  std::vector<float> out(size_t(r.width) * size_t(r.height) * 4, -1.0f);
  BitmapView v{out.data(), int(r.width), int(r.height), ptrdiff_t(r.width) * 16, PixelFormat::RGBAf, true};
  if (!Context::shared().render(img, r, v, ColorTag::raw, stats)) out.clear();
  return out;
}

inline std::vector<uint8_t> render8(const Image& img, const Rect& r, PixelFormat f = PixelFormat::BGRA8,
                                    bool premultiplied = true) {
  std::vector<uint8_t> out(size_t(r.width) * size_t(r.height) * 4);
  BitmapView v{out.data(), int(r.width), int(r.height), ptrdiff_t(r.width) * 4, f, premultiplied};
  if (!Context::shared().render(img, r, v, ColorTag::sRGB)) out.clear();
  return out;
}

// Colour kernel bodies the tests build recipes from: out = in · k (all four channels), and the
// product of two pictures.
inline void scaleBody(const ColorSpan& s) {
  const float k = float(s.args[0]);
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] * k;
}
inline void mulBody(const ColorSpan& s) {
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] * s.in[1][i];
}

inline Image scaled(const Image& img, double k) {
  Arg args[] = {img, k};
  return *apply(ColorKernel{"scale", scaleBody, "if"}, img.extent(), args);
}

// An opaque BGRA ramp that differs in every channel.
inline Image gradient(int w, int h) {
  return bgra(w, h, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(x * 7 + y), uint8_t(x * 3 + y * 5), uint8_t(255 - x - y), 255};
  });
}

}  // namespace tavelin::gfx::test
