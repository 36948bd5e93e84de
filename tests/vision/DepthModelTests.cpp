// The neural-model runner on a tiny network the test writes (the mean of each input plane), its
// refusals, and the bundle's depth and person-mask networks on the test portrait: the converted
// mask network against the reference computation of the original, the mask over the person and
// not the background, the face nearer than the wall, and the depth network's twin beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/base/Resources.h"
#include "platform/vision/DepthEstimator.h"
#include "platform/vision/ModelRunner.h"
#include "platform/vision/PersonSegmenter.h"
#include "tests/support/Fixture.h"

namespace tavelin::vision {
namespace {

// Just enough of the protocol-buffer wire format to write an ONNX model.
struct Proto {
  std::string bytes;
  void raw(uint64_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      bytes.push_back(char(v ? b | 0x80 : b));
    } while (v);
  }
  Proto& number(int field, uint64_t v) {
    raw(uint64_t(field) << 3);
    raw(v);
    return *this;
  }
  Proto& text(int field, std::string_view s) {
    raw(uint64_t(field) << 3 | 2);
    raw(s.size());
    bytes.append(s);
    return *this;
  }
  Proto& message(int field, const Proto& m) { return text(field, m.bytes); }
};

// A float tensor's value info: name and shape.
Proto valueInfo(std::string_view name, std::initializer_list<int> dims) {
  Proto shape;
  for (int d : dims) shape.message(1, Proto().number(1, uint64_t(d)));
  Proto tensor;
  tensor.number(1, 1).message(2, shape);  // elem_type FLOAT
  return Proto().text(1, name).message(2, Proto().message(1, tensor));
}

// One GlobalAveragePool from a 1 × 3 × h × w input: the mean of each plane.
std::filesystem::path writeMeanModel(int w, int h) {
  Proto node;
  node.text(1, "x").text(2, "y").text(3, "mean").text(4, "GlobalAveragePool");
  Proto graph;
  graph.message(1, node).text(2, "mean").message(11, valueInfo("x", {1, 3, h, w})).message(12, valueInfo("y", {1, 3, 1, 1}));
  Proto model;
  model.number(1, 6).text(2, "tavelin-test").message(7, graph).message(8, Proto().text(1, "").number(2, 11));
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "vision";
  std::filesystem::create_directories(dir);
  const auto path = dir / ("mean-" + std::to_string(w) + "x" + std::to_string(h) + ".onnx");
  std::ofstream(path, std::ios::binary) << model.bytes;
  return path;
}

gfx::BitmapView viewOf(cv::Mat& m) {
  return gfx::BitmapView{m.data, m.cols, m.rows, ptrdiff_t(m.step), gfx::PixelFormat::BGRA8, true};
}

// 32 × 16 BGRA: red full on the left half, green 51 everywhere, blue rising by 8 a column.
cv::Mat planesPicture() {
  cv::Mat m(16, 32, CV_8UC4);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<cv::Vec4b>(y, x) = {uint8_t(x * 8), 51, uint8_t(x < 16 ? 255 : 0), 255};
  return m;
}

TEST(ModelRunner, GivesTheExactMeanOfEachPlane) {
  cv::Mat picture = planesPicture();
  const double red = 0.5, green = 51.0 / 255, blue = 8 * 15.5 / 255;
  for (auto [w, h] : {std::pair{32, 16}, std::pair{16, 8}}) {  // as it is, and averaged down
    auto runner = ModelRunner::load(writeMeanModel(w, h), ModelInput{w, h, 1.0 / 255, 0, true});
    ASSERT_TRUE(runner) << w;
    auto t = runner->run(viewOf(picture));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shape, (std::vector<int>{1, 3, 1, 1}));
    ASSERT_EQ(t->values.size(), 3u);
    EXPECT_NEAR(t->values[0], red, 1e-6);
    EXPECT_NEAR(t->values[1], green, 1e-6);
    EXPECT_NEAR(t->values[2], blue, 1e-6);
  }
  // Blue first, and values mapped to −1 … 1.
  auto bgr = ModelRunner::load(writeMeanModel(32, 16), ModelInput{32, 16, 2.0 / 255, -1, false});
  ASSERT_TRUE(bgr);
  auto t = bgr->run(viewOf(picture));
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->values[0], 2 * blue - 1, 1e-6);
  EXPECT_NEAR(t->values[2], 2 * red - 1, 1e-6);
}

TEST(ModelRunner, RefusesWhatItCannotRun) {
  std::string error;
  EXPECT_FALSE(ModelRunner::load("/nonexistent/model.onnx", ModelInput{8, 8}, &error));
  EXPECT_FALSE(error.empty());
  const auto junk = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "vision" / "junk.onnx";
  std::filesystem::create_directories(junk.parent_path());
  std::ofstream(junk, std::ios::binary) << "not a network at all";
  EXPECT_FALSE(ModelRunner::load(junk, ModelInput{8, 8}));
  EXPECT_FALSE(ModelRunner::load(writeMeanModel(8, 8), ModelInput{0, 8}));

  auto runner = ModelRunner::load(writeMeanModel(8, 8), ModelInput{8, 8});
  ASSERT_TRUE(runner);
  cv::Mat m = planesPicture();
  gfx::BitmapView bad = viewOf(m);
  bad.format = gfx::PixelFormat::RGBAf;
  EXPECT_FALSE(runner->run(bad, &error));
  bad = viewOf(m);
  bad.rowBytes = 4;  // rows shorter than the picture
  EXPECT_FALSE(runner->run(bad));
  EXPECT_FALSE(runner->run(gfx::BitmapView{}));
}

std::optional<std::filesystem::path> bundleModel(std::string_view name) {
  auto path = base::resourcePath(name);
  if (!path) ADD_FAILURE() << name << " is not in the bundle resources: run scripts/install-models.sh and build";
  return path;
}

cv::Mat portraitBGRA() {
  cv::Mat bgr = cv::imread(test::fixturePath("portrait.png").string(), cv::IMREAD_COLOR);
  cv::Mat out;
  if (!bgr.empty()) cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  return out;
}

// Boxes of portrait.png marked by hand (pixels of the 512 × 512 picture, y down).
const cv::Rect kFace{182, 80, 86, 107};
const cv::Rect kTorso{120, 300, 200, 150};
const cv::Rect kWallRight{300, 20, 50, 110};   // between the head and the model shuttle
const cv::Rect kWallLeft{100, 10, 45, 50};     // above the shoulder, right of the flag

double meanOver(const cv::Mat& plane, const cv::Rect& box512) {
  const double sx = plane.cols / 512.0, sy = plane.rows / 512.0;
  const cv::Rect r(int(box512.x * sx), int(box512.y * sy), int(box512.width * sx), int(box512.height * sy));
  return cv::mean(plane(r))[0];
}

// The reference computation of the original network (scripts/tflite-to-onnx.py --reference on
// portrait.png, read at every second row and column): output row, column and value.
struct Probe {
  int row, col;
  float value;
};
constexpr Probe kReference[] = {
    {20, 112, 1.00000f}, {66, 112, 1.00000f}, {110, 40, 0.00000f}, {120, 150, 1.00000f},
    {180, 60, 1.00000f}, {30, 230, 0.00000f}, {100, 10, 0.00000f}, {60, 180, 0.00000f},
    {7, 114, 0.23809f},  {76, 83, 0.21564f},  {108, 48, 0.45127f}, {148, 183, 0.64411f},
    {173, 14, 0.64933f}, {187, 149, 0.76152f}, {223, 248, 0.74824f}, {255, 255, 0.47788f},
};

TEST(PersonMaskNetwork, MatchesTheOriginalsReferenceComputation) {
  auto path = bundleModel(kSegmentationModelResource);
  if (!path) return;
  auto runner = ModelRunner::load(*path, ModelInput{256, 256, 1.0 / 255, 0, true});
  ASSERT_TRUE(runner);
  cv::Mat full = portraitBGRA();
  ASSERT_FALSE(full.empty());
  cv::Mat half(256, 256, CV_8UC4);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) half.at<cv::Vec4b>(i, j) = full.at<cv::Vec4b>(2 * i, 2 * j);
  auto t = runner->run(viewOf(half));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->values.size(), 256u * 256u);
  for (const Probe& p : kReference)
    EXPECT_NEAR(t->values[size_t(p.row) * 256 + size_t(p.col)], p.value, 2e-3) << p.row << "," << p.col;
}

TEST(PersonMaskNetwork, CoversThePersonAndNotTheBackground) {
  auto path = bundleModel(kSegmentationModelResource);
  if (!path) return;
  auto segmenter = makeNetworkPersonSegmenter(*path);
  ASSERT_TRUE(segmenter);
  cv::Mat picture = portraitBGRA();
  const ModelResult r = segmenter->segment(viewOf(picture));
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.plane && r.plane->holdsItsRows());
  ASSERT_EQ(r.plane->format, PlaneFormat::uint8);
  const cv::Mat mask(r.plane->height, r.plane->width, CV_8U, const_cast<uint8_t*>(r.plane->row(0)), size_t(r.plane->rowBytes));
  EXPECT_GT(meanOver(mask, kFace), 0.95 * 255);
  EXPECT_GT(meanOver(mask, kTorso), 0.95 * 255);
  EXPECT_LT(meanOver(mask, kWallRight), 0.05 * 255);
  EXPECT_LT(meanOver(mask, kWallLeft), 0.05 * 255);
}

TEST(DepthNetwork, TheFaceIsNearerThanTheWallBehindIt) {
  auto path = bundleModel(kDepthModelResource);
  if (!path) return;
  auto estimator = makeNetworkDepthEstimator(*path);
  ASSERT_TRUE(estimator);
  cv::Mat picture = portraitBGRA(), stretched;
  cv::resize(picture, stretched, cv::Size(kDepthWidth, kDepthHeight), 0, 0, cv::INTER_AREA);
  const ModelResult r = estimator->estimate(viewOf(stretched));
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.plane && r.plane->holdsItsRows());
  EXPECT_EQ(r.plane->width, kDepthWidth);
  EXPECT_EQ(r.plane->height, kDepthHeight);
  EXPECT_EQ(r.plane->format, PlaneFormat::float32);
  const cv::Mat depth(kDepthHeight, kDepthWidth, CV_32F, const_cast<uint8_t*>(r.plane->row(0)), size_t(r.plane->rowBytes));
  // Larger is nearer: the face by a clear margin over both stretches of wall.
  const double face = meanOver(depth, kFace);
  EXPECT_GT(face, 1.3 * meanOver(depth, kWallRight));
  EXPECT_GT(face, 1.3 * meanOver(depth, kWallLeft));
}

TEST(DepthNetwork, ItsTwinRunsAtTheSameTimeAndAnswersAsItDoes) {
  auto path = bundleModel(kDepthModelResource);
  if (!path) return;
  auto estimator = makeNetworkDepthEstimator(*path);
  ASSERT_TRUE(estimator);
  auto twin = estimator->twin();
  ASSERT_TRUE(twin);
  cv::Mat picture = portraitBGRA(), a, b;
  cv::resize(picture, a, cv::Size(kDepthWidth, kDepthHeight), 0, 0, cv::INTER_AREA);
  cv::flip(a, b, 1);
  auto bytes = [](const ModelResult& r) {
    return r.plane ? std::vector<uint8_t>(r.plane->bytes->begin(), r.plane->bytes->end()) : std::vector<uint8_t>{};
  };
  const auto aloneA = bytes(estimator->estimate(viewOf(a))), aloneB = bytes(estimator->estimate(viewOf(b)));
  ASSERT_FALSE(aloneA.empty());
  ASSERT_NE(aloneA, aloneB);
  for (int round = 0; round < 3; ++round) {
    ModelResult onTwin;
    std::thread beside([&] { onTwin = twin->estimate(viewOf(b)); });
    const ModelResult onModel = estimator->estimate(viewOf(a));
    beside.join();
    EXPECT_EQ(bytes(onModel), aloneA);
    EXPECT_EQ(bytes(onTwin), aloneB);
  }
}

}  // namespace
}  // namespace tavelin::vision
