// Small pictures and pixel reads shared by the grading chain's tests.
#pragma once

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Look.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"

namespace tavelin::testing {

// A 96×64 working-space picture (optionally scaled up, so that the size factor k is not tiny): colour ramps, a skin-coloured oval in the upper middle, hard
// edges and some texture.
inline gfx::Image gradeFixture(double x0 = 0, double y0 = 0, double scale = 1) {
  const int w = 96, h = 64;
  std::vector<float> px(size_t(w) * h * 4);
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      float* p = px.data() + (size_t(row) * w + x) * 4;
      int y = h - 1 - row;  // y-up
      float u = float(x) / w, v = float(y) / h;
      float r = 0.05f + 0.6f * u, g = 0.1f + 0.5f * v, b = 0.35f - 0.25f * u * v;
      if (x > 60 && y < 20) r = g = b = 0.9f;  // a bright patch with hard edges
      float dx = (x - 48) / 16.0f, dy = (y - 38) / 20.0f;
      if (dx * dx + dy * dy < 1) {  // skin
        r = 0.62f;
        g = 0.36f;
        b = 0.25f;
      }
      float tex = 0.03f * float(((x * 7 + y * 13) % 5) - 2);
      p[0] = std::max(0.0f, r + tex);
      p[1] = std::max(0.0f, g + tex);
      p[2] = std::max(0.0f, b + tex);
      p[3] = 1;
    }
  }
  gfx::BitmapView view{px.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
  gfx::Image img = gfx::Image::fromPixelsCopy(view, gfx::ColorTag::raw);
  if (scale != 1) img = img.transformed(gfx::Affine::scale(scale, scale));
  if (x0 != 0 || y0 != 0) img = img.transformed(gfx::Affine::translation(x0, y0));
  return img;
}

// Working-space floats of the picture over its extent, top row first.
inline std::vector<float> pixels(const gfx::Image& img) {
  gfx::Rect e = img.extent();
  auto bytes = gfx::Context::shared().renderToBytes(img, e, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  if (!bytes) return {};
  std::vector<float> out(bytes->size() / sizeof(float));
  std::memcpy(out.data(), bytes->data(), bytes->size());
  return out;
}

inline double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = std::fabs(double(a[i]) - double(b[i]));
    if (std::isnan(d)) return INFINITY;
    m = std::max(m, d);
  }
  return m;
}

// A look's name as a file name: ASCII letters and digits, accents dropped, anything else one "-".
inline std::string lookFileName(std::string_view name) {
  static const std::pair<std::string_view, char> kAccents[] = {
      {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'}};
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    size_t len = 1;
    for (const auto& [accented, plain] : kAccents)
      if (name.substr(i).starts_with(accented)) c = plain, len = accented.size();
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      out += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '-')
      out += '-';
    i += len;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

inline Look lookSetting(Param p, double v) {
  Look l;
  l.values[std::string(rawValue(p))] = v;
  return l;
}

}  // namespace tavelin::testing
