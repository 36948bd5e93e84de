// Image: an immutable, cheap-to-copy recipe of a picture; pixels are made only by a Context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/gfx/Geometry.h"

namespace tavelin::gfx {

// How stored pixel values relate to the working space (linear-light sRGB primaries, float,
// premultiplied). sRGB-tagged pixels are decoded on the way in and encoded on the way out; raw
// pixels pass unchanged (masks, depth, noise textures, glyph atlases).
enum class ColorTag { sRGB, raw };

enum class PixelFormat {
  BGRA8,  // 4 bytes a pixel, B G R A
  RGBA8,  // 4 bytes a pixel, R G B A
  RGBAf,  // 4 floats a pixel, working-space values with no clamping
  R8,     // one byte a pixel, read as (v, v, v, 1) / written as the red channel
  Rf,     // one float a pixel, read as (v, v, v, 1) / written as the red channel
};

size_t bytesPerPixel(PixelFormat f);

// A view of pixels in memory. Row 0 is the TOP row of the picture, as in pixel buffers and files.
struct BitmapView {
  void* data = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t rowBytes = 0;
  PixelFormat format = PixelFormat::BGRA8;
  bool premultiplied = true;  // 8-bit data with alpha: whether colours are already multiplied by it
};

class Node;  // a node of the recipe graph (engine internal)

class Image {
 public:
  // The empty picture: empty extent, transparent everywhere.
  Image();
  explicit Image(std::shared_ptr<const Node> node);

  Rect extent() const;
  bool isEmpty() const { return extent().isEmpty(); }

  // Everything outside `r` becomes transparent; the extent is r ∩ extent.
  Image cropped(const Rect& r) const;
  // Edge pixels repeated to infinity; the extent becomes infinite.
  Image clampedToExtent() const;
  // Bilinear resampling through `t`; the extent is the bounding box of the transformed extent.
  Image transformed(const Affine& t) const;
  // Source-over: this picture over `background`.
  Image composited(const Image& background) const;
  // Gaussian blur of standard deviation `sigma` pixels; the extent grows by 3 sigma on each side.
  // Large sigmas never run as a direct convolution. sigma <= 0 (or not finite) returns this picture.
  Image gaussianBlurred(double sigma) const;

  // A constant colour in the working space (linear, premultiplied); infinite extent.
  static Image color(const Vec4& linearPremultipliedRGBA);
  // Pixels in memory, not copied: `keepAlive` holds them for as long as the recipe lives.
  // The extent is (0, 0, width, height); row 0 of the view is the top.
  static Image fromPixels(const BitmapView& view, std::shared_ptr<const void> keepAlive,
                          ColorTag tag = ColorTag::sRGB);
  // The same, copying the pixels first.
  static Image fromPixelsCopy(const BitmapView& view, ColorTag tag = ColorTag::sRGB);
  // A picture file (PNG, JPEG, ...), EXIF orientation applied. Nothing when it does not decode.
  static std::optional<Image> fromFile(const std::filesystem::path& path, ColorTag tag = ColorTag::sRGB);
  static std::optional<Image> fromEncoded(std::span<const uint8_t> bytes, ColorTag tag = ColorTag::sRGB);

  const std::shared_ptr<const Node>& node() const { return node_; }
  bool sameRecipe(const Image& o) const { return node_ == o.node_; }

 private:
  std::shared_ptr<const Node> node_;
};

}  // namespace tavelin::gfx
