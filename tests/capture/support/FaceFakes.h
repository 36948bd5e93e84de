// A face tracker on a hand-moved clock with a scripted detector and object tracker, recording
// what the tracker asked of them, its console lines and its count reports.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/FaceTracker.h"
#include "tests/capture/support/ManualScheduler.h"

namespace tavelin::testing {

struct DetectorScript {
  std::deque<std::vector<vision::FaceObservation>> replies;  // one a call; nothing once empty
  std::vector<std::pair<int, int>> sizes;                    // buffer sizes handed in
};

class ScriptedDetector final : public vision::FaceDetector {
 public:
  explicit ScriptedDetector(std::shared_ptr<DetectorScript> s) : s_(std::move(s)) {}
  std::vector<vision::FaceObservation> detect(const gfx::BitmapView& p) override {
    s_->sizes.emplace_back(p.width, p.height);
    if (s_->replies.empty()) return {};
    auto r = std::move(s_->replies.front());
    s_->replies.pop_front();
    return r;
  }

 private:
  std::shared_ptr<DetectorScript> s_;
};

struct TrackerScript {
  std::vector<vision::NormalizedRect> seeds;           // every seed, in order
  std::deque<std::optional<vision::TrackedObject>> steps;  // one a track call
  int trackCalls = 0;
  bool seedFails = false;
};

class ScriptedTracker final : public vision::ObjectTracker {
 public:
  explicit ScriptedTracker(std::shared_ptr<TrackerScript> s) : s_(std::move(s)) {}
  bool seed(const gfx::BitmapView&, const vision::NormalizedRect& box) override {
    s_->seeds.push_back(box);
    return !s_->seedFails;
  }
  std::optional<vision::TrackedObject> track(const gfx::BitmapView&) override {
    ++s_->trackCalls;
    if (s_->steps.empty()) return std::nullopt;
    auto r = s_->steps.front();
    s_->steps.pop_front();
    return r;
  }

 private:
  std::shared_ptr<TrackerScript> s_;
};

// A tracker that never sees a face: scripted parts with nothing to say, on `clock`.
inline std::unique_ptr<FaceTracker> idleFaceTracker(std::shared_ptr<ManualScheduler::Clock> clock) {
  FaceTracker::Services faces;
  faces.scheduler = std::make_unique<ManualScheduler>(std::move(clock));
  faces.detector = std::make_unique<ScriptedDetector>(std::make_shared<DetectorScript>());
  faces.makeTracker = [] { return std::make_unique<ScriptedTracker>(std::make_shared<TrackerScript>()); };
  faces.console = [](std::string_view) {};
  faces.faceDebug = false;
  faces.faceLight = false;
  return std::make_unique<FaceTracker>(std::move(faces));
}

class FaceRig {
 public:
  struct Options {
    bool faceDebug = false;
    bool faceLight = false;
    std::unique_ptr<vision::FaceDetector> detector;  // the scripted one when none
  };
  FaceRig() : FaceRig(Options{}) {}
  explicit FaceRig(Options o) {
    FaceTracker::Services s;
    s.scheduler = std::make_unique<ManualScheduler>(clock);
    s.detector = o.detector ? std::move(o.detector) : std::make_unique<ScriptedDetector>(detections);
    s.makeTracker = [t = tracking] { return std::make_unique<ScriptedTracker>(t); };
    s.console = [this](std::string_view line) { lines.emplace_back(line); };
    s.faceDebug = o.faceDebug;
    s.faceLight = o.faceLight;
    tracker_ = std::make_unique<FaceTracker>(std::move(s));
    tracker_->onCount = [this](int n) { counts.push_back(n); };
  }
  FaceTracker& tracker() { return *tracker_; }
  void advanceTo(double t) { clock->advanceTo(t); }

  std::shared_ptr<ManualScheduler::Clock> clock = std::make_shared<ManualScheduler::Clock>();
  std::shared_ptr<DetectorScript> detections = std::make_shared<DetectorScript>();
  std::shared_ptr<TrackerScript> tracking = std::make_shared<TrackerScript>();
  std::vector<std::string> lines;
  std::vector<int> counts;

 private:
  std::unique_ptr<FaceTracker> tracker_;
};

}  // namespace tavelin::testing
