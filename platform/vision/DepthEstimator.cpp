// The depth network standing in for the depth request: metric depth turned into inverse depth
// and scaled up to the request's 518 × 392.
#include "platform/vision/DepthEstimator.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/ModelRunner.h"

namespace tavelin::vision {

namespace {

// Turns a picture into a plane of inverse depth. estimate runs the network, limits its metric
// output from below, inverts it and stretches the result to the requested size. The runner and the
// scratch matrix belong to one estimator, so parallel requests each need their own, which twin
// loads from the remembered path.
constexpr int kNetworkSide = 224;
// Also bounds the inverse: a reading of 0.01 or 0 becomes 0.05 and so 20, while 2 metres gives
// 0.5.
constexpr float kNearest = 0.05f;  // metres; nearer readings are noise

std::unique_ptr<ModelRunner> loadRunner(const std::filesystem::path& model, std::string* error) {
  return ModelRunner::load(model, ModelInput{kNetworkSide, kNetworkSide, 1.0 / 255, 0, true}, error);
}

class NetworkDepthEstimator final : public DepthEstimator {
 public:
  NetworkDepthEstimator(std::unique_ptr<ModelRunner> runner, std::filesystem::path model)
      : runner_(std::move(runner)), model_(std::move(model)) {}

  // A network of its own: one network runs one request at a time.
  std::unique_ptr<DepthEstimator> twin() const override {
    auto runner = loadRunner(model_, nullptr);
    if (!runner) return nullptr;
    return std::make_unique<NetworkDepthEstimator>(std::move(runner), model_);
  }

  ModelResult estimate(const gfx::BitmapView& picture) override {
    std::string error;
    std::optional<Tensor> t = runner_->run(picture, &error);
    if (!t) return {std::nullopt, error};
    // Checked before the matrix below wraps the values, which would otherwise read past their end.
    // This case returns neither a plane nor an error text.
    if (t->values.size() != size_t(kNetworkSide) * kNetworkSide) return {std::nullopt, std::nullopt};
    try {
      // Wraps the tensor's memory without copying, so the maximum is written back in place.
      cv::Mat metric(kNetworkSide, kNetworkSide, CV_32F, t->values.data());
      cv::max(metric, kNearest, metric);
      cv::divide(1.0, metric, inverse_);
      auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(kDepthWidth) * kDepthHeight * 4);
      // The matrix is a view of the shared bytes. Its size and type already match what resize
      // produces, so the result lands there without reallocation.
      cv::Mat out(kDepthHeight, kDepthWidth, CV_32F, bytes->data());
      cv::resize(inverse_, out, out.size(), 0, 0, cv::INTER_LINEAR);
      return {Plane{kDepthWidth, kDepthHeight, kDepthWidth * 4, PlaneFormat::float32, std::move(bytes)}, std::nullopt};
    } catch (const cv::Exception& e) {
      return {std::nullopt, std::string(e.what())};
    }
  }

 private:
  std::unique_ptr<ModelRunner> runner_;
  std::filesystem::path model_;
  cv::Mat inverse_;
};

}  // namespace

std::unique_ptr<DepthEstimator> makeNetworkDepthEstimator(const std::filesystem::path& model, std::string* error) {
  auto runner = loadRunner(model, error);
  if (!runner) return nullptr;
  return std::make_unique<NetworkDepthEstimator>(std::move(runner), model);
}

}  // namespace tavelin::vision
