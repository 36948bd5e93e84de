// The shader effect layers (papel, cristal, agua, tramado, semitono, cmyk, lente, ascii, crt, pixel):
// each kind is one kernel run in a working space of at most 1920 pixels on the long side, on
// sRGB-encoded values, and mapped back onto the picture.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "model/FXSpec.h"
#include "model/LayerKind.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/KernelABI.h"

namespace tavelin {

// The working space of one shader layer: scale s from the picture, size w × h in whole pixels and
// the unit u that the effects' sizes are measured in.
struct ShaderWorkspace {
  double s = 1;
  double w = 0, h = 0;
  double u = 0;
};
// Nothing for a picture that cannot be worked on (width or height up to 1, unbounded, empty).
std::optional<ShaderWorkspace> shaderWorkspace(const gfx::Rect& extent, std::optional<double> unit);

// The picture drawn by the kind's effect with the layer's `params` over the kind's defaults; the
// picture itself when nothing can be drawn. `unit` overrides the unit; t is the effect time.
gfx::Image applyShaderLayer(LayerKind kind, const gfx::Image& picture, const FXValues& params,
                            std::optional<double> unit, double t);

// How a shader kernel asks for its inputs (fixed rectangles whatever is rendered).
enum class ShaderRoi { whole, noise, cellsAndAtlas, cells };

// What the effect hands its kernel, before the kernel is looked up.
struct ShaderCall {
  gfx::GeneralKernelName kernel;
  std::vector<gfx::Arg> args;
  ShaderRoi rule = ShaderRoi::whole;
  gfx::Rect extent;
  gfx::RoiRule roi;
  int tileRows = 0;  // the rows a tile should hold at least (0: the engine's choice)
};
// `picture` is the working picture over rect = (0, 0, W, H); `params` are the merged parameters.
// Nothing for a kind outside the ten.
std::optional<ShaderCall> shaderCall(LayerKind kind, const gfx::Image& picture, const FXValues& params,
                                     const gfx::Rect& rect, double t, double u);
// shaderCall's kernel applied; nothing when the kernel is missing or yields nothing.
std::optional<gfx::Image> renderShaderEffect(LayerKind kind, const gfx::Image& picture, const FXValues& params,
                                             const gfx::Rect& rect, double t, double u);

// A picture whose one pixel stands for one cell of cellWidth × cellHeight.
gfx::Image downsampleToCells(const gfx::Image& picture, double cellWidth, double cellHeight);
// (key.r, key.g, key.b, key.a), missing components 0, 0, 0 and 1.
gfx::Vec4 colorVector(std::string_view key, const FXValues& params);

// The 128×128 noise texture of papel and cmyk ("paper-noise.png"), clamped to its extent; a flat
// grey square when the resource is missing or does not load. Made once.
const gfx::Image& paperNoiseTexture();
// The texture as read from `file` (what paperNoiseTexture does with the bundle's resource).
gfx::Image loadPaperNoise(const std::optional<std::filesystem::path>& file);

}  // namespace tavelin
