// The movie writer, its files read back by FFmpeg's own demuxer and decoders: tracks, sizes,
// frame counts and times, sound kept to the pictures' clock, the H.264 fallback, and the
// failures (an impossible size, a full disk, a process killed mid-movie).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/MovieWriter.h"
#include "platform/media/YuvConversion.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MovieProbe.h"

using namespace tavelin::media;
using tavelin::test::probeMovie;
namespace fs = std::filesystem;

namespace {

fs::path outputFolder() {
  fs::path p = fs::path(TAVELIN_TEST_OUTPUT) / "media" / "movies";
  fs::create_directories(p);
  return p;
}

// A frame with a bar that moves by frame index, so that no two frames encode alike.
void paint(uint8_t* px, int w, int h, int index) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = px + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x) {
      const bool bar = std::abs(x - (index * 7) % w) < 6;
      row[4 * x + 0] = uint8_t(bar ? 255 : x * 255 / w);
      row[4 * x + 1] = uint8_t(bar ? 255 : y * 255 / h);
      row[4 * x + 2] = uint8_t(bar ? 255 : 90);
      row[4 * x + 3] = 255;
    }
  }
}

// Hands `frames` frames over at `fps` on the writer's own clock from `t0`, waiting for room so
// that none is dropped.
void feedFrames(MovieWriter& w, int frames, double fps, double t0, int first = 0) {
  for (int i = first; i < first + frames; ++i) {
    while (!w.readyForVideo()) usleep(500);
    auto buffer = w.frameBuffer();
    ASSERT_TRUE(buffer);
    paint(buffer.get(), w.width(), w.height(), i);
    ASSERT_TRUE(w.appendVideo(buffer, t0 + i / fps));
  }
}

// 20 ms microphone buffers at 48 kHz: silence with a full-scale 1 kHz burst of `burstLength` s at
// capture time `burstAt`, covering [from, to).
std::vector<AudioBuffer> microphone(double from, double to, double burstAt, double burstLength = 0.05) {
  std::vector<AudioBuffer> out;
  const int rate = 48000, n = 960;
  for (double t = from; t < to - 1e-9; t += double(n) / rate) {
    AudioBuffer b;
    b.sampleRate = rate;
    b.captureTime = t;
    b.samples.resize(n);
    for (int i = 0; i < n; ++i) {
      const double s = t + double(i) / rate;
      b.samples[size_t(i)] =
          s >= burstAt && s < burstAt + burstLength ? float(0.8 * std::sin(2 * std::numbers::pi * 1000 * s)) : 0.0f;
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Seconds into the decoded sound at which it first gets loud.
double onset(const std::vector<float>& samples, int rate) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > 0.3f) return double(i) / rate;
  return -1;
}

MovieSettings settings(int w, int h, bool audio = false) {
  MovieSettings s;
  s.width = w;
  s.height = h;
  s.audio = audio;
  return s;
}

}  // namespace

TEST(YuvConversion, AgreesWithTheBt709FormulasWithinOneLevel) {
  // Random pixels in rows with padding, planes with padding of their own.
  const int w = 38, h = 22, rowBytes = w * 4 + 12;
  std::vector<uint8_t> bgra(size_t(rowBytes) * h);
  uint32_t seed = 7;
  for (auto& b : bgra) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  for (int i = 0; i < 4; ++i) bgra[size_t(i) * 4] = bgra[size_t(i) * 4 + 1] = bgra[size_t(i) * 4 + 2] = uint8_t(i ? 255 : 0);
  const int ys = w + 3, cs = w / 2 + 5;
  std::vector<uint8_t> y(size_t(ys) * h), cb(size_t(cs) * h / 2), cr(size_t(cs) * h / 2);
  bgraToYuv420(bgra.data(), rowBytes, w, h, YuvPlanes{y.data(), cb.data(), cr.data(), ys, cs, cs});

  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  auto at = [&](int px, int py, int c) { return bgra[size_t(py) * rowBytes + size_t(px) * 4 + c] / 255.0; };
  auto luma = [&](int px, int py) { return kr * at(px, py, 2) + kg * at(px, py, 1) + kb * at(px, py, 0); };
  int worst = 0;
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      worst = std::max(worst, std::abs(int(y[size_t(py) * ys + px]) - int(std::lround(16 + 219 * luma(px, py)))));
  for (int py = 0; py < h / 2; ++py)
    for (int px = 0; px < w / 2; ++px) {
      double b = 0, r = 0, l = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          b += at(2 * px + dx, 2 * py + dy, 0) / 4;
          r += at(2 * px + dx, 2 * py + dy, 2) / 4;
          l += luma(2 * px + dx, 2 * py + dy) / 4;
        }
      worst = std::max(worst, std::abs(int(cb[size_t(py) * cs + px]) - int(std::lround(128 + 224 * (b - l) / (2 * (1 - kb))))));
      worst = std::max(worst, std::abs(int(cr[size_t(py) * cs + px]) - int(std::lround(128 + 224 * (r - l) / (2 * (1 - kr))))));
    }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(y[0], 16);    // black
  EXPECT_EQ(y[1], 235);   // white
}

TEST(MovieWriter, WritesHevcTaggedHvc1WithEveryFrameAtItsTime) {
  const fs::path path = outputFolder() / "hevc.mov";
  std::string error;
  auto w = MovieWriter::create(path, settings(320, 180), error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->codecTag(), "hvc1");
  EXPECT_FALSE(w->hasAudio());
  feedFrames(*w, 75, 30, 1000.0);
  ASSERT_TRUE(w->finish(error)) << error;
  EXPECT_EQ(w->stats().framesDropped, 0);

  auto movie = probeMovie(path);
  ASSERT_TRUE(movie.opened) << movie.error;
  EXPECT_EQ(movie.count("audio"), 0);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, "hvc1");
  EXPECT_EQ(v->codec, "hevc");
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 180);
  EXPECT_EQ(v->decodedFrames, 75);
  EXPECT_NEAR(v->startTime, 0.0, 1e-3);
  EXPECT_NEAR(v->end(), 75 / 30.0, 1 / 30.0);  // the last frame lasts one frame, not zero
  // Shown in order: presentation times sorted are strictly rising and one frame apart.
  std::vector<double> shown = v->pts;
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_NEAR(shown[i] - shown[i - 1], 1 / 30.0, 1e-3) << i;
}

TEST(MovieWriter, KeepsTheRealSpacingOfFramesWithAGap) {
  // Frames follow real time: a 0.5 s pause of the producers stays a pause in the movie.
  const fs::path path = outputFolder() / "gap.mov";
  std::string error;
  auto w = MovieWriter::create(path, settings(160, 90), error);
  ASSERT_TRUE(w) << error;
  feedFrames(*w, 10, 30, 50.0);
  feedFrames(*w, 10, 30, 50.5, 10);
  ASSERT_TRUE(w->finish(error)) << error;
  auto movie = probeMovie(path);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->decodedFrames, 20);
  EXPECT_NEAR(v->end(), 0.5 + 20 / 30.0, 1 / 30.0);
}

TEST(MovieWriter, FallsBackToH264WhenHevcCannotOpen) {
  const VideoEncoderChoice kChoices[] = {
      {"no-such-hevc-encoder", "hvc1", "ultrafast", "", ""},
      defaultVideoEncoders()[1],
  };
  ASSERT_STREQ(defaultVideoEncoders()[1].encoder, "libx264");
  const fs::path path = outputFolder() / "fallback.mov";
  MovieSettings s = settings(320, 240);
  s.encoders = kChoices;
  std::string error;
  auto w = MovieWriter::create(path, s, error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->codecTag(), "avc1");
  feedFrames(*w, 30, 30, 7.0);
  ASSERT_TRUE(w->finish(error)) << error;
  auto movie = probeMovie(path);
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, "avc1");
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->decodedFrames, 30);
}

TEST(MovieWriter, SoundKeepsToThePicturesClock) {
  // Microphone buffers stamped on the media clock: some from before the first frame (cut), a
  // 300 ms hole (filled with silence) and a burst whose place in the movie must be where its
  // capture time puts it.
  const fs::path path = outputFolder() / "sound.mov";
  std::string error;
  auto w = MovieWriter::create(path, settings(320, 180, true), error);
  ASSERT_TRUE(w) << error;
  ASSERT_TRUE(w->hasAudio());
  const double t0 = 200.0;
  auto early = microphone(t0 - 0.5, t0 - 0.1, -1);
  EXPECT_FALSE(w->appendAudio(early[0]));  // no frame yet: nothing to keep time with
  feedFrames(*w, 1, 30, t0);
  for (auto& b : microphone(t0 - 0.03, t0 + 0.8, -1)) EXPECT_TRUE(w->appendAudio(b));
  for (auto& b : microphone(t0 + 1.1, t0 + 3.0, t0 + 2.0)) EXPECT_TRUE(w->appendAudio(b));
  feedFrames(*w, 89, 30, t0, 1);
  ASSERT_TRUE(w->finish(error)) << error;

  auto movie = probeMovie(path, true);
  ASSERT_TRUE(movie.opened) << movie.error;
  const auto* v = movie.track("video");
  const auto* a = movie.track("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(a->tag, "mp4a");
  EXPECT_EQ(a->codec, "aac");
  EXPECT_EQ(a->sampleRate, 44100);
  EXPECT_EQ(a->channels, 1);
  EXPECT_EQ(v->decodedFrames, 90);
  // The sound starts with the pictures; the encoder's priming (one AAC frame) comes just before.
  EXPECT_LE(a->startTime, v->startTime);
  EXPECT_GE(a->startTime, v->startTime - 1024.0 / 44100 - 1e-6);
  EXPECT_NEAR(a->startTime + onset(a->samples, 44100), 2.0, 0.01);
  EXPECT_NEAR(double(a->decodedSamples) / 44100, 3.0, 0.05);
}

TEST(MovieWriter, RefusesImpossibleSizesAndRemovesAMovieWithoutFrames) {
  std::string error;
  for (auto [w, h] : {std::pair{0, 100}, {101, 100}, {100, 1}, {-2, 4}}) {
    EXPECT_FALSE(MovieWriter::create(outputFolder() / "never.mov", settings(w, h), error)) << w << "×" << h;
    EXPECT_FALSE(error.empty());
  }
  const fs::path path = outputFolder() / "empty.mov";
  auto writer = MovieWriter::create(path, settings(64, 64), error);
  ASSERT_TRUE(writer) << error;
  EXPECT_FALSE(writer->finish(error));
  EXPECT_EQ(error, "sin fotogramas");
  EXPECT_FALSE(fs::exists(path));
}

TEST(MovieWriter, NeverWaitsForTheEncoder) {
  // A queue of one frame, fifty frames handed over at once: the encoder cannot keep that pace,
  // so frames are refused at once instead of holding the producer.
  MovieSettings s = settings(640, 360);
  s.queuedFrames = 1;
  std::string error;
  auto w = MovieWriter::create(outputFolder() / "pressed.mov", s, error);
  ASSERT_TRUE(w) << error;
  int taken = 0;
  for (int i = 0; i < 50; ++i) {
    auto b = w->frameBuffer();
    paint(b.get(), w->width(), w->height(), i);
    taken += w->appendVideo(b, 10 + i / 30.0);
  }
  ASSERT_TRUE(w->finish(error)) << error;
  const MovieStats st = w->stats();
  EXPECT_EQ(st.framesTaken, taken);
  EXPECT_EQ(st.framesTaken + st.framesDropped, 50);
  EXPECT_GT(st.framesDropped, 0);
  EXPECT_EQ(st.framesEncoded, taken);
}

TEST(MovieWriter, AWriteThatFailsIsSaid) {
  const fs::path path = outputFolder() / "full.mov";
  std::string error;
  auto w = MovieWriter::create(path, settings(320, 180), error);
  ASSERT_TRUE(w) << error;
  {
    tavelin::test::ScopedFileSizeLimit limit(4096);
    bool refused = false;  // once a write failed, frames are refused
    for (int i = 0; i < 60; ++i) {
      for (int wait = 0; wait < 400 && !refused && !w->readyForVideo(); ++wait) usleep(500);
      auto b = w->frameBuffer();
      paint(b.get(), w->width(), w->height(), i);
      refused = !w->appendVideo(b, i / 30.0) || refused;
    }
    EXPECT_FALSE(w->finish(error));
  }
  EXPECT_NE(error.find("escribir"), std::string::npos) << error;
}

TEST(MovieWriterDeathTest, AProcessKilledMidMovieLeavesEveryFragmentBeforeItPlayable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path path = outputFolder() / "killed.mov";
  fs::remove(path);
  EXPECT_EXIT(
      {
        std::string error;
        auto w = MovieWriter::create(path, settings(320, 180), error);
        if (!w) std::_Exit(3);
        feedFrames(*w, 80, 30, 0.0);
        usleep(500000);  // the encoder has caught up: two whole fragments are on disk
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  auto movie = probeMovie(path);
  ASSERT_TRUE(movie.opened) << movie.error;
  const auto* v = movie.track("video");
  ASSERT_TRUE(v);
  EXPECT_GE(v->decodedFrames, 60);
  EXPECT_LT(v->decodedFrames, 80);
}
