// The test photo and the test-video loop.
#include "render/TestSources.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/base/Resources.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/SRGBTables.h"
#include "platform/media/VideoFileReader.h"

namespace tavelin {

namespace {

// Supplies a still picture or a paced stream of video frames as a source. The still path picks one
// file, moves its extent to the origin and falls back to flat grey. The video path runs on the
// calling thread: it opens the reader, restarts the pacer, then for each frame asks how long to
// sleep before storing it. The pacer carries its timing from frame to frame, so restart has to
// come before the first wait of every pass.
gfx::Image atOrigin(const gfx::Image& picture) {
  const gfx::Rect e = picture.extent();
  if (e.x == 0 && e.y == 0) return picture;
  return picture.transformed(gfx::Affine::translation(-e.x, -e.y));
}

bool stoppableSleep(double seconds, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so a spurious wake goes back to waiting; only the timeout or a
  // stop request ends the sleep.
  cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

gfx::Image greyTestPattern() {
  // The colour is given in linear light, so sRGB 0.2 becomes about 0.033.
  const double v = gfx::srgbDecode(0.2f);
  return gfx::Image::color({v, v, v, 1}).cropped({0, 0, 1920, 1080});
}

gfx::Image loadTestPattern() { return loadTestPattern(base::launchArguments()); }

gfx::Image loadTestPattern(std::span<const std::string> arguments) {
  std::optional<std::filesystem::path> file;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "-testImage") continue;
    if (i + 1 < arguments.size()) file = arguments[i + 1];
    break;
  }
  // Only a missing argument leads here. A named file that fails to load goes to the grey, not to
  // the bundled photo.
  if (!file) file = base::resourcePath("demo.jpg");
  if (file) {
    if (std::optional<gfx::Image> photo = gfx::Image::fromFile(*file); photo && !photo->isEmpty())
      return atOrigin(*photo);
  }
  return greyTestPattern();
}

void TestVideoPacer::restart(double now) {
  start_ = now;
  primed_ = false;
  step_ = 1.0 / 30;
}

double TestVideoPacer::wait(double pts, double now) {
  // An unstamped frame follows the last by the latest good step, or counts as 0 when it opens the
  // pass.
  if (!std::isfinite(pts)) pts = primed_ ? last_ + step_ : 0;
  if (!primed_) {
    primed_ = true;
    first_ = last_ = pts;
  } else {
    const double gap = pts - last_;
    if (gap < 0 || gap > kMaxGap) {
      // Moving first_ hides the jump. With first 0, last 5, step 0.04 and a new stamp of 0, first_
      // becomes -5.04 and the frame is due at 5.04.
      first_ += gap - step_;  // a break in the stamps: one frame step after the last frame
    } else if (gap > 0) {
      step_ = gap;
    }
    last_ = pts;
  }
  return (pts - first_) - (now - start_);
}

void playTestVideo(const std::filesystem::path& path, const std::function<void(gfx::Image)>& store,
                   const TestVideoServices& services, std::stop_token stop) {
  const auto clock = services.clock ? services.clock : std::function<double()>(base::mediaTime);
  const auto sleep = services.sleep ? services.sleep : std::function<bool(double, std::stop_token)>(stoppableSleep);
  const auto console = services.console ? services.console : std::function<void(std::string_view)>(base::consoleLine);
  TestVideoPacer pacer;
  while (!stop.stop_requested()) {
    std::unique_ptr<media::VideoFileReader> reader = media::VideoFileReader::open(path);
    if (!reader) break;
    // Read after opening, so the time spent opening the file does not make the first frames late.
    pacer.restart(clock());
    int frames = 0;
    while (std::optional<media::VideoFileFrame> f = reader->next()) {
      if (stop.stop_requested()) return;
      const double wait = pacer.wait(f->pts, clock());
      if (wait > 0 && !sleep(wait, stop)) return;
      store(gfx::Image::fromPixels(f->frame.view, f->frame.keepAlive));
      ++frames;
    }
    // A file that opens but yields nothing would be reopened without pause.
    if (frames == 0) break;
  }
  // A requested stop ends quietly; the message is only for a failed open or an empty pass.
  if (stop.stop_requested()) return;
  console("tavelin: -testVideo no se puede leer " + path.string());
}

}  // namespace tavelin
