// Face detection on BGRA pictures: what a detector reports per face, and the detector this
// desktop has (the face network of the bundle resources, else the frontal-face cascade).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::vision {

// A rectangle normalised to the picture (0...1 on both axes), origin at the BOTTOM left.
struct NormalizedRect {
  double x = 0, y = 0, width = 0, height = 0;
  double area() const { return width * height; }
  bool operator==(const NormalizedRect&) const = default;
};

struct FaceObservation {
  NormalizedRect box;
  double confidence = 0;        // 0...1
  std::optional<double> roll;   // radians, counter-clockwise as the picture is seen
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // Every face found in `picture` (BGRA8, row 0 at the top). Never throws.
  virtual std::vector<FaceObservation> detect(const gfx::BitmapView& picture) = 0;
};

using Console = std::function<void(std::string_view)>;

// The bundle resource that holds the face network.
inline constexpr std::string_view kFaceModelResource = "models/face_detection_front_128x128_barracuda.onnx";
// The frontal-face cascade of opencv-data.
std::filesystem::path frontalFaceCascadePath();

// The face network from the bundle resources; where it is missing or does not load, the cascade,
// with one console line saying so; where that is missing too, a detector that finds nothing.
std::unique_ptr<FaceDetector> makeFaceDetector(const Console& console);
// Nothing when the file does not load.
std::unique_ptr<FaceDetector> makeNetworkFaceDetector(const std::filesystem::path& model);
std::unique_ptr<FaceDetector> makeCascadeFaceDetector(const std::filesystem::path& cascade);

}  // namespace tavelin::vision
