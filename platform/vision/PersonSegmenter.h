// The person-segmentation request: how likely each pixel of a picture belongs to a person.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Image.h"
#include "platform/vision/Plane.h"

namespace tavelin::vision {

class PersonSegmenter {
 public:
  virtual ~PersonSegmenter() = default;
  // An 8-bit plane over `picture` (BGRA8, row 0 at the top): 255 person, 0 background. Its size
  // is the network's own; callers resample it.
  virtual ModelResult segment(const gfx::BitmapView& picture) = 0;
};

// The bundle resource that holds the segmentation network.
inline constexpr std::string_view kSegmentationModelResource = "models/selfie_segmentation.onnx";

// The network of that file (1 × 3 × 256 × 256 RGB in 0 … 1 to a 256 × 256 probability); nothing,
// with `error` set, when the file does not load.
std::unique_ptr<PersonSegmenter> makeNetworkPersonSegmenter(const std::filesystem::path& model,
                                                            std::string* error = nullptr);

}  // namespace tavelin::vision
