// SPA pods built and kept: a builder that owns its bytes, and copies of pods the daemon sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <spa/pod/builder.h>

namespace tavelin::pipewire {

// A pod builder over memory of its own; the pods it built stay valid while it lives.
class PodBuilder {
 public:
  explicit PodBuilder(size_t bytes = 4096) : words_((bytes + 7) / 8) {
    builder_ = SPA_POD_BUILDER_INIT(words_.data(), uint32_t(words_.size() * 8));
  }
  PodBuilder(const PodBuilder&) = delete;
  PodBuilder& operator=(const PodBuilder&) = delete;
  spa_pod_builder* get() { return &builder_; }
  // False once something did not fit: every pod built since is unusable.
  bool overflowed() const { return builder_.state.offset > builder_.size; }

 private:
  std::vector<uint64_t> words_;  // pods are 8-byte aligned
  spa_pod_builder builder_{};
};

// A copy of a pod that outlives the event it came with.
class Pod {
 public:
  Pod() = default;
  explicit Pod(const spa_pod* pod);
  const spa_pod* get() const {
    return words_.empty() ? nullptr : reinterpret_cast<const spa_pod*>(words_.data());
  }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace tavelin::pipewire
