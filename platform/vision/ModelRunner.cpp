// The ONNX runner: OpenCV dnn on the CPU, its input stretched from a BGRA picture.
#include "platform/vision/ModelRunner.h"

#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/PictureScale.h"

namespace tavelin::vision {

// Feeds a BGRA picture to an ONNX network and hands back its first output. Loading reads the
// network, sets it to run on the CPU and puts it through one trial pass, so a runner that reaches
// a caller has already run once at its input size. Each run resizes the picture, drops its alpha,
// turns it into scaled floats, packs them as a blob and copies the result out. The network and
// these scratch matrices are kept and overwritten from run to run, so calls on one runner must not
// overlap.
struct ModelRunner::Impl {
  cv::dnn::Net net;
  cv::Mat resized, planes, values, blob, output;
};

namespace {

constexpr int kMaxInputSide = 4096;

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

ModelRunner::ModelRunner(std::unique_ptr<Impl> impl, const ModelInput& input)
    : impl_(std::move(impl)), input_(input) {}

ModelRunner::~ModelRunner() = default;

std::unique_ptr<ModelRunner> ModelRunner::load(const std::filesystem::path& onnx, const ModelInput& input,
                                               std::string* error) {
  // The upper bound also caps the trial picture below: 4096 × 4096 × 4 bytes is 64 MiB.
  if (input.width <= 0 || input.height <= 0 || input.width > kMaxInputSide || input.height > kMaxInputSide) {
    setError(error, "input size out of range");
    return nullptr;
  }
  // With an error code the check does not throw; a path that cannot be queried is reported like a
  // missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(onnx, ec)) {
    setError(error, "no such file: " + onnx.string());
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  try {
    impl->net = cv::dnn::readNetFromONNX(onnx.string());
    if (impl->net.empty()) {
      setError(error, "the network is empty");
      return nullptr;
    }
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    setError(error, e.what());
    return nullptr;
  }
  std::unique_ptr<ModelRunner> runner(new ModelRunner(std::move(impl), input));
  // One pass on a black picture tells a file that parses but does not run.
  std::vector<uint8_t> black(size_t(input.width) * size_t(input.height) * 4, 0);
  const gfx::BitmapView view{black.data(), input.width, input.height, ptrdiff_t(input.width) * 4,
                             gfx::PixelFormat::BGRA8, true};
  if (!runner->run(view, error)) return nullptr;
  return runner;
}

std::optional<Tensor> ModelRunner::run(const gfx::BitmapView& picture, std::string* error) {
  if (!usableBGRA(picture)) {
    setError(error, "unusable picture");
    return std::nullopt;
  }
  try {
    Impl& m = *impl_;
    const cv::Mat pixels(picture.height, picture.width, CV_8UC4, picture.data, size_t(picture.rowBytes));
    const cv::Size size(input_.width, input_.height);
    // One longer side is enough to choose area averaging: 300 × 100 into 256 × 256 uses it
    // although the height grows.
    const bool shrinks = picture.width > input_.width || picture.height > input_.height;
    // The picture is read in place when it has the input's size; the scratch never points at it.
    const cv::Mat* sized = &pixels;
    if (pixels.size() != size) {
      cv::resize(pixels, m.resized, size, 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
      sized = &m.resized;
    }
    cv::cvtColor(*sized, m.planes, input_.rgb ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
    // Channel order and scaling are settled before the blob is made, so blobFromImage keeps its
    // defaults and only rearranges. With scale 1/255 and offset 0, a byte of 255 becomes 1.
    m.planes.convertTo(m.values, CV_32F, input_.scale, input_.offset);
    m.blob = cv::dnn::blobFromImage(m.values);  // HWC → 1 × 3 × H × W
    m.net.setInput(m.blob);
    m.output = m.net.forward();
    if (m.output.empty() || m.output.type() != CV_32F) {
      setError(error, "the network gave no float output");
      return std::nullopt;
    }
    // The copy below reads total() floats in one stretch from the first, which needs memory
    // without gaps.
    if (!m.output.isContinuous()) m.output = m.output.clone();
    Tensor t;
    for (int i = 0; i < m.output.dims; ++i) t.shape.push_back(m.output.size[i]);
    const float* v = m.output.ptr<float>();
    t.values.assign(v, v + m.output.total());
    return t;
  } catch (const cv::Exception& e) {
    setError(error, e.what());
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    setError(error, "out of memory");
    return std::nullopt;
  }
}

}  // namespace tavelin::vision
