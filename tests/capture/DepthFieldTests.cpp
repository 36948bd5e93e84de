// The depth field on a hand-moved clock with scripted models: when a tick runs a pass, what the
// console says about missing models and failing requests, which outputs are refused, how passes
// blend, when the face is measured, and what packedFor hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/DepthField.h"
#include "capture/DepthMaps.h"
#include "tests/capture/support/ManualScheduler.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;
using vision::ModelResult;
using vision::Plane;
using vision::PlaneFormat;
using Status = DepthField::ModelLoad::Status;

// A 518 × 392 plane whose sample at (row i, column j) is f(i, j).
Plane gridPlane(const std::function<float(int, int)>& f, PlaneFormat format = PlaneFormat::float32) {
  // Rows are packed with no padding, 2072 bytes each for float32 and 1036 for float16. A float32
  // buffer is therefore exactly 812,224 bytes, and the tests that spoil a plane rely on there
  // being no slack at its end.
  const size_t bps = vision::bytesPerSample(format);
  const ptrdiff_t row = ptrdiff_t(depth::kWidth * bps);
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(row) * depth::kHeight);
  for (int i = 0; i < depth::kHeight; ++i)
    for (int j = 0; j < depth::kWidth; ++j) {
      uint8_t* p = bytes->data() + ptrdiff_t(i) * row + ptrdiff_t(j * bps);
      const float v = f(i, j);
      // Only float16 gets its own branch. Everything else is written as a four-byte float, so a
      // narrower format passed here would write past the last row; tests wanting another format
      // relabel a finished float32 plane instead.
      if (format == PlaneFormat::float16) {
        const cv::float16_t h(v);
        std::memcpy(p, &h, 2);
      } else {
        std::memcpy(p, &v, 4);
      }
    }
  return Plane{depth::kWidth, depth::kHeight, row, format, bytes};
}

// The two patterns run at right angles, so a result shows which of them a pass came from, or that
// it holds a mix of both.
float acrossColumns(int, int j) { return float(j); }
float downRows(int i, int) { return float(i); }

// What the scripted models answer, call by call.
struct Script {
  // Calls are numbered from 1, because the models increment the counter before they ask the
  // script. A face measurement on the same model takes a number too, so call and pass agree only
  // while no face hint is set.
  std::function<ModelResult(int call)> depth = [](int) { return ModelResult{gridPlane(acrossColumns), std::nullopt}; };
  std::function<ModelResult(int call)> mask;  // none: no segmenter at all
  int depthCalls = 0, maskCalls = 0;
  // Read each time the field asks for a model, so a test can change it halfway and have the next
  // load turn out differently.
  Status status = Status::loaded;
};

// Holds the script by shared pointer, so the counters stay readable from the harness after the
// model has been handed to the field, and answers changed later still take effect.
struct ScriptedDepth final : vision::DepthEstimator {
  std::shared_ptr<Script> s;
  explicit ScriptedDepth(std::shared_ptr<Script> script) : s(std::move(script)) {}
  ModelResult estimate(const gfx::BitmapView&) override { return s->depth(++s->depthCalls); }
};

struct ScriptedMask final : vision::PersonSegmenter {
  std::shared_ptr<Script> s;
  explicit ScriptedMask(std::shared_ptr<Script> script) : s(std::move(script)) {}
  ModelResult segment(const gfx::BitmapView&) override { return s->mask(++s->maskCalls); }
};

// The field takes over its services, so whatever a test wants to drive or inspect afterwards sits
// behind a shared pointer: the harness keeps one end and the callbacks capture the other.
struct Harness {
  std::shared_ptr<testing::ManualScheduler::Clock> clock = std::make_shared<testing::ManualScheduler::Clock>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> frames = std::make_shared<int>(0);
  // Runs parallel to lines: entry i is how many frames had been pulled when line i was printed.
  // That lets a test check a count inside a message without fixing the exact tick it came on.
  std::shared_ptr<std::vector<int>> framesAtLine = std::make_shared<std::vector<int>>();

  // A frame provider that counts its calls.
  DepthField::FrameProvider frameProvider(double w, double h) {
    // The init capture copies the shared pointer rather than capturing this, so the provider does
    // not depend on the harness staying where it is.
    return [frames = frames, w, h] {
      ++*frames;
      return std::optional<Image>(Image::color({0.4, 0.3, 0.2, 1}).cropped({0, 0, w, h}));
    };
  }

  // Two switches pick the mode: snapshot lets packedFor measure when the aspect does not match,
  // everyCall makes it measure on each request. With both off it serves what an earlier pass left.
  std::unique_ptr<DepthField> make(bool snapshot = false, bool everyCall = false) {
    DepthField::Services s;
    s.scheduler = std::make_unique<testing::ManualScheduler>(clock);
    s.loadDepthModel = [script = script] {
      DepthField::ModelLoad load;
      load.status = script->status;
      // For any other status the model stays null, so the field has to go by the status and cannot
      // count on a model being there.
      if (script->status == Status::loaded) load.model = std::make_unique<ScriptedDepth>(script);
      return load;
    };
    // The return type is spelled out because the two returns differ, a null pointer and a unique
    // pointer to a derived class, and the lambda could not deduce one type from them.
    s.makeSegmenter = [script = script]() -> std::unique_ptr<vision::PersonSegmenter> {
      if (!script->mask) return nullptr;
      return std::make_unique<ScriptedMask>(script);
    };
    s.console = [lines = lines, frames = frames, at = framesAtLine](std::string_view l) {
      lines->emplace_back(l);
      at->push_back(*frames);
    };
    s.luzNoGuide = false;
    s.snapshot = snapshot;
    s.measuresEveryCall = everyCall;
    return std::make_unique<DepthField>(std::move(s));
  }
  // Matches whole lines, so a message with anything added before or after it is not counted.
  int count(const std::string& line) const { return int(std::count(lines->begin(), lines->end(), line)); }
};

Look luzLook(double opacity = 1, bool enabled = true, LayerKind kind = LayerKind::luz) {
  Look look;
  look.layers.push_back(Layer{.kind = kind, .enabled = enabled, .opacity = opacity});
  return look;
}

// A plain colour has no bounds of its own; the crop is what gives the frame a size and so an
// aspect.
Image frameOf(double w, double h) { return Image::color({0.4, 0.3, 0.2, 1}).cropped({0, 0, w, h}); }

TEST(LookNeedsDepth, AnEnabledLuzLayerOfVisibleOpacity) {
  struct Case {
    Look look;
    bool needs;
  };
  // The first layer is too faint to count and the second is not, so the answer has to come from
  // looking past the first luz layer.
  Look two = luzLook(0.0005);
  two.layers.push_back(Layer{.kind = LayerKind::luz, .opacity = 0.5});
  const Case cases[] = {
      {Look{}, false},
      {luzLook(1), true},
      {luzLook(0.0011), true},
      {luzLook(0.001), false},
      {luzLook(1, false), false},
      {luzLook(1, true, LayerKind::desenfoque), false},
      {two, true},
  };
  // The index is printed on failure to tell which row of the table broke.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lookNeedsDepth(cases[i].look), cases[i].needs) << i;
}

TEST(DepthFieldTick, ALookWithoutDepthPullsNoFrameCountsNothingAndPrintsNothing) {
  Harness h;
  auto field = h.make();
  int frames = 0;
  field->start([] { return std::optional<Look>(Look{}); },
               [&] {
                 ++frames;
                 return std::optional<Image>(frameOf(64, 36));
               },
               10);
  // At 10 Hz this is well over two hundred ticks and spans two ten-second statistics periods, so a
  // line that came out regardless of the look would show up here.
  h.clock->advanceTo(h.clock->now + 25);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(h.script->depthCalls, 0);
  EXPECT_TRUE(h.lines->empty());
  EXPECT_EQ(field->stats().n + field->stats().failed, 0);
}

TEST(DepthFieldTick, AMissingModelIsSaidOnceAndTheStatisticsShowOnlyFailures) {
  for (Status status : {Status::missing, Status::unloadable}) {
    Harness h;
    h.script->status = status;
    auto field = h.make();
    field->start([] { return std::optional<Look>(luzLook()); }, h.frameProvider(64, 36), 10);
    // The first tick comes 0.3 s after the start, so 10.5 s leaves room for one statistics line
    // and not for a second.
    h.clock->advanceTo(h.clock->now + 10.5);
    const std::string line = status == Status::missing ? "tavelin: luz · falta el modelo de profundidad"
                                                       : "tavelin: luz · no carga el modelo";
    EXPECT_EQ(h.count(line), 1);
    // The statistics line counts every tick so far as a failure and shows no rate.
    ASSERT_EQ(h.lines->size(), 2u) << ::testing::PrintToString(*h.lines);
    // Each tick pulls one frame and fails, so the frame count noted when the line was printed must
    // equal the failures it reports.
    EXPECT_EQ(h.lines->at(1), "tavelin: luz · 0.0 Hz · profundidad+máscara 0.0 ms · " +
                                  std::to_string(h.framesAtLine->at(1)) + " fallos");
    // Guards the comparison above: at 10 Hz about a hundred ticks fit in the period, so a small
    // number would mean that ticks were skipped.
    EXPECT_GT(h.framesAtLine->at(1), 90);
    EXPECT_FALSE(field->packed());
    // The model turns up: passes publish.
    h.script->status = Status::loaded;
    // Passes only if a failed load is tried again on a later pass; a field that remembered the
    // failure would stay without depth for good.
    EXPECT_TRUE(field->compute(frameOf(64, 36)));
    EXPECT_TRUE(field->packed());
  }
}

TEST(DepthFieldTick, ARequestErrorIsSaidOncePerChangeAndEndsThePass) {
  Harness h;
  h.script->depth = [](int call) {
    // Without a face hint there is one call a pass, so calls 4 and 5 are passes i = 3 and 4. The
    // message is due at call 1 and again at call 6, since the good passes between them make it
    // news again: two lines for six failures.
    if (call <= 3 || call >= 6) return ModelResult{std::nullopt, std::string("sin memoria")};
    return ModelResult{gridPlane(acrossColumns), std::nullopt};
  };
  auto field = h.make();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(field->compute(frameOf(64, 36)), i == 3 || i == 4) << i;
  EXPECT_EQ(h.count("tavelin: luz · sin memoria"), 2);
}

TEST(DepthFieldPass, HalfFloatOutputIsReadAndOddOutputsPublishNothing) {
  {
    Harness h;
    // Column numbers up to 517 are exact in half precision, which holds whole numbers up to 2048,
    // so the conversion itself adds no error.
    h.script->depth = [](int) { return ModelResult{gridPlane(acrossColumns, PlaneFormat::float16), std::nullopt}; };
    auto field = h.make();
    EXPECT_TRUE(field->compute(frameOf(1920, 1080)));
    const auto state = field->passState();
    ASSERT_EQ(state.depth.size(), depth::kCount);
    EXPECT_EQ(state.depth[0], 0.0f);
    EXPECT_GT(state.depth[517], 1.0f);  // the last columns lie past the 98 % point
  }
  // Each case starts from a plane that would be accepted and spoils one property, so a refusal can
  // be put down to that property alone.
  const std::function<ModelResult(int)> odd[] = {
      [](int) { return ModelResult{}; },  // no result
      [](int) {
        Plane p = gridPlane(acrossColumns);
        p.width = 224;  // another size
        return ModelResult{p, std::nullopt};
      },
      [](int) {
        Plane p = gridPlane(acrossColumns);
        p.format = PlaneFormat::uint8;  // another format
        return ModelResult{p, std::nullopt};
      },
      [](int) {
        Plane p = gridPlane(acrossColumns);
        // The stride becomes 2080 bytes, so the last row would end at 391 × 2080 + 2072 = 815,352,
        // beyond the 812,224 bytes there are.
        p.rowBytes += 8;  // rows that would run past the end
        return ModelResult{p, std::nullopt};
      },
      [](int) {
        Plane p = gridPlane(acrossColumns);
        p.bytes.reset();  // no base address
        return ModelResult{p, std::nullopt};
      },
  };
  for (size_t i = 0; i < std::size(odd); ++i) {
    // A fresh field for each case, since geometry left by an earlier good pass would hide whether
    // this one published anything.
    Harness h;
    h.script->depth = odd[i];
    auto field = h.make();
    EXPECT_FALSE(field->compute(frameOf(1920, 1080))) << i;
    EXPECT_FALSE(field->geo()) << i;
    EXPECT_FALSE(field->packed()) << i;
    EXPECT_TRUE(h.lines->size() <= 1) << i;  // at most the line about the missing mask model
  }
}

TEST(DepthFieldPass, FramesOfNoUsableSizeRunNoPass) {
  Harness h;
  auto field = h.make();
  // An empty image, one narrower than a pixel, and a colour without bounds. The call count below
  // shows they are turned away before the model is asked.
  for (const Image& frame : {Image(), frameOf(0.5, 100), Image::color({1, 1, 1, 1})})
    EXPECT_FALSE(field->compute(frame));
  EXPECT_EQ(h.script->depthCalls, 0);
  EXPECT_FALSE(field->packed());
}

TEST(DepthFieldPass, PassesBlendAtOneAspectAndStartOverAtAnother) {
  Harness h;
  // Only the second pass sees rows. The third goes back to columns, so any trace of rows left
  // after it would prove that the passes were blended.
  h.script->depth = [](int call) { return ModelResult{gridPlane(call == 2 ? downRows : acrossColumns), std::nullopt}; };
  auto field = h.make();
  // Repeats the field's own steps for a frame without a segmenter, where the mask weights are all
  // 1, so the results can be compared exactly.
  auto normalised = [](float (*f)(int, int)) {
    std::vector<float> d = depth::readDepthPlane(gridPlane(f));
    depth::normalise(d, std::vector<float>(depth::kCount, 1.0f));
    return d;
  };
  const std::vector<float> a = normalised(acrossColumns), b = normalised(downRows);
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  EXPECT_EQ(field->passState().depth, a);
  ASSERT_TRUE(field->compute(frameOf(1280, 720)));  // the same aspect: half way toward the new pass
  const std::vector<float> blended = field->passState().depth;
  // The samples lie in different rows and columns: with 518 to a row, 1000 is row 1, column 482,
  // and 150000 is row 289, column 298. At an index where both patterns had the same value a blend
  // could not be told from a replacement.
  for (size_t k : {size_t(0), size_t(1000), size_t(150000)}) EXPECT_FLOAT_EQ(blended[k], a[k] + (b[k] - a[k]) * 0.5f);
  ASSERT_TRUE(field->compute(frameOf(1080, 1920)));  // another aspect: replaced
  EXPECT_EQ(field->passState().depth, a);
  EXPECT_NEAR(field->geoAspect(), 1080.0 / 1920, 1e-12);
  // No segmenter: the whole frame is the person.
  const std::vector<float> mask = field->passState().mask;
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return v == 1; }));
}

TEST(DepthFieldPass, AMaskWithoutPixelsCountsAsAllPersonAndAFailingOneEndsThePass) {
  Harness h;
  // A plane with a size but no bytes is tolerated, unlike a depth plane in the same state, which
  // publishes nothing. An error message in place of a plane fails the whole pass.
  h.script->mask = [](int call) {
    if (call == 2) return ModelResult{std::nullopt, std::string("máscara rota")};
    return ModelResult{Plane{256, 256, 256, PlaneFormat::uint8, nullptr}, std::nullopt};
  };
  auto field = h.make();
  ASSERT_TRUE(field->compute(frameOf(640, 480)));
  const std::vector<float> mask = field->passState().mask;
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return v == 1; }));
  EXPECT_FALSE(field->compute(frameOf(640, 480)));
  EXPECT_EQ(h.count("tavelin: luz · máscara rota"), 1);
}

TEST(DepthFieldFace, MeasuredAtOnceReusedWhileStillAndDroppedWhenMovedOnAnOddPass) {
  Harness h;
  auto field = h.make();
  // In fractions of the frame: left, top, width, height. The distances the face may move are in
  // the same units.
  const Rect hint{0.3, 0.4, 0.4, 0.4};
  field->setFaceHint(hint);
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));  // pass 1: no face yet, measured at once
  // One call for the frame and one for the face crop. The same sum is used throughout: a pass that
  // measures the face adds 2, one that reuses or drops it adds 1.
  EXPECT_EQ(h.script->depthCalls, 2);
  ASSERT_TRUE(field->geo() && field->geo()->face);
  // The face keeps two values for each sample of the grid, hence twice the count.
  EXPECT_EQ(field->passState().faceDepth.size(), 2 * depth::kCount);
  EXPECT_EQ(field->passState().faceRect, hint);

  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));  // pass 2, even: measured again
  EXPECT_EQ(h.script->depthCalls, 4);
  // A copy, because the next pass replaces the geometry this is read from.
  const Image face2 = *field->geo()->face;

  field->setFaceHint(Rect{0.31, 0.41, 0.4, 0.4});  // pass 3, odd, moved less than 0.03: reused
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  EXPECT_EQ(h.script->depthCalls, 5);
  ASSERT_TRUE(field->geo()->face);
  EXPECT_TRUE(field->geo()->face->sameRecipe(face2));

  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));  // pass 4, even: measured, far enough to replace
  // The comparison is with the rectangle measured in pass 4, at 0.31, so the shift to 0.36 is 0.05
  // and over the limit. An odd pass does not measure a face it already had, so the old one is
  // dropped rather than shown in the wrong place.
  field->setFaceHint(Rect{0.36, 0.4, 0.4, 0.4});     // pass 5, odd, moved 0.05: no face at all
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  EXPECT_FALSE(field->geo()->face);
  EXPECT_TRUE(field->passState().faceDepth.empty());
  const int calls = h.script->depthCalls;
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));  // pass 6: measured again
  EXPECT_EQ(h.script->depthCalls, calls + 2);
  EXPECT_TRUE(field->geo()->face);

  field->setFaceHint(Rect{0.3, 0.4, 0.02, 0.4});  // too narrow
  // Two passes, one odd and one even, so that neither the reuse path nor the measuring path brings
  // a face back for this hint.
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  EXPECT_FALSE(field->geo()->face);
  field->setFaceHint(std::nullopt);
  ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
  EXPECT_FALSE(field->geo()->face);
}

// A depth model that answers each picture with its own pixels (so the face crop gets another
// answer than the frame) and counts its calls; with `twins`, it offers a second model of its own.
struct PictureDepth final : vision::DepthEstimator {
  struct Calls {
    // Atomic so that the counts hold even when the twin runs on another thread than the model.
    std::atomic<int> model{0}, twin{0};
  };
  std::shared_ptr<Calls> calls;
  bool twins, isTwin;
  PictureDepth(std::shared_ptr<Calls> c, bool offersTwin, bool twin = false)
      : calls(std::move(c)), twins(offersTwin), isTwin(twin) {}
  // Reads four-byte pixels at grid positions without checking bounds, so the view must be at least
  // 518 × 392. The first two bytes get different weights, which keeps both gradients visible, and
  // the 0.5 keeps every answer positive: from 0.5 up to 1.5 + 255/512, about 1.998.
  ModelResult estimate(const gfx::BitmapView& v) override {
    ++(isTwin ? calls->twin : calls->model);
    return {gridPlane([&](int i, int j) {
              const uint8_t* p = static_cast<const uint8_t*>(v.data) + ptrdiff_t(i) * v.rowBytes + j * 4;
              return 0.5f + p[0] / 255.0f + p[1] / 512.0f;
            }),
            std::nullopt};
  }
  std::unique_ptr<vision::DepthEstimator> twin() const override {
    if (!twins) return nullptr;
    // The twin shares the counters but adds to its own, and is built to offer no twin, so the
    // chain ends after one step.
    return std::make_unique<PictureDepth>(calls, false, true);
  }
};

TEST(DepthFieldFace, AModelsTwinMeasuresTheFaceBesideTheFrameWithTheSameResult) {
  // A frame with a gradient each way, so that the face crop reads differently from the frame.
  std::vector<uint8_t> px(size_t(1920) * 1080 * 4);
  // Blue runs from 0 to 255 across and green from 0 to 255 down, so a crop covers a narrower range
  // of both than the whole frame does.
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = px.data() + (size_t(y) * 1920 + size_t(x)) * 4;
      p[0] = uint8_t(x * 255 / 1919);
      p[1] = uint8_t(y * 255 / 1079);
      p[2] = 90;
      p[3] = 255;
    }
  const Image frame =
      Image::fromPixelsCopy(gfx::BitmapView{px.data(), 1920, 1080, 1920 * 4, gfx::PixelFormat::BGRA8, true});
  struct Run {
    std::shared_ptr<PictureDepth::Calls> calls = std::make_shared<PictureDepth::Calls>();
    std::vector<DepthField::PassState> states;
    std::vector<std::vector<float>> packed;
  };
  // Runs the same four passes with or without a twin and keeps a copy of the state and pixels
  // after each one, as the next pass would replace them.
  auto run = [&](bool twins) {
    Run r;
    DepthField::Services s;
    // This clock is never advanced and the timer is never started; the passes come from calling
    // compute directly.
    s.scheduler = std::make_unique<testing::ManualScheduler>(std::make_shared<testing::ManualScheduler::Clock>());
    s.loadDepthModel = [calls = r.calls, twins] {
      return DepthField::ModelLoad{Status::loaded, std::make_unique<PictureDepth>(calls, twins)};
    };
    s.makeSegmenter = [] { return std::unique_ptr<vision::PersonSegmenter>(); };
    s.console = [](std::string_view) {};
    s.luzNoGuide = false;
    s.snapshot = false;
    DepthField field(std::move(s));
    field.setFaceHint(Rect{0.3, 0.4, 0.3, 0.35});
    for (int pass = 0; pass < 4; ++pass) {
      EXPECT_TRUE(field.compute(frame));
      r.states.push_back(field.passState());
      r.packed.push_back(*field.packed()->geoPixels);
    }
    EXPECT_TRUE(field.geo() && field.geo()->face);
    return r;
  };
  const Run one = run(false), two = run(true);
  // Passes 1, 2 and 4 measure the face (3 reuses it): on the model itself, or on its twin.
  EXPECT_EQ(one.calls->model, 7);
  EXPECT_EQ(one.calls->twin, 0);
  EXPECT_EQ(two.calls->model, 4);
  EXPECT_EQ(two.calls->twin, 3);
  for (size_t k = 0; k < one.states.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(one.states[k].faceDepth.empty());
    // Compared exactly: where the face is measured must not change a single value. Pass 3 is
    // included, as a reused face keeps its depth.
    EXPECT_EQ(two.states[k].faceDepth, one.states[k].faceDepth);
    EXPECT_EQ(two.states[k].depth, one.states[k].depth);
    EXPECT_EQ(two.packed[k], one.packed[k]);
  }
}

TEST(DepthFieldTimer, RatesAreHeldSaneAndASecondStartChangesNothing) {
  // Each pair is the rate asked for and the ticks a second expected. Zero, infinity and
  // not-a-number fall back to 10, a huge rate is held to 30, and a sensible one is kept.
  const std::pair<double, int> cases[] = {{10, 10}, {0, 10}, {INFINITY, 10}, {NAN, 10}, {1e9, 30}, {4, 4}};
  for (auto [hz, perSecond] : cases) {
    Harness h;
    auto field = h.make();
    int ticks = 0;
    // The look is asked for on each tick, so counting those calls counts ticks. It needs no depth,
    // which is why the frame provider can be left empty.
    field->start([&] {
      ++ticks;
      return std::optional<Look>(Look{});
    }, {}, hz);
    field->start([] { return std::optional<Look>(Look{}); }, {}, 25);  // ignored
    const double first = h.clock->now + 0.3;
    h.clock->advanceTo(first);
    EXPECT_EQ(ticks, 1) << hz;
    // One second and half an interval more: one tick an interval.
    h.clock->advanceTo(first + 1 + 0.5 / perSecond);
    // At 10 Hz the window ends 1.05 s after the first tick, which takes in ten more and stops
    // midway before the next, so rounding in the clock cannot tip the count.
    EXPECT_EQ(ticks, 1 + perSecond) << hz;
  }
}

TEST(DepthFieldTimer, StopEndsTheTicksAndAStartAfterItArmsThemAgain) {
  Harness h;
  auto field = h.make();
  int ticks = 0;
  auto look = [&] {
    ++ticks;
    return std::optional<Look>(Look{});
  };
  field->start(look, {}, 10);
  // Between the first tick at 0.3 s and the second at 0.4 s, so exactly one has run.
  h.clock->advanceTo(h.clock->now + 0.35);
  ASSERT_EQ(ticks, 1);
  field->stop();
  h.clock->advanceTo(h.clock->now + 2);
  EXPECT_EQ(ticks, 1);
  field->start(look, {}, 10);
  // The restarted timer waits its 0.3 s afresh, which again leaves room for a single tick.
  h.clock->advanceTo(h.clock->now + 0.35);
  EXPECT_EQ(ticks, 2);
}

TEST(DepthFieldTimer, TheStatisticsLineComesEveryTenSecondsFromTicksThatRan) {
  Harness h;
  auto field = h.make();
  field->start([] { return std::optional<Look>(luzLook()); }, h.frameProvider(64, 36), 2);
  h.clock->advanceTo(h.clock->now + 10.35);  // ticks at 0.3, 0.8, … 10.3: 21 passes in 10.3 s
  ASSERT_EQ(h.lines->size(), 2u);  // the missing mask model, then the statistics
  const std::string& line = h.lines->back();
  // Checks the beginning alone, leaving the milliseconds open. 21 passes in 10.3 s make 2.04,
  // printed as 2.0.
  EXPECT_EQ(line.rfind("tavelin: luz · 2.0 Hz · profundidad+máscara ", 0), 0u) << line;
  EXPECT_EQ(line.find("fallos"), std::string::npos) << line;
  // Printing the line starts a new period, so the counts go back to zero.
  EXPECT_EQ(field->stats().n, 0);
  // This ends at 20.25 s, just short of the tick at 20.3 s that would complete the next ten
  // seconds.
  h.clock->advanceTo(h.clock->now + 9.9);
  EXPECT_EQ(h.lines->size(), 2u);
}

TEST(DepthFieldPackedFor, ServesOnlyItsAspectUnlessItMeasuresOnTheSpot) {
  {
    Harness h;
    auto field = h.make();
    EXPECT_FALSE(field->packedFor(frameOf(1280, 720)));  // nothing measured yet
    ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
    auto same = field->packedFor(frameOf(1280, 720));
    ASSERT_TRUE(same);
    // The packed size follows the aspect at a width of 960: 540 high for 16:9 here, and 720 for
    // the 4:3 frame below.
    EXPECT_EQ(same->width, 960);
    EXPECT_EQ(same->height, 540);
    EXPECT_FALSE(field->packedFor(frameOf(1280, 960)));  // another aspect
    // Neither the served request nor the refused one asked the model again.
    EXPECT_EQ(h.script->depthCalls, 1);
  }
  {
    Harness h;
    auto field = h.make(/*snapshot=*/true);
    ASSERT_TRUE(field->compute(frameOf(1920, 1080)));
    auto other = field->packedFor(frameOf(1280, 960));  // measured on the spot
    ASSERT_TRUE(other);
    EXPECT_EQ(other->height, 720);
    EXPECT_EQ(h.script->depthCalls, 2);
  }
  {
    Harness h;
    // The second answer differs from the first at the same aspect, the very case in which an
    // ordinary field would blend the two.
    h.script->depth = [](int call) { return ModelResult{gridPlane(call == 2 ? downRows : acrossColumns), std::nullopt}; };
    auto thumbs = h.make(false, /*everyCall=*/true);
    ASSERT_TRUE(thumbs->packedFor(frameOf(320, 180)));
    ASSERT_TRUE(thumbs->packedFor(frameOf(320, 180)));
    EXPECT_EQ(h.script->depthCalls, 2);
    // Each pass replaced the last: no blend between looks.
    const auto state = thumbs->passState();
    EXPECT_EQ(state.smoothing, 1.0f);
    std::vector<float> rows = depth::readDepthPlane(gridPlane(downRows));
    depth::normalise(rows, std::vector<float>(depth::kCount, 1.0f));
    ASSERT_EQ(state.depth.size(), rows.size());
    // Keeps the largest difference and allows a tiny one, since blending with a weight of 1 can
    // still leave a rounding error.
    double worst = 0;
    for (size_t k = 0; k < rows.size(); ++k) worst = std::max(worst, double(std::fabs(state.depth[k] - rows[k])));
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(DepthFieldCurrent, TheThreadsOwnInstanceWhileItsScopeLasts) {
  Harness h;
  auto thumbs = h.make(false, true);
  // Noted before the scope opens, to show that closing it puts back what was there.
  DepthField* outside = &DepthField::current();
  {
    DepthField::ThreadScope scope(*thumbs);
    EXPECT_EQ(&DepthField::current(), thumbs.get());
    DepthField* elsewhere = nullptr;
    // Runs while the scope is open on this thread, so it shows that the override does not reach
    // other threads. Joining at once makes the pointer ready to read on the next line.
    std::thread([&] { elsewhere = &DepthField::current(); }).join();
    EXPECT_EQ(elsewhere, &DepthField::shared());
  }
  EXPECT_EQ(&DepthField::current(), outside);
  EXPECT_EQ(outside, &DepthField::shared());
}

}  // namespace
}  // namespace tavelin
