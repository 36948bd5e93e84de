// The preview's frame loop: two frames under way at once when a render outlasts its tick, the
// newest finished one handed over and a frame that finishes after a newer one dropped, and no
// rendering without a size.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>

#include "app/PreviewFrames.h"

namespace tavelin::app {
namespace {

using namespace std::chrono_literals;

// Draws that wait until the test lets each one go; each marks its picture with its number.
struct HeldDraws {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, inside = 0, mostInside = 0, released = 0;
  std::vector<int> releaseOrder;  // draw numbers in the order they may finish

  bool draw(QImage& target) {
    std::unique_lock lock(mutex);
    const int n = ++started;
    ++inside;
    mostInside = std::max(mostInside, inside);
    changed.notify_all();
    changed.wait(lock, [&] { return std::find(releaseOrder.begin(), releaseOrder.begin() + released, n) !=
                                    releaseOrder.begin() + released; });
    target.setPixel(0, 0, qRgba(n, 0, 0, 255));
    --inside;
    changed.notify_all();
    return true;
  }
  // Lets draw n finish.
  void release(int n) {
    std::lock_guard lock(mutex);
    releaseOrder.push_back(n);
    released = int(releaseOrder.size());
    changed.notify_all();
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

TEST(PreviewFrames, TwoFramesUnderWayAndTheNewestShown) {
  HeldDraws held;
  std::atomic<int> ready = 0;
  PreviewFrames frames([&](QImage& target, const PreviewFrames::Size&) { return held.draw(target); },
                       [&] { ++ready; });
  frames.setSize({QSize(8, 4), 4});
  // The first draw is held; the next tick starts a second one beside it.
  ASSERT_TRUE(held.waitFor([&] { return held.inside == 2; }));
  EXPECT_EQ(held.mostInside, 2);
  EXPECT_FALSE(frames.take());

  // The newer finishes first and is shown; the older, finishing later, is dropped.
  held.release(2);
  ASSERT_TRUE(held.waitFor([&] { return held.inside == 2 && held.started == 3; }));  // draw 3 took its place
  held.release(1);
  ASSERT_TRUE(held.waitFor([&] { return held.started == 4; }));
  std::optional<QImage> shown = frames.take();
  ASSERT_TRUE(shown);
  EXPECT_EQ(qRed(shown->pixel(0, 0)), 2);
  EXPECT_EQ(shown->size(), QSize(8, 4));
  EXPECT_EQ(frames.rendered(), 1);
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(frames.take());  // taken once

  // Without a size nothing new starts; the held draws finish and the loop waits.
  frames.setSize({});
  held.release(3);
  for (int i = 0; i < 1000 && frames.rendered() < 2; ++i) std::this_thread::sleep_for(10ms);  // handed over
  ASSERT_EQ(frames.rendered(), 2);
  held.release(4);
  for (int i = 0; i < 1000 && frames.rendered() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(frames.rendered(), 3);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(held.started, 4);
  shown = frames.take();
  ASSERT_TRUE(shown);
  EXPECT_EQ(qRed(shown->pixel(0, 0)), 4);
}

// Frames taken as the screen takes them, at one size and then at another: once the loop has its
// few pictures it draws into them again, also after the resize.
TEST(PreviewFrames, DrawsIntoItsPicturesAgainAfterAResize) {
  PreviewFrames frames([](QImage& target, const PreviewFrames::Size&) { return !target.isNull(); }, {});
  const auto run = [&](QSize size) {
    frames.setSize({size, double(size.height())});
    const int64_t until = frames.rendered() + 40;
    std::optional<QImage> shown;
    for (int i = 0; i < 2000 && frames.rendered() < until; ++i) {
      if (std::optional<QImage> taken = frames.take()) shown = std::move(taken);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(frames.rendered(), until);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), size);
  };
  run(QSize(64, 36));
  run(QSize(48, 30));
  // Two being drawn, one handed over, one on screen, and once each again at the second size.
  EXPECT_LE(frames.canvasesMade(), 2 * (kPreviewFramesInFlight + 2));
}

}  // namespace
}  // namespace tavelin::app
