// Depth refinement and packing: the 518 × 392 geometry of a pass blurred and scaled up to the
// working size (longer side 960), merged with the face measurement, aligned to the picture's
// edges, and written into float buffers from a two-slot ring that the relighting layer reads.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin {

// The low-resolution geometry of a pass.
struct DepthGeo {
  gfx::Image low;                  // 518 × 392: (depth × mask, mask, 0, 1)
  std::optional<gfx::Image> face;  // 518 × 392 over `faceRect`: (face depth, weight, 0, 1)
  gfx::Rect faceRect;              // normalised to the frame, origin at the bottom left
  // The pixels behind `low` and `face` (RGBA floats, row 0 the top) when the pass has them:
  // packing reads them in place instead of rendering the pictures.
  std::shared_ptr<const std::vector<float>> lowPixels, facePixels;
};

// What the relighting layer reads: both pictures (0, 0, W, H), raw (no colour conversion).
struct DepthPacked {
  gfx::Image geo;   // refined: (depth × mask, mask, picture detail × mask, 1)
  gfx::Image wide;  // `low` blurred wide and scaled up: (depth × mask, mask, 0, 1)
  double width = 0, height = 0;
  // The pixels behind the two pictures (they stay alive as long as either picture does).
  std::shared_ptr<const std::vector<float>> geoPixels, widePixels;
};

// The working size of a frame: its longer side 960, the other rounded (halves away from zero);
// nothing for an empty, infinite or non-finite extent.
std::optional<std::pair<double, double>> packedSize(const gfx::Rect& extent);

struct RefineOptions {
  bool guide = true;  // false under "-luzNoGuide": no guided filter
};

// What one refinement did, for the tests.
struct RefineSteps {
  bool face = false, guided = false, ratio = false, edge = false;
  gfx::Rect guidedExtent;  // the guided filter's input
};

// The refined depth and the wide picture over R = (0, 0, W, H); `guideHalf` is the picture itself
// at half that size (the guided filter and the detail ratio read it there). Each kernel that is
// missing, or yields nothing, leaves the picture of the previous step.
std::pair<gfx::Image, gfx::Image> refineDepth(const DepthGeo& geo, const std::optional<gfx::Image>& guideHalf,
                                              const gfx::Rect& R, const RefineOptions& options,
                                              RefineSteps* steps = nullptr);

struct RefineScratch;

// The two-slot ring of packed buffers: consecutive results never share pixels, and a slot whose
// pixels some picture still holds gets new ones instead of being written over.
class PackRing {
 public:
  PackRing();
  ~PackRing();
  PackRing(const PackRing&) = delete;
  PackRing& operator=(const PackRing&) = delete;

  // Packs `geo` against `frame` (the picture the pass measured); nothing when the frame has no
  // usable size or a buffer cannot be made (the slot is then not advanced).
  std::optional<DepthPacked> pack(const DepthGeo& geo, const gfx::Image& frame, const RefineOptions& options,
                                  RefineSteps* steps = nullptr);
  // Makes the frame's half-size guide ahead of its pack, which then takes it for that same frame:
  // it reads nothing but the frame, so a pass makes it while its networks run.
  void prepare(const gfx::Image& frame);
  int slot() const { return slot_; }

 private:
  bool makeGuide(const gfx::Image& frame);  // into guide_


  std::array<std::shared_ptr<std::vector<float>>, 4> buffers_;  // slot s: 2s geo, 2s + 1 wide
  std::array<std::pair<int, int>, 4> sizes_{};
  int slot_ = 0;
  std::vector<float> guide_;  // the frame at half the packed size, for the pack being made
  std::optional<gfx::Image> guideFrame_;  // the frame prepare() made guide_ of
  bool guideMade_ = false;
  std::unique_ptr<RefineScratch> scratch_;  // the refinement's planes, kept across passes
};

}  // namespace tavelin
