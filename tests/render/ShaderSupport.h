// Pictures and measurements shared by the shader layer's tests: the portrait and a synthetic
// chart as sources, 8-bit renders, simple statistics, and where the pictures are written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/FXCatalogue.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Image.h"
#include "tests/support/Fixture.h"

namespace tavelin::testing {

// A chart of W×H: a grey ramp along the top third, a hue sweep losing saturation toward the
// bottom in the middle, and a row of flat patches (primaries, skin, black, white) at the bottom.
inline gfx::Image shaderChart(int W = 640, int H = 360) {
  std::vector<uint8_t> px(size_t(W) * H * 4);
  auto hue = [](double h, double s, double v, double out[3]) {
    for (int c = 0; c < 3; ++c) {
      double k = std::fmod(h * 6 + (c == 0 ? 0 : c == 1 ? 4 : 2), 6.0);
      double f = std::clamp(std::fabs(k - 3) - 1, 0.0, 1.0);
      out[c] = v * (1 - s + s * f);
    }
  };
  const double patches[8][3] = {{0.85, 0.1, 0.1}, {0.1, 0.7, 0.2}, {0.15, 0.25, 0.85}, {0.95, 0.85, 0.1},
                                {0.85, 0.6, 0.48}, {0.55, 0.36, 0.27}, {0.02, 0.02, 0.02}, {0.97, 0.97, 0.97}};
  for (int row = 0; row < H; ++row)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = px.data() + (size_t(row) * W + x) * 4;
      double c[3];
      const double u = double(x) / (W - 1);
      if (row < H / 3) {
        c[0] = c[1] = c[2] = u;
      } else if (row < 2 * H / 3) {
        double s = 1 - double(row - H / 3) / (H / 3);
        hue(u, s, 0.95, c);
      } else {
        const double* q = patches[std::min(7, x * 8 / W)];
        std::copy(q, q + 3, c);
      }
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(std::clamp(c[k], 0.0, 1.0) * 255));
      p[3] = 255;
    }
  gfx::BitmapView v{px.data(), W, H, ptrdiff_t(W) * 4, gfx::PixelFormat::RGBA8, true};
  return gfx::Image::fromPixelsCopy(v);
}

inline gfx::Image shaderPortrait() {
  static const gfx::Image img = [] {
    auto p = gfx::Image::fromFile(test::fixturePath("portrait.png"));
    return p ? *p : gfx::Image();
  }();
  return img;
}

// The portrait scaled to cover a 1280×720 camera frame (face in the upper half), as pixels.
inline gfx::Image shaderFrame() {
  static const gfx::Image frame = [] {
    const gfx::Image p = shaderPortrait();
    if (p.isEmpty()) return gfx::Image();
    const gfx::Rect r{0, 0, 1280, 720};
    const double k = 1280 / p.extent().width;
    auto cover = p.transformed(gfx::Affine::scale(k, k).then(gfx::Affine::translation(0, 720 - p.extent().height * k)));
    auto bytes = gfx::Context::shared().renderToBytes(cover.cropped(r), r, gfx::PixelFormat::RGBA8);
    if (!bytes) return gfx::Image();
    gfx::BitmapView v{bytes->data(), 1280, 720, 1280 * 4, gfx::PixelFormat::RGBA8, true};
    return gfx::Image::fromPixelsCopy(v);
  }();
  return frame;
}

// The picture over its extent as 8-bit sRGB RGBA, top row first.
inline std::vector<uint8_t> rgba8(const gfx::Image& img) {
  auto b = gfx::Context::shared().renderToBytes(img, img.extent(), gfx::PixelFormat::RGBA8);
  return b ? *b : std::vector<uint8_t>();
}

struct PictureStats {
  double mean = 0;       // mean luma, 0 … 255
  double deviation = 0;  // standard deviation of luma
  double nearWhite = 0;  // fraction of pixels with luma above 250
  double nearBlack = 0;  // fraction below 5
};
inline PictureStats pictureStats(const std::vector<uint8_t>& px) {
  PictureStats s;
  const size_t n = px.size() / 4;
  if (n == 0) return s;
  double sum = 0, sq = 0;
  for (size_t i = 0; i < n; ++i) {
    double l = 0.2126 * px[4 * i] + 0.7152 * px[4 * i + 1] + 0.0722 * px[4 * i + 2];
    sum += l;
    sq += l * l;
    s.nearWhite += l > 250;
    s.nearBlack += l < 5;
  }
  s.mean = sum / double(n);
  s.deviation = std::sqrt(std::max(0.0, sq / double(n) - s.mean * s.mean));
  s.nearWhite /= double(n);
  s.nearBlack /= double(n);
  return s;
}
// Mean absolute difference per channel, 0 … 255 (infinite when the sizes differ).
inline double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3) d += std::abs(int(a[i]) - int(b[i]));
  return d / double(a.size() / 4 * 3);
}
inline int maxDifference8(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

inline std::filesystem::path effectOutputDir(std::string_view effect) {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "effects" / std::string(effect);
  std::filesystem::create_directories(dir);
  return dir;
}

// An ASCII file name for a preset ("cámara lenta" → "camara-lenta").
inline std::string fileSlug(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0xC3 && i + 1 < name.size()) {
      unsigned char d = static_cast<unsigned char>(name[++i]);
      const char* map = "AAAAAAACEEEEIIII?NOOOOOxOUUUUY??aaaaaaaceeeeiiii?nooooo/ouuuuy?y";
      char m = d >= 0x80 && d < 0xC0 ? map[d - 0x80] : '_';
      out += m;
    } else if (c == ' ' || c == '/') {
      out += '-';
    } else if (c < 0x80) {
      out += char(c);
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace tavelin::testing
