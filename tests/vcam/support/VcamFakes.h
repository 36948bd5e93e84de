// Stand-ins for what the virtual camera client stands on: the extension service, the device
// interface with a sink queue that keeps the frames it gets, the main thread on a hand-moved
// clock, the settings, and the desktop.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysext/ExtensionManager.h"
#include "platform/vdev/DeviceClient.h"
#include "tests/capture/support/ManualScheduler.h"
#include "vcam/VirtualCamera.h"

namespace tavelin::testing {

// A wall-clock time of today for the client's kept times, far from 0 as on a running machine.
constexpr double kWallEpoch = 1.7e9;

// Requests as they were submitted; the test answers them.
class FakeExtensionManager final : public sysext::ExtensionManager {
 public:
  struct Request {
    sysext::RequestKind kind;
    std::string identifier;
    sysext::RequestCallbacks callbacks;
  };
  void submit(sysext::RequestKind kind, const std::string& identifier, sysext::RequestCallbacks c) override {
    requests.push_back({kind, identifier, std::move(c)});
  }
  // The oldest request of a kind not yet answered, taken off the list.
  std::optional<Request> take(sysext::RequestKind kind) {
    for (auto it = requests.begin(); it != requests.end(); ++it)
      if (it->kind == kind) {
        Request r = std::move(*it);
        requests.erase(it);
        return r;
      }
    return std::nullopt;
  }
  int pending(sysext::RequestKind kind) const {
    int n = 0;
    for (const auto& r : requests) n += r.kind == kind;
    return n;
  }
  std::deque<Request> requests;
};

// A sink queue of one buffer that keeps a copy of every frame drawn into it.
class FakeSinkQueue final : public vdev::SinkQueue {
 public:
  struct Shared {
    int held = 0;  // frames the device has not let go
    int startStatus = 0;
    bool broken = false;
    int draws = 0;
    std::vector<std::vector<uint8_t>> frames;  // BGRA, packed rows
    std::vector<int64_t> times;
  };
  FakeSinkQueue(std::shared_ptr<Shared> s, int width, int height) : s_(std::move(s)), w_(width), h_(height) {}
  int start() override { return s_->startStatus; }
  int count() override { return s_->held; }
  int capacity() override { return 1; }
  bool enqueue(const std::function<bool(uint8_t*, int)>& draw, int64_t pts) override {
    if (s_->held >= 1) return false;
    std::vector<uint8_t> pixels(size_t(w_) * h_ * 4, 0x55);
    ++s_->draws;
    if (!draw(pixels.data(), w_ * 4)) return false;
    s_->frames.push_back(std::move(pixels));
    s_->times.push_back(pts);
    return true;
  }
  bool broken() override { return s_->broken; }

 private:
  std::shared_ptr<Shared> s_;
  int w_, h_;
};

// Devices as the test lays them out.
class FakeDeviceClient final : public vdev::DeviceClient {
 public:
  struct Stream {
    uint32_t id;
    std::optional<uint32_t> direction;
  };
  struct Device {
    uint32_t id;
    std::optional<std::string> uid;
    std::vector<Stream> streams;
  };
  std::vector<Device> list;
  int queueStatus = 0;  // a negative errno: no queue
  std::shared_ptr<FakeSinkQueue::Shared> sink = std::make_shared<FakeSinkQueue::Shared>();
  std::vector<std::pair<uint32_t, uint32_t>> opened;  // device, stream

  // The virtual camera as the extension publishes it: device 7, source 8, sink 9.
  void publish() { list = {{7, std::string(kVirtualDeviceUID), {{8, vdev::kDirectionSource}, {9, vdev::kDirectionSink}}}}; }
  void unpublish() { list.clear(); }

  std::vector<uint32_t> devices() override {
    std::vector<uint32_t> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
  }
  std::optional<std::string> deviceUID(uint32_t device) override {
    const Device* d = find(device);
    return d ? d->uid : std::nullopt;
  }
  std::vector<uint32_t> deviceStreams(uint32_t device) override {
    std::vector<uint32_t> out;
    if (const Device* d = find(device))
      for (const auto& s : d->streams) out.push_back(s.id);
    return out;
  }
  std::optional<uint32_t> streamDirection(uint32_t stream) override {
    for (const auto& d : list)
      for (const auto& s : d.streams)
        if (s.id == stream) return s.direction;
    return std::nullopt;
  }
  std::unique_ptr<vdev::SinkQueue> copyBufferQueue(uint32_t device, uint32_t stream, int& status) override {
    status = queueStatus;
    if (queueStatus != 0) return nullptr;
    opened.emplace_back(device, stream);
    return std::make_unique<FakeSinkQueue>(sink, 1280, 720);
  }

 private:
  const Device* find(uint32_t id) const {
    for (const auto& d : list)
      if (d.id == id) return &d;
    return nullptr;
  }
};

// What the client asked of the desktop.
struct DesktopCalls {
  std::vector<std::string> calls;
  Desktop desktop() {
    Desktop d;
    d.reveal = [this](const std::filesystem::path& p) { calls.push_back("reveal " + p.string()); };
    d.openUrl = [this](const std::string& url) { calls.push_back("open " + url); };
    d.relaunch = [this](std::function<void()> answered) {
      calls.push_back("relaunch");
      answered();
    };
    d.quit = [this] { calls.push_back("quit"); };
    return d;
  }
};

}  // namespace tavelin::testing
