// Photos, recordings and the automatic capture driven through the studio on a hand-moved clock:
// the console lines and toasts, the files left in the capture folders as other readers see
// them, names that never replace an earlier capture, and the failures said as failures.
#include <turbojpeg.h>

#include <algorithm>
#include <thread>

#include "platform/base/Text.h"
#include "platform/gfx/Context.h"
#include "platform/media/VideoFileReader.h"
#include "render/PreviewRenderer.h"
#include "studio/Library.h"
#include "studio/Recorder.h"
#include "tests/studio/support/StudioRig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MovieProbe.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

struct JpegSize {
  int width = 0, height = 0;
};

// The size libjpeg-turbo reads in the file's header; 0×0 when it is no JPEG.
JpegSize jpegSize(const fs::path& path) {
  std::error_code ec;
  const std::optional<std::string> bytes = base::readFile(path, ec);
  JpegSize size;
  if (!bytes) return size;
  tjhandle h = tjInitDecompress();
  int sub = 0, space = 0;
  if (tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &size.width,
                          &size.height, &sub, &space) != 0)
    size = {};
  tjDestroy(h);
  return size;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class Capture : public StudioTest {
 protected:
  fs::path photos() const { return home.root / "Pictures" / "Tavelin"; }
  fs::path movies() const { return home.root / "Videos" / "Tavelin"; }

  // The studio's own capture hooks; the depth field stays out of these tests.
  Studio& startCapturing(std::vector<std::string> arguments = {}) {
    StudioHooks hooks = defaultStudioHooks();
    hooks.startDepth = nullptr;
    return start(std::move(arguments), hooks);
  }

  // Moves the clock a frame at a time, letting the encoder keep up, as the real clock would.
  void record(double seconds) {
    const double until = clock->now + seconds;
    while (clock->now < until - 1e-9) {
      advance(std::min(1 / 60.0, until - clock->now));
      Recorder* r = studio->recorder().get();
      for (int spin = 0; r && r->hasWriter() && spin < 20000; ++spin) {
        const media::MovieStats s = r->stats();
        if (s.framesTaken == s.framesEncoded) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  }

  bool printed(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  int count(const std::string& prefix) const {
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
};

TEST_F(Capture, APhotoHasTheFramedSizeAndSaysWhereItWent) {
  testPattern = gfx::Image::color({0.5, 0.3, 0.2, 1}).cropped({0, 0, 1920, 1080});
  Studio& s = startCapturing();
  const struct {
    const char* name;
    Framing framing;
    int width, height;
  } cases[] = {
      {"as it is", Framing::identity(), 1920, 1080},
      {"1:1", Framing{.aspect = FrameAspect::square}, 1080, 1080},
      {"a quarter turn", Framing{.quarter = 1}, 1080, 1920},
      {"2,39 without bands", Framing{.aspect = FrameAspect::scope}, 1920, 802},
      {"2,39 with bands", Framing{.aspect = FrameAspect::scope, .letterbox = true}, 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.setFraming(c.framing);
    lines.clear();
    const auto before = filesIn(photos());
    s.takePhoto();
    const std::string size = std::to_string(c.width) + "×" + std::to_string(c.height);
    EXPECT_EQ(lines, std::vector<std::string>{"tavelin: foto " + size});
    advance(0);
    EXPECT_EQ(lines.back(), "tavelin: foto → foto en imágenes/tavelin");
    EXPECT_EQ(s.toast(), OptionalText("foto en imágenes/tavelin"));
    auto after = filesIn(photos());
    ASSERT_EQ(after.size(), before.size() + 1);
    std::vector<fs::path> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].filename().string().starts_with("Tavelin ")) << added[0];
    EXPECT_EQ(added[0].extension(), ".jpg");
    const JpegSize read = jpegSize(added[0]);
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
  }
  EXPECT_EQ(s.shutterTick(), 5);
}

TEST_F(Capture, PhotosInTheSameSecondEachKeepAFileOfTheirOwn) {
  Studio& s = startCapturing();
  for (int i = 0; i < 3; ++i) s.takePhoto();
  // Each press says its size at once; the results come as the jobs end.
  EXPECT_EQ(count("tavelin: foto 64×36"), 3);
  EXPECT_EQ(count("tavelin: foto → "), 0);
  advance(0);
  EXPECT_EQ(count("tavelin: foto → foto en imágenes/tavelin"), 3);
  const auto files = filesIn(photos());
  ASSERT_EQ(files.size(), 3u);  // nothing overwritten, no partial file left
  for (const auto& f : files) EXPECT_EQ(jpegSize(f).width, 64) << f;
  EXPECT_EQ(s.shutterTick(), 3);
}

TEST_F(Capture, FreeNamesCountOnFromTwo) {
  const fs::path dir = home.root / "names";
  fs::create_directories(dir);
  auto claimFile = [this](const fs::path& p) {
    if (fs::exists(p)) return std::make_error_code(std::errc::file_exists);
    writeFile(p, "x");
    return std::error_code();
  };
  const struct {
    std::vector<std::string> taken;
    std::string expected;
  } cases[] = {
      {{}, "Tavelin A.mov"},
      {{"Tavelin A.mov"}, "Tavelin A 2.mov"},
      {{"Tavelin A.mov", "Tavelin A 2.mov", "Tavelin A 3.mov"}, "Tavelin A 4.mov"},
      {{"Tavelin A 2.mov"}, "Tavelin A.mov"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& t : c.taken) writeFile(dir / t, "earlier");
    std::error_code ec;
    const auto got = Library::claimName(dir, "Tavelin A", ".mov", claimFile, ec);
    ASSERT_TRUE(got) << ec.message();
    EXPECT_EQ(got->filename(), c.expected);
    for (const auto& t : c.taken) EXPECT_EQ(readFile(dir / t), "earlier");
  }
}

TEST_F(Capture, APhotoThatCannotBeWrittenSaysSo) {
  // A file where the capture folder belongs: nothing can go in it, whoever runs the test.
  writeFile(photos(), "not a folder");
  Studio& s = startCapturing();
  s.takePhoto();
  advance(0);
  ASSERT_EQ(count("tavelin: foto → error: "), 1) << lines.back();
  EXPECT_FALSE(printed("tavelin: foto → foto en imágenes/tavelin"));
  ASSERT_TRUE(s.toast());
  EXPECT_TRUE(s.toast()->starts_with("error: ")) << *s.toast();
  EXPECT_EQ(readFile(photos()), "not a folder");
  // A picture that encodes to nothing.
  EXPECT_EQ(Library::savePhoto(gfx::Image()).message, "error al guardar");
  EXPECT_FALSE(Library::savePhoto(gfx::Image()).url);
}

TEST_F(Capture, ARecordingLastsAsLongAsItRanWithFramesFromTheFeed) {
  Studio& s = startCapturing();
  s.toggleRecording();
  s.toggleRecording();  // a press while the start job runs is ignored
  EXPECT_TRUE(s.recordingBusy());
  EXPECT_FALSE(s.isRecording());
  advance(0);
  EXPECT_EQ(count("tavelin: vídeo 64×36"), 1);
  ASSERT_TRUE(s.isRecording());
  EXPECT_TRUE(s.recordStart().isValid());
  EXPECT_FALSE(s.recorder()->hasAudio());  // the test source has no microphone
  // Nothing draws a preview here: the feed supplies about 30 frames a second.
  record(1.5);
  s.toggleRecording();
  // The stop is seen at once; the movie is announced when it is complete.
  EXPECT_FALSE(s.isRecording());
  EXPECT_FALSE(s.recordStart().isValid());
  EXPECT_EQ(count("tavelin: vídeo → "), 0);
  advance(0);
  EXPECT_TRUE(printed("tavelin: vídeo → vídeo en películas/tavelin"));
  EXPECT_EQ(s.toast(), OptionalText("vídeo en películas/tavelin"));
  EXPECT_FALSE(s.recordingBusy());

  const auto files = filesIn(movies());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".mov");
  const auto movie = test::probeMovie(files[0]);
  ASSERT_TRUE(movie.opened) << movie.error;
  EXPECT_EQ(movie.count("audio"), 0);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, "hvc1");
  EXPECT_EQ(v->width, 64);
  EXPECT_EQ(v->height, 36);
  EXPECT_NEAR(v->decodedFrames, 45, 1);
  EXPECT_NEAR(v->end(), 1.5, 1 / 30.0);
  std::vector<double> pts = v->pts;
  std::sort(pts.begin(), pts.end());
  EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end(), std::greater_equal<>()), pts.end());  // rising

  // The feed ended with the recording; a second recording takes a name of its own.
  s.toggleRecording();
  advance(0);
  record(0.5);
  s.toggleRecording();
  advance(0);
  EXPECT_EQ(filesIn(movies()).size(), 2u);
}

// Mean absolute difference of two BGRA pictures of one size, over rows [y0, y1), 0..255.
double meanDifference(const uint8_t* a, ptrdiff_t aRow, const uint8_t* b, ptrdiff_t bRow, int w, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w * 4; ++x)
      if (x % 4 != 3) sum += std::abs(int(a[y * aRow + x]) - int(b[y * bRow + x]));
  return sum / (double(w) * 3 * (y1 - y0));
}

TEST_F(Capture, WhileThePreviewDrawsTheMovieTakesItsFramesAndTheFeedOnlyFillsItsSilences) {
  Studio& s = startCapturing();
  // A dark band over the top of the preview that the movie must not show.
  Chrome chrome;
  chrome.top = {12, 0, 1};
  s.box().setChrome(chrome);
  PreviewRenderer preview(s.sharedBox(), previewFeed(s.recorder()), true,
                          {[c = clock] { return c->now; }, [](std::string_view) {}});
  OffscreenDrawable drawable({128, 72, 72});
  s.toggleRecording();
  advance(0);
  ASSERT_TRUE(s.isRecording());
  const auto waitForEncoder = [&] {
    for (int spin = 0; spin < 20000; ++spin) {
      const media::MovieStats st = s.recorder()->stats();
      if (st.framesTaken == st.framesEncoded) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  };
  // A second of preview frames at 60 a second, twice the feed's rate: each is the preview's own.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(preview.draw(drawable));
    waitForEncoder();
    advance(1 / 60.0);
  }
  EXPECT_EQ(s.recorder()->stats().framesTaken, 60);
  EXPECT_DOUBLE_EQ(s.recorder()->lastAppend(), clock->now - 1 / 60.0);
  // Drawn from the movie's own pixels of the render, the preview's frame is the one it draws
  // when nothing records.
  const auto direct = gfx::Context::shared().renderToBytes(
      preview.compose(s.box().renderWithCrossfade(), 128, 72, 72), {0, 0, 128, 72}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(direct && drawable.shown());
  EXPECT_LT(meanDifference(drawable.shown()->bytes.data(), 128 * 4, direct->data(), 128 * 4, 128, 0, 72), 1.5);
  // The preview falls silent for a second: the feed fills it, after its 0.08 s of patience.
  record(1.0);
  const int64_t fed = s.recorder()->stats().framesTaken - 60;
  EXPECT_GE(fed, 27);
  EXPECT_LE(fed, 30);
  s.toggleRecording();
  advance(0);
  ASSERT_TRUE(printed("tavelin: vídeo → vídeo en películas/tavelin"));

  const auto files = filesIn(movies());
  ASSERT_EQ(files.size(), 1u);
  const auto movie = test::probeMovie(files[0]);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v) << movie.error;
  // The render's own size, not the preview's.
  EXPECT_EQ(v->width, 64);
  EXPECT_EQ(v->height, 36);
  EXPECT_EQ(v->decodedFrames, 60 + fed);
  EXPECT_NEAR(v->end(), 2.0, 1 / 30.0);

  // The movie shows the look's render, without the bands the preview laid over it.
  auto reader = media::VideoFileReader::open(files[0]);
  ASSERT_TRUE(reader);
  const std::optional<media::VideoFileFrame> first = reader->next();
  ASSERT_TRUE(first);
  const gfx::BitmapView& f = first->frame.view;
  ASSERT_EQ(f.width, 64);
  ASSERT_EQ(f.height, 36);
  const auto render = gfx::Context::shared().renderToBytes(s.box().renderWithCrossfade(), {0, 0, 64, 36},
                                                           gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(render);
  EXPECT_LT(meanDifference(static_cast<const uint8_t*>(f.data), f.rowBytes, render->data(), 64 * 4, 64, 0, 36), 8);
  // The preview's top rows are darkened; the movie's are not.
  const OffscreenDrawable::Buffer* shown = drawable.shown();
  ASSERT_TRUE(shown);
  const auto halved = gfx::Context::shared().renderToBytes(
      fillToSize(s.box().renderWithCrossfade(), 128, 72), {0, 0, 128, 72}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(halved);
  EXPECT_GT(meanDifference(shown->bytes.data(), 128 * 4, halved->data(), 128 * 4, 128, 0, 8), 20);
  EXPECT_LT(meanDifference(static_cast<const uint8_t*>(f.data), f.rowBytes, render->data(), 64 * 4, 64, 0, 4), 8);
}

TEST_F(Capture, TheShutterStopsARunningRecordingInEitherMode) {
  Studio& s = startCapturing();
  s.setMode(CaptureMode::video);
  s.shutter();
  advance(0);
  ASSERT_TRUE(s.isRecording());
  record(0.3);
  s.setMode(CaptureMode::photo);
  s.shutter();
  EXPECT_FALSE(s.isRecording());
  EXPECT_EQ(s.shutterTick(), 0);  // no photo
  advance(0);
  EXPECT_TRUE(printed("tavelin: vídeo → vídeo en películas/tavelin"));
  s.shutter();
  EXPECT_EQ(s.shutterTick(), 1);
}

TEST_F(Capture, RecordingsThatCannotStartOrCompleteSaySo) {
  {
    writeFile(movies(), "not a folder");
    Studio& s = startCapturing();
    s.toggleRecording();
    advance(0);
    EXPECT_EQ(count("tavelin: grabar falló "), 1);
    EXPECT_EQ(s.toast(), OptionalText("no se pudo grabar"));
    EXPECT_FALSE(s.isRecording());
    EXPECT_FALSE(s.recordingBusy());
    fs::remove(movies());
  }
  {
    // The disk fills up during the recording.
    Studio& s = startCapturing();
    s.toggleRecording();
    advance(0);
    ASSERT_TRUE(s.isRecording());
    {
      test::ScopedFileSizeLimit full(1500);
      record(2.5);
      s.toggleRecording();
      advance(0);
    }
    EXPECT_EQ(count("tavelin: vídeo → error al grabar · "), 1) << lines.back();
    EXPECT_FALSE(printed("tavelin: vídeo → vídeo en películas/tavelin"));
    EXPECT_EQ(s.toast(), OptionalText("error al grabar"));
    EXPECT_FALSE(s.recordingBusy());
  }
}

TEST_F(Capture, ARecordingOpenWhenTheStudioGoesIsFinishedAndPlayable) {
  Studio& s = startCapturing();
  s.toggleRecording();
  advance(0);
  record(1);
  lines.clear();
  studio.reset();  // the app quits: a signal, the window closing, the snapshot mode's end
  EXPECT_EQ(lines, std::vector<std::string>{"tavelin: vídeo → vídeo en películas/tavelin"});
  const auto files = filesIn(movies());
  ASSERT_EQ(files.size(), 1u);
  const auto movie = test::probeMovie(files[0]);
  ASSERT_TRUE(movie.opened) << movie.error;
  EXPECT_NEAR(movie.track("video")->decodedFrames, 30, 1);
  (void)s;
}

// A microphone the test speaks into; it opens or refuses as told.
class HandMicrophone final : public devices::Microphone {
 public:
  explicit HandMicrophone(bool opens) : opens_(opens) {}
  bool open(std::function<void(media::AudioBuffer)> sink, std::function<void(std::string)>, std::string& error) override {
    if (!opens_) {
      error = "acceso denegado";
      return false;
    }
    sink_ = std::move(sink);
    return true;
  }
  void close() override { sink_ = nullptr; }
  void speak(double captureTime) {
    if (!sink_) return;
    media::AudioBuffer b;
    b.sampleRate = 48000;
    b.captureTime = captureTime;
    b.samples.assign(1600, 0.2f);  // a thirtieth of a second
    sink_(std::move(b));
  }

 private:
  bool opens_;
  std::function<void(media::AudioBuffer)> sink_;
};

TEST_F(Capture, TheLiveCameraRecordsSoundOnlyWhenTheMicrophoneOpens) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "microphone opens" : "microphone refused");
    HandMicrophone* mic = nullptr;
    cameraFactory = [this, opens, &mic] {
      auto m = std::make_unique<HandMicrophone>(opens);
      mic = m.get();
      return std::make_unique<CameraManager>(cameras, std::move(m), std::make_unique<ManualScheduler>(clock),
                                             [this](std::string_view line) { lines.emplace_back(line); });
    };
    cameras->setDevices({CameraDevice{"usb", "Cámara USB"}});
    cameraAuth = CameraAuth::authorized;
    Studio& s = startCapturing();
    s.boot();
    advance(0);
    ASSERT_TRUE(s.cameraActive());
    ASSERT_FALSE(s.useTestSource());
    ASSERT_TRUE(cameras->deliver("usb", devices::FakeCameraBackend::solidFrame(64, 36, 0, 0, 255)));
    advance(0);
    s.toggleRecording();
    advance(0);
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.recorder()->hasAudio(), opens);
    for (int i = 0; i < 30; ++i) {
      record(1 / 30.0);
      mic->speak(clock->now - 1 / 30.0);
    }
    s.toggleRecording();
    advance(0);
    const auto files = filesIn(movies());
    ASSERT_EQ(files.size(), 1u);
    const auto movie = test::probeMovie(files[0]);
    EXPECT_EQ(movie.count("audio"), opens ? 1 : 0);
    if (opens) {
      const auto* a = movie.track("audio");
      const auto* v = movie.track("video");
      ASSERT_TRUE(a && v);
      EXPECT_NEAR(a->startTime, v->startTime, 0.05);
      EXPECT_NEAR(double(a->decodedSamples) / 44100, 1.0, 0.1);
    }
    studio.reset();
    fs::remove_all(movies());
  }
}

TEST(AutoCapture, RecordLengthKeepsToSensibleValues) {
  const struct {
    std::vector<std::string> args;
    double seconds;
  } cases[] = {
      {{}, 3.5},
      {{"-recordFor", "2"}, 2},
      {{"-recordFor", "0.25"}, 0.25},
      {{"-recordFor", "diez"}, 3.5},
      {{"-recordFor"}, 3.5},
      {{"-recordFor", "-4"}, 3.5},
      {{"-recordFor", "0"}, 3.5},
      {{"-recordFor", "nan"}, 3.5},
      {{"-recordFor", "inf"}, 3.5},
      {{"-recordFor", "1e400"}, 3.5},
      {{"-recordFor", "86400"}, 3600},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list{"tavelin"};
    list.insert(list.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Studio::recordLength(LaunchArguments(list)), c.seconds) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST_F(Capture, AutomaticPhotoComesThreeSecondsAfterLaunchInPhotoMode) {
  Studio& s = startCapturing({"-mode", "video", "-autoCapture", "photo"});
  EXPECT_EQ(s.mode(), CaptureMode::video);
  advance(2.9);
  EXPECT_EQ(count("tavelin: foto"), 0);
  advance(0.2);
  EXPECT_EQ(count("tavelin: foto 64×36"), 1);
  EXPECT_EQ(s.mode(), CaptureMode::photo);
  EXPECT_EQ(count("tavelin: foto → foto en imágenes/tavelin"), 1);
  advance(5);
  EXPECT_EQ(filesIn(photos()).size(), 1u);
}

TEST_F(Capture, AutomaticRecordingLastsTheLengthAsked) {
  Studio& s = startCapturing({"-autoCapture", "video", "-recordFor", "2"});
  record(2.9);
  EXPECT_FALSE(s.isRecording());
  record(0.2);
  EXPECT_TRUE(s.isRecording());
  EXPECT_EQ(s.mode(), CaptureMode::video);
  record(2);
  EXPECT_FALSE(s.isRecording());
  advance(0);
  EXPECT_TRUE(printed("tavelin: vídeo → vídeo en películas/tavelin"));
  const auto files = filesIn(movies());
  ASSERT_EQ(files.size(), 1u);
  const auto movie = test::probeMovie(files[0]);
  ASSERT_TRUE(movie.track("video"));
  EXPECT_NEAR(movie.track("video")->decodedFrames, 60, 1);
  EXPECT_NEAR(movie.track("video")->end(), 2.0, 1 / 30.0);
}

TEST_F(Capture, AnAutomaticStopIsNotLostToASlowStart) {
  // Every hop to the main thread takes half a second, so the recording is still starting when
  // its length has passed: it still ends on its own, and lasts the length asked.
  mainLag = 0.5;
  Studio& s = startCapturing({"-autoCapture", "video", "-recordFor", "0.3"});
  record(3.6);
  EXPECT_TRUE(s.recordingBusy());
  record(6);
  EXPECT_FALSE(s.isRecording());
  EXPECT_FALSE(s.recordingBusy());
  EXPECT_TRUE(printed("tavelin: vídeo → vídeo en películas/tavelin"));
  const auto files = filesIn(movies());
  ASSERT_EQ(files.size(), 1u);
  const auto movie = test::probeMovie(files[0]);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->end(), 0.3, 2 / 30.0);
}

}  // namespace
}  // namespace tavelin::testing
