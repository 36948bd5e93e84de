// The panel benchmarks' studio and home: a fake camera, a quiet console, one layer of each kind.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/FakeCameraBackend.h"
#include "studio/Studio.h"

namespace tavelin::bench {

// A studio whose look holds one layer of each kind given, in order.
inline std::unique_ptr<Studio> studioWithLayers(std::initializer_list<LayerKind> kinds) {
  Studio::Services services;
  services.arguments = std::vector<std::string>{"tavelin"};
  services.console = [](std::string_view) {};
  services.camera = [] {
    return std::make_unique<CameraManager>(std::make_shared<devices::FakeCameraBackend>(), nullptr, nullptr,
                                           [](std::string_view) {});
  };
  auto made = std::make_unique<Studio>(std::move(services));
  Look look = made->look();
  look.layers.clear();
  for (LayerKind k : kinds) look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1.0));
  made->setLook(look);
  return made;
}

// Data and settings folders of the run's own, gone when it ends.
class BenchHome {
 public:
  explicit BenchHome(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_ / "config");
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace tavelin::bench
