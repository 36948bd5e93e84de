// The arithmetic around the face network: the tiles a picture is read in, the 896 anchors, the
// decoding of the raw outputs, the merging of overlapping faces and the roll from the eyes.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/gfx/Geometry.h"
#include "platform/vision/FaceDetector.h"

namespace tavelin::vision::blazeface {

inline constexpr int kInputSide = 128;
inline constexpr int kAnchorCount = 896;
inline constexpr int kValuesPerAnchor = 16;  // box centre, size, then six key points
inline constexpr double kMinScore = 0.5;
inline constexpr double kMergeIoU = 0.3;
inline constexpr double kMaxTileGrowth = 1.15;  // tiles at most this much larger than the short side

// A face in picture pixels, y down. Key points: the eye on the picture's left, the other eye, the
// nose, the mouth, the ear on the left, the other ear.
struct Face {
  double cx = 0, cy = 0, w = 0, h = 0;
  std::array<gfx::Point, 6> keypoints{};
  double score = 0;
};

// A square of the picture read as one network input; it may reach past the picture (padding).
struct Tile {
  int x = 0, y = 0, side = 0;
  bool operator==(const Tile&) const = default;
};

// The squares a picture is read in: as few as can overlap by half the short side (so that a face
// up to half the short side wide lies whole in one of them) while no larger than the short side
// by more than kMaxTileGrowth; one padded square of the long side for pictures near square or
// longer than four to one.
std::vector<Tile> tilesFor(int width, int height);

// Anchor centres, normalised to the input, y down: 16×16 cells of two, then 8×8 cells of six.
std::span<const gfx::Point> anchors();

// The faces of one pass over `tile` with a score above `minScore`, in picture pixels. `scores`
// holds one raw logit an anchor, `boxes` sixteen values an anchor, both in anchor order.
void decode(std::span<const float> scores, std::span<const float> boxes, const Tile& tile,
            double minScore, std::vector<Face>& out);

double iou(const Face& a, const Face& b);
// Overlapping faces (intersection over union above `minIoU`) merged into their score-weighted
// mean, with the best score; strongest first.
std::vector<Face> mergeOverlaps(std::vector<Face> faces, double minIoU = kMergeIoU);

// Radians, counter-clockwise as seen, from the line through the eyes.
double roll(const Face& face);
// The face as an observation of a picture of `width` × `height`.
FaceObservation observation(const Face& face, int width, int height);

}  // namespace tavelin::vision::blazeface
