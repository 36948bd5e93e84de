// A neural network from an ONNX file, run on the CPU through OpenCV dnn and fed from BGRA
// pictures: the runner under the depth and person-mask analysers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::vision {

// How a picture becomes the network's one input: stretched to width × height whatever its
// aspect, as planes of R, G, B (or B, G, R), each value × scale + offset.
struct ModelInput {
  int width = 0, height = 0;
  double scale = 1.0 / 255, offset = 0;
  bool rgb = true;
};

// An output of the network: its dimensions and its values in row-major order.
struct Tensor {
  std::vector<int> shape;
  std::vector<float> values;
};

class ModelRunner {
 public:
  // Nothing when the file is missing, does not parse or does not run on an input of that shape;
  // `error` then says why.
  static std::unique_ptr<ModelRunner> load(const std::filesystem::path& onnx, const ModelInput& input,
                                           std::string* error = nullptr);
  ~ModelRunner();
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  const ModelInput& input() const { return input_; }
  // The first output for `picture` (BGRA8, row 0 at the top); nothing, with `error` set, when the
  // picture is unusable or the network fails.
  std::optional<Tensor> run(const gfx::BitmapView& picture, std::string* error = nullptr);

 private:
  struct Impl;
  ModelRunner(std::unique_ptr<Impl> impl, const ModelInput& input);
  std::unique_ptr<Impl> impl_;
  ModelInput input_;
};

}  // namespace tavelin::vision
