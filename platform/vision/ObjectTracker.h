// Following one object across pictures of one size: seeded with a box in one picture, it reports
// where the object went in each later picture and how sure it is.
#pragma once

#include <memory>
#include <optional>

#include "platform/gfx/Image.h"
#include "platform/vision/FaceDetector.h"

namespace tavelin::vision {

struct TrackedObject {
  NormalizedRect box;      // normalised to the picture, origin at the bottom left
  double confidence = 0;   // 0...1
};

class ObjectTracker {
 public:
  virtual ~ObjectTracker() = default;
  // Takes `box` in `picture` (BGRA8, row 0 at the top) as the object; false when the box holds no
  // usable pixels of the picture. The picture is copied.
  virtual bool seed(const gfx::BitmapView& picture, const NormalizedRect& box) = 0;
  // One step into the next picture; nothing when the picture does not fit the seed or the step
  // failed. A result with low confidence is still reported; the caller decides.
  virtual std::optional<TrackedObject> track(const gfx::BitmapView& picture) = 0;
};

// The correlation-filter tracker of OpenCV's tracking module, its confidence the likeness
// (normalised cross-correlation, 0...1) of the tracked box to the seeded one.
std::unique_ptr<ObjectTracker> makeObjectTracker();

}  // namespace tavelin::vision
