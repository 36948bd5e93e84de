// The person-segmentation network: its probability plane as 8-bit samples.
#include "platform/vision/PersonSegmenter.h"

#include <algorithm>
#include <cmath>

#include "platform/vision/ModelRunner.h"

namespace tavelin::vision {

namespace {

// Runs the network on a picture and turns its probabilities into a tightly packed byte plane of
// the network's own size. A failed run returns its error, while an output of another length
// returns neither plane nor error.
constexpr int kNetworkSide = 256;

class NetworkPersonSegmenter final : public PersonSegmenter {
 public:
  explicit NetworkPersonSegmenter(std::unique_ptr<ModelRunner> runner) : runner_(std::move(runner)) {}

  ModelResult segment(const gfx::BitmapView& picture) override {
    std::string error;
    std::optional<Tensor> t = runner_->run(picture, &error);
    if (!t) return {std::nullopt, error};
    const size_t n = size_t(kNetworkSide) * kNetworkSide;
    // Only the count is compared, 65536 values, so leading dimensions of 1 in the shape make no
    // difference.
    if (t->values.size() != n) return {std::nullopt, std::nullopt};
    auto bytes = std::make_shared<std::vector<uint8_t>>(n);
    for (size_t i = 0; i < n; ++i) {
      // NaN would pass through the clamp and has no meaningful rounding, so it counts as
      // background. A probability of 0.5 gives 127.5, stored as 128.
      const float p = t->values[i];
      (*bytes)[i] = uint8_t(std::lround(std::clamp(std::isnan(p) ? 0.0f : p, 0.0f, 1.0f) * 255));
    }
    return {Plane{kNetworkSide, kNetworkSide, kNetworkSide, PlaneFormat::uint8, std::move(bytes)}, std::nullopt};
  }

 private:
  std::unique_ptr<ModelRunner> runner_;
};

}  // namespace

std::unique_ptr<PersonSegmenter> makeNetworkPersonSegmenter(const std::filesystem::path& model, std::string* error) {
  auto runner = ModelRunner::load(model, ModelInput{kNetworkSide, kNetworkSide, 1.0 / 255, 0, true}, error);
  if (!runner) return nullptr;
  return std::make_unique<NetworkPersonSegmenter>(std::move(runner));
}

}  // namespace tavelin::vision
