// The face network through OpenCV dnn: pictures read in square tiles, each tile's 896 anchors
// decoded, overlapping faces merged across tiles, the roll taken from the eyes.
#include "platform/vision/BlazeFace.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/PictureScale.h"

namespace tavelin::vision {

namespace blazeface {

namespace {

// The two anchor layers of the network: cells on a side and anchors a cell.
struct AnchorLayer {
  int cells, perCell;
};
constexpr AnchorLayer kLayers[] = {{16, 2}, {8, 6}};
static_assert(16 * 16 * 2 + 8 * 8 * 6 == kAnchorCount);

double sigmoid(double logit) { return 1 / (1 + std::exp(-std::clamp(logit, -100.0, 100.0))); }

}  // namespace

std::vector<Tile> tilesFor(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int shortSide = std::min(width, height), longSide = std::max(width, height);
  auto row = [&](int n, int T) {
    // A square's part beyond the picture is padding, shared on both sides across the picture.
    const int across = -int(std::lround((T - shortSide) / 2.0));
    std::vector<Tile> tiles;
    for (int i = 0; i < n; ++i) {
      const int along = n == 1 ? 0 : int(std::lround(i * double(longSide - T) / (n - 1)));
      tiles.push_back(width >= height ? Tile{along, across, T} : Tile{across, along, T});
    }
    return tiles;
  };
  for (int n = 1; n <= 4; ++n) {
    const double side = std::max<double>(shortSide, (longSide + (n - 1) * 0.5 * shortSide) / n);
    if (side <= kMaxTileGrowth * shortSide) return row(n, n == 1 ? longSide : int(std::lround(side)));
  }
  return row(1, longSide);
}

std::span<const gfx::Point> anchors() {
  static const std::vector<gfx::Point> table = [] {
    std::vector<gfx::Point> out;
    for (const AnchorLayer& layer : kLayers)
      for (int y = 0; y < layer.cells; ++y)
        for (int x = 0; x < layer.cells; ++x)
          for (int a = 0; a < layer.perCell; ++a)
            out.push_back({(x + 0.5) / layer.cells, (y + 0.5) / layer.cells});
    return out;
  }();
  return table;
}

void decode(std::span<const float> scores, std::span<const float> boxes, const Tile& tile,
            double minScore, std::vector<Face>& out) {
  const auto points = anchors();
  const size_t n = std::min({scores.size(), boxes.size() / kValuesPerAnchor, points.size()});
  const double scale = double(tile.side) / kInputSide;  // network pixels to picture pixels
  for (size_t i = 0; i < n; ++i) {
    const double score = sigmoid(scores[i]);
    if (!(score > minScore)) continue;
    const float* v = boxes.data() + i * kValuesPerAnchor;
    const double ax = tile.x + points[i].x * tile.side, ay = tile.y + points[i].y * tile.side;
    Face f;
    f.cx = ax + v[0] * scale;
    f.cy = ay + v[1] * scale;
    f.w = v[2] * scale;
    f.h = v[3] * scale;
    for (int k = 0; k < 6; ++k) f.keypoints[k] = {ax + v[4 + 2 * k] * scale, ay + v[5 + 2 * k] * scale};
    f.score = score;
    if (std::isfinite(f.cx) && std::isfinite(f.cy) && f.w > 0 && f.h > 0 && std::isfinite(f.w * f.h))
      out.push_back(f);
  }
}

double iou(const Face& a, const Face& b) {
  const double ix = std::min(a.cx + a.w / 2, b.cx + b.w / 2) - std::max(a.cx - a.w / 2, b.cx - b.w / 2);
  const double iy = std::min(a.cy + a.h / 2, b.cy + b.h / 2) - std::max(a.cy - a.h / 2, b.cy - b.h / 2);
  const double inner = std::max(ix, 0.0) * std::max(iy, 0.0);
  const double all = a.w * a.h + b.w * b.h - inner;
  return all > 0 ? inner / all : 0;
}

std::vector<Face> mergeOverlaps(std::vector<Face> faces, double minIoU) {
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.score > b.score; });
  std::vector<Face> merged;
  std::vector<bool> used(faces.size(), false);
  for (size_t i = 0; i < faces.size(); ++i) {
    if (used[i]) continue;
    // The strongest face left and every face over it, blended by score.
    Face sum{};
    double weight = 0;
    for (size_t j = i; j < faces.size(); ++j) {
      if (used[j] || (j != i && !(iou(faces[i], faces[j]) > minIoU))) continue;
      used[j] = true;
      const Face& f = faces[j];
      const double s = f.score;
      sum.cx += s * f.cx, sum.cy += s * f.cy, sum.w += s * f.w, sum.h += s * f.h;
      for (int k = 0; k < 6; ++k) sum.keypoints[k].x += s * f.keypoints[k].x, sum.keypoints[k].y += s * f.keypoints[k].y;
      weight += s;
    }
    Face m = faces[i];
    if (weight > 0) {
      m.cx = sum.cx / weight, m.cy = sum.cy / weight, m.w = sum.w / weight, m.h = sum.h / weight;
      for (int k = 0; k < 6; ++k) m.keypoints[k] = {sum.keypoints[k].x / weight, sum.keypoints[k].y / weight};
    }
    merged.push_back(m);
  }
  return merged;
}

double roll(const Face& face) {
  // y grows downward here, so the angle of the eye line is clockwise as seen.
  const gfx::Point a = face.keypoints[0], b = face.keypoints[1];
  return -std::atan2(b.y - a.y, b.x - a.x);
}

FaceObservation observation(const Face& face, int width, int height) {
  FaceObservation o;
  o.box = {(face.cx - face.w / 2) / width, 1 - (face.cy + face.h / 2) / height, face.w / width, face.h / height};
  o.confidence = face.score;
  o.roll = roll(face);
  return o;
}

}  // namespace blazeface

namespace {

using namespace blazeface;

constexpr size_t kRefinedFaces = 2;  // the largest faces read again
constexpr double kRefineSpan = 2.2;  // side of the square around a face, in face sizes
constexpr double kConfirmScore = 0.75;  // a face read again must score above this
constexpr double kRefineBelow = 0.8; // squares this part of the short side or more gain nothing

class NetworkFaceDetector final : public FaceDetector {
 public:
  explicit NetworkFaceDetector(cv::dnn::Net net) : net_(std::move(net)) {
    outputs_ = net_.getUnconnectedOutLayersNames();
  }

  std::vector<FaceObservation> detect(const gfx::BitmapView& picture) override {
    if (!usableBGRA(picture)) return {};
    try {
      const cv::Mat pixels(picture.height, picture.width, CV_8UC4, picture.data, size_t(picture.rowBytes));
      std::vector<Face> faces;
      for (const Tile& tile : tilesFor(picture.width, picture.height)) runTile(pixels, tile, faces);
      faces = mergeOverlaps(std::move(faces));
      refine(pixels, faces);
      std::vector<FaceObservation> out;
      for (const Face& f : faces) out.push_back(observation(f, picture.width, picture.height));
      return out;
    } catch (const cv::Exception&) {
      return {};
    }
  }

  bool loads() {
    // One pass on an empty input tells a file that parses but does not run.
    try {
      const cv::Mat black(kInputSide, kInputSide, CV_8UC4, cv::Scalar::all(0));
      std::vector<Face> faces;
      return runTile(black, Tile{0, 0, kInputSide}, faces);
    } catch (const cv::Exception&) {
      return false;
    }
  }

 private:
  // The largest faces found small in a tile are read again from a square around each, where they
  // fill about half the input: the eyes, and so the roll, come out several times more precise, and
  // a face that this closer look does not find again, clearly, was no face.
  void refine(const cv::Mat& pixels, std::vector<Face>& faces) {
    std::vector<size_t> order(faces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return faces[a].w * faces[a].h > faces[b].w * faces[b].h; });
    std::vector<bool> drop(faces.size(), false);
    for (size_t k = 0; k < std::min<size_t>(order.size(), kRefinedFaces); ++k) {
      Face& face = faces[order[k]];
      const int side = int(std::lround(kRefineSpan * std::max(face.w, face.h)));
      if (side >= kRefineBelow * std::min(pixels.cols, pixels.rows) || side < 8) continue;
      const Tile around{int(std::lround(face.cx - side / 2.0)), int(std::lround(face.cy - side / 2.0)), side};
      std::vector<Face> again;
      if (!runTile(pixels, around, again)) continue;
      const Face* best = nullptr;
      for (const Face& f : again)
        if (iou(f, face) > kMergeIoU && (!best || f.score > best->score)) best = &f;
      if (best && best->score > kConfirmScore) face = *best;
      else drop[order[k]] = true;
    }
    std::vector<Face> kept;
    for (size_t i = 0; i < faces.size(); ++i)
      if (!drop[i]) kept.push_back(faces[i]);
    faces = std::move(kept);
  }

  bool runTile(const cv::Mat& pixels, const Tile& tile, std::vector<Face>& faces) {
    // The tile's part of the picture, scaled into a black input where the tile puts it.
    const cv::Rect region = cv::Rect(tile.x, tile.y, tile.side, tile.side) & cv::Rect(0, 0, pixels.cols, pixels.rows);
    if (region.empty()) return false;
    const double f = double(kInputSide) / tile.side;
    const cv::Rect placed = cv::Rect(int(std::lround((region.x - tile.x) * f)), int(std::lround((region.y - tile.y) * f)),
                                     std::max(1, int(std::lround(region.width * f))),
                                     std::max(1, int(std::lround(region.height * f)))) &
                            cv::Rect(0, 0, kInputSide, kInputSide);
    if (placed.empty()) return false;
    canvas_.create(kInputSide, kInputSide, CV_8UC4);
    canvas_.setTo(cv::Scalar::all(0));
    cv::resize(pixels(region), canvas_(placed), placed.size(), 0, 0, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::cvtColor(canvas_, rgb_, cv::COLOR_BGRA2RGB);
    rgb_.convertTo(input_, CV_32F, 2.0 / 255, -1);  // the network reads -1...1
    const int shape[] = {1, kInputSide, kInputSide, 3};
    net_.setInput(cv::Mat(4, shape, CV_32F, input_.data));
    net_.forward(results_, outputs_);

    // Two score outputs (512 and 384 anchors) and two box outputs, told apart by size.
    const cv::Mat *s0 = nullptr, *s1 = nullptr, *b0 = nullptr, *b1 = nullptr;
    for (const cv::Mat& m : results_) {
      if (m.type() != CV_32F || !m.isContinuous()) continue;
      switch (m.total()) {
        case 512: s0 = &m; break;
        case 384: s1 = &m; break;
        case 512 * kValuesPerAnchor: b0 = &m; break;
        case 384 * kValuesPerAnchor: b1 = &m; break;
        default: break;
      }
    }
    if (!s0 || !s1 || !b0 || !b1) return false;
    scores_.assign(s0->ptr<float>(), s0->ptr<float>() + 512);
    scores_.insert(scores_.end(), s1->ptr<float>(), s1->ptr<float>() + 384);
    boxes_.assign(b0->ptr<float>(), b0->ptr<float>() + 512 * kValuesPerAnchor);
    boxes_.insert(boxes_.end(), b1->ptr<float>(), b1->ptr<float>() + 384 * kValuesPerAnchor);
    decode(scores_, boxes_, tile, kMinScore, faces);
    return true;
  }

  cv::dnn::Net net_;
  std::vector<cv::String> outputs_;
  cv::Mat canvas_, rgb_, input_;
  std::vector<cv::Mat> results_;
  std::vector<float> scores_, boxes_;
};

}  // namespace

std::unique_ptr<FaceDetector> makeNetworkFaceDetector(const std::filesystem::path& model) {
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.string());
    if (net.empty()) return nullptr;
    auto detector = std::make_unique<NetworkFaceDetector>(std::move(net));
    if (!detector->loads()) return nullptr;
    return detector;
  } catch (const cv::Exception&) {
    return nullptr;
  }
}

}  // namespace tavelin::vision
