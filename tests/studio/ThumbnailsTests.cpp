// The looks' thumbnails: the centre square at 180 pixels, the depth of the looks that relight,
// and the studio's passes (one at a time, published whole, user looks and the test pattern).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "model/BuiltInLooks.h"
#include "studio/Thumbnails.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin {
namespace {

using gfx::Image;

// A source whose red rises across the columns and whose green rises up the rows, 0 … 1.
Image ramps(int w, int h) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bytes->data() + (size_t(y) * w + x) * 4;
      p[0] = 0;
      p[1] = uint8_t(255.0 * (h - 1 - y) / (h - 1));
      p[2] = uint8_t(255.0 * x / (w - 1));
      p[3] = 255;
    }
  return Image::fromPixels({bytes->data(), w, h, ptrdiff_t(w) * 4, gfx::PixelFormat::BGRA8, true}, bytes);
}

// BGRA pixels of a thumbnail, row 0 at the top.
std::vector<uint8_t> pixelsOf(const Image& thumb) {
  return gfx::Context::shared().renderToBytes(thumb, thumb.extent(), gfx::PixelFormat::BGRA8).value();
}

// A depth field with no model: the looks that relight show their picture unlit.
DepthField& noDepth() {
  static DepthField* field = [] {
    DepthField::Services s;
    s.measuresEveryCall = true;
    s.console = [](std::string_view) {};
    s.loadDepthModel = [] { return DepthField::ModelLoad{}; };
    s.makeSegmenter = [] { return std::unique_ptr<vision::PersonSegmenter>(); };
    return new DepthField(std::move(s));
  }();
  return *field;
}

TEST(ThumbnailSource, ShorterSideBecomes180AndTheCentreSquareIsKept) {
  struct Case {
    gfx::Rect source;
    double side;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 180},
      {{0, 0, 1080, 1920}, 180},
      {{-50, 30, 64, 36}, 180},   // upscaled, off the origin
      {{0, 0, 0.5, 100}, 90},     // a side below 1 counts as 1
  };
  for (const Case& c : cases) {
    const gfx::Rect e = thumbnailSource(Image::color({1, 1, 1, 1}).cropped(c.source)).extent();
    EXPECT_NEAR(e.x, 0, 1e-9) << c.source.width << "×" << c.source.height;
    EXPECT_NEAR(e.y, 0, 1e-9);
    EXPECT_NEAR(e.width, c.side, 1e-9);
    EXPECT_NEAR(e.height, c.side, 1e-9);
  }
  EXPECT_TRUE(thumbnailSource(Image()).isEmpty());
  EXPECT_TRUE(thumbnailSource(Image::color({1, 1, 1, 1})).isEmpty());
}

TEST(Thumbnails, AFullHDSourceGivesTheCentreSquareOfEveryLook) {
  const std::vector<Look> looks = builtInLooks();
  const std::map<Uuid, Image> thumbs = renderThumbnails(ramps(1920, 1080), looks, 1.0, noDepth, gfx::Context::shared());
  ASSERT_EQ(thumbs.size(), looks.size());
  for (const auto& [id, thumb] : thumbs) EXPECT_EQ(thumb.extent(), (gfx::Rect{0, 0, 180, 180}));

  // A look that changes nothing shows the source itself: the columns 420 … 1500, every row.
  Look plain;
  const Image thumb = renderThumbnails(ramps(1920, 1080), {plain}, 1.0, noDepth, gfx::Context::shared()).at(plain.id);
  const std::vector<uint8_t> px = pixelsOf(thumb);
  // The pixels the pass rendered travel with the thumbnail, and are what it shows.
  ASSERT_NE(thumbnailPixels(thumb), nullptr);
  EXPECT_EQ(*thumbnailPixels(thumb), px);
  EXPECT_EQ(thumbnailPixels(ramps(4, 4)), nullptr);

  // A pass called off stops before its next look.
  int asked = 0;
  EXPECT_EQ(renderThumbnails(ramps(64, 36), looks, 1.0, noDepth, gfx::Context::shared(), [&] { return ++asked > 2; }).size(), 2u);
  const auto red = [&](int x, int y) { return int(px[(size_t(y) * 180 + x) * 4 + 2]); };
  const auto green = [&](int x, int y) { return int(px[(size_t(y) * 180 + x) * 4 + 1]); };
  EXPECT_NEAR(red(0, 90), 255.0 * 420 / 1919, 3);
  EXPECT_NEAR(red(179, 90), 255.0 * 1500 / 1919, 3);
  EXPECT_NEAR(green(90, 0), 255, 3);
  EXPECT_NEAR(green(90, 179), 0, 3);
}

// A depth model that answers a plane and counts its calls.
struct CountingDepth final : vision::DepthEstimator {
  std::shared_ptr<int> calls;
  explicit CountingDepth(std::shared_ptr<int> c) : calls(std::move(c)) {}
  vision::ModelResult estimate(const gfx::BitmapView&) override {
    ++*calls;
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(vision::kDepthWidth) * vision::kDepthHeight * 4);
    for (size_t i = 0; i < bytes->size() / 4; ++i) {
      const float v = float(i % vision::kDepthWidth);
      std::memcpy(bytes->data() + i * 4, &v, 4);
    }
    return {vision::Plane{vision::kDepthWidth, vision::kDepthHeight, ptrdiff_t(vision::kDepthWidth) * 4,
                          vision::PlaneFormat::float32, bytes},
            std::nullopt};
  }
};

TEST(Thumbnails, ALookThatRelightsMeasuresItsOwnDepthAndLeavesTheLiveFieldAlone) {
  auto calls = std::make_shared<int>(0);
  DepthField::Services s;
  s.measuresEveryCall = true;
  s.console = [](std::string_view) {};
  s.loadDepthModel = [calls] {
    DepthField::ModelLoad load;
    load.status = DepthField::ModelLoad::Status::loaded;
    load.model = std::make_unique<CountingDepth>(calls);
    return load;
  };
  s.makeSegmenter = [] { return std::unique_ptr<vision::PersonSegmenter>(); };
  DepthField own(std::move(s));
  const int livePasses = DepthField::shared().passState().passes;

  Look lit{.id = Uuid::random()}, plain{.id = Uuid::random()};
  lit.layers.push_back(Layer{.kind = LayerKind::luz});
  Look disabled = lit;
  disabled.id = Uuid::random();
  disabled.layers[0].enabled = false;
  int asked = 0;
  const auto depth = [&]() -> DepthField& {
    ++asked;
    return own;
  };
  const std::map<Uuid, Image> thumbs =
      renderThumbnails(ramps(320, 240), {plain, lit, disabled}, 2.0, depth, gfx::Context::shared());
  EXPECT_EQ(thumbs.size(), 3u);
  EXPECT_EQ(asked, 1);  // the relighting look only
  // Whatever the relighting layer measured, it measured on this field alone.
  EXPECT_EQ(own.passState().passes, *calls);
  EXPECT_EQ(DepthField::shared().passState().passes, livePasses);
  EXPECT_EQ(&DepthField::current(), &DepthField::shared());  // the thread's field is given back
}

// The main thread of a studio whose thumbnail pass posts from its own queue: posts land in an
// inbox under a lock, and the test moves them onto the hand-moved clock.
class PostedMainThread final : public base::MainThread {
 public:
  explicit PostedMainThread(std::shared_ptr<testing::ManualScheduler::Clock> clock) : manual_(std::move(clock)) {}
  double now() override { return manual_.now(); }
  void async(base::Task task) override {
    std::lock_guard guard(lock_);
    inbox_.push_back(std::move(task));
    posted_.notify_all();
  }
  void after(double seconds, base::Task task) override { manual_.after(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    return manual_.repeating(first, interval, std::move(task));
  }
  // Runs the posts as they come, in order, until `done` holds; false after 300 s without
  // (a pass renders every look on one low-priority worker: minutes under the sanitizers).
  bool runPostedUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!done()) {
      std::vector<base::Task> tasks;
      {
        std::unique_lock guard(lock_);
        if (!posted_.wait_until(guard, end, [&] { return !inbox_.empty(); })) return false;
        tasks.swap(inbox_);
      }
      for (base::Task& t : tasks) t();
    }
    return true;
  }

 private:
  testing::ManualMainThread manual_;
  std::mutex lock_;
  std::condition_variable posted_;
  std::vector<base::Task> inbox_;
};

class StudioThumbnailsTest : public testing::StudioTest {
 protected:
  Studio& startThumbnails() {
    mainThread = posted;
    StudioHooks hooks;
    hooks.refreshThumbnails = [](Studio& s) { s.refreshThumbnails(); };
    return start({}, hooks);
  }
  std::shared_ptr<PostedMainThread> posted = std::make_shared<PostedMainThread>(clock);
};

TEST_F(StudioThumbnailsTest, EveryLookGetsOneFromTheTestPatternAndANewUserLookOnTheNextPass) {
  Studio& s = startThumbnails();
  int published = 0;
  QObject::connect(&s, &Studio::thumbsChanged, [&] { ++published; });
  EXPECT_TRUE(s.thumbs().empty());

  // Ticks while the start-up pass runs are skipped, not queued.
  advance(0.4);
  advance(0.4);
  ASSERT_TRUE(posted->runPostedUntil([&] { return published == 1; }));
  ASSERT_EQ(s.thumbs().size(), builtInLooks().size());
  for (const Look& look : builtInLooks()) {
    ASSERT_TRUE(s.thumbs().count(look.id)) << look.name;
    EXPECT_EQ(s.thumbs().at(look.id).extent(), (gfx::Rect{0, 0, 180, 180}));
  }

  s.saveLook();  // a copy of the built-in look becomes a user look
  ASSERT_EQ(s.userLooks().size(), 1u);
  const Uuid saved = s.userLooks().front().id;
  EXPECT_FALSE(s.thumbs().count(saved));
  advance(0.4);
  ASSERT_TRUE(posted->runPostedUntil([&] { return published == 2; }));
  EXPECT_TRUE(s.thumbs().count(saved));
  EXPECT_EQ(s.thumbs().size(), builtInLooks().size() + 1);
}

}  // namespace
}  // namespace tavelin
