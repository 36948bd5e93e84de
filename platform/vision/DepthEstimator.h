// The depth request: a relative depth map of a picture, larger values nearer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Image.h"
#include "platform/vision/Plane.h"

namespace tavelin::vision {

// The size of the depth map the request hands back.
inline constexpr int kDepthWidth = 518;
inline constexpr int kDepthHeight = 392;

class DepthEstimator {
 public:
  virtual ~DepthEstimator() = default;
  // The depth of `picture` (BGRA8, row 0 at the top), stretched over it whatever its aspect.
  virtual ModelResult estimate(const gfx::BitmapView& picture) = 0;
  // A second estimator of the same model that may run at the same time as this one; nothing
  // where the model offers none (its requests then run one after another).
  virtual std::unique_ptr<DepthEstimator> twin() const { return nullptr; }
};

// The bundle resource that holds the depth network.
inline constexpr std::string_view kDepthModelResource = "models/fastdepth_7.onnx";

// The depth network of that file (224 × 224 metric depth, smaller nearer) handing back its inverse
// at 518 × 392 in 32-bit floats; nothing, with `error` set, when the file does not load.
std::unique_ptr<DepthEstimator> makeNetworkDepthEstimator(const std::filesystem::path& model,
                                                          std::string* error = nullptr);

}  // namespace tavelin::vision
