// The movie recorder over the movie writer: the writer's lock and thread keep the encoder off the
// producers, and this lock is held only to hand a frame over, never through a render.
#include "studio/Recorder.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "render/PreviewRenderer.h"

namespace tavelin {

Recorder::Recorder() : Recorder(Services{}) {}

Recorder::Recorder(Services s)
    : clock_(s.clock ? std::move(s.clock) : std::function<double()>(base::mediaTime)),
      context_(s.context ? s.context : &gfx::Context::shared()),
      movie_(s.movie) {}

Recorder::~Recorder() {
  std::string ignored;
  finish(ignored);
}

int Recorder::evenSize(double size) {
  if (!std::isfinite(size) || size < 0 || size > 1e9) return 0;
  return int(size) / 2 * 2;
}

bool Recorder::start(const std::filesystem::path& url, bool audio, double width, double height, std::string& error) {
  if (hasWriter()) {
    error = "ya se está grabando";
    return false;
  }
  media::MovieSettings settings = movie_;
  settings.width = evenSize(width);
  settings.height = evenSize(height);
  settings.audio = audio;
  std::unique_ptr<media::MovieWriter> writer = media::MovieWriter::create(url, settings, error);
  if (!writer) return false;
  std::lock_guard lock(lock_);
  writer_ = std::move(writer);
  started_ = false;
  lastAppend_ = 0;
  lastStamp_ = -std::numeric_limits<double>::infinity();
  url_ = url;
  return true;
}

std::optional<gfx::Image> Recorder::append(const gfx::Image& picture, bool fromPreview) {
  std::shared_ptr<media::MovieWriter> writer;
  double t = 0;
  {
    std::lock_guard lock(lock_);
    if (!writer_ || !writer_->readyForVideo()) return std::nullopt;
    writer = writer_;
    t = clock_();
  }
  std::shared_ptr<uint8_t> buffer = writer->frameBuffer();
  if (!buffer) return std::nullopt;
  const int w = writer->width(), h = writer->height();
  const gfx::BitmapView view{buffer.get(), w, h, writer->rowBytes(), gfx::PixelFormat::BGRA8, true};
  const gfx::Image frame = fillToSize(picture, w, h);
  if (!context_->render(frame, {0, 0, double(w), double(h)}, view, gfx::ColorTag::sRGB)) return std::nullopt;
  // The encoder only reads the buffer: the picture of it shares it, and the pool has it back
  // once both are done with it.
  std::optional<gfx::Image> rendered;
  if (frame.sameRecipe(picture)) rendered = gfx::Image::fromPixels(view, buffer);
  std::lock_guard lock(lock_);
  // A movie finished meanwhile is not handed frames of the next one, and a frame stamped before
  // one handed over meanwhile (two producers render at once) would show out of order.
  if (writer_ != writer || t < lastStamp_ || !writer->appendVideo(std::move(buffer), t)) return rendered;
  lastStamp_ = t;
  started_ = true;
  if (fromPreview) lastAppend_ = clock_();
  return rendered;
}

void Recorder::appendAudio(const media::AudioBuffer& buffer) {
  std::lock_guard lock(lock_);
  if (!writer_ || !started_) return;
  writer_->appendAudio(buffer);
}

std::optional<std::filesystem::path> Recorder::finish(std::string& error) {
  std::shared_ptr<media::MovieWriter> writer;
  std::optional<std::filesystem::path> url;
  {
    std::lock_guard lock(lock_);
    writer = std::move(writer_);
    writer_.reset();
    url = url_;
  }
  if (!writer) {
    error = "no se estaba grabando";
    return std::nullopt;
  }
  const bool complete = writer->finish(error);
  {
    std::lock_guard lock(lock_);
    lastStats_ = writer->stats();
  }
  if (!complete) return std::nullopt;
  return url;
}

namespace {

class PreviewFeed final : public PreviewRecorder {
 public:
  explicit PreviewFeed(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
  bool recording() const override { return recorder_->hasWriter(); }
  std::optional<gfx::Image> append(const gfx::Image& picture, bool fromPreview) override {
    return recorder_->append(picture, fromPreview);
  }

 private:
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace

std::shared_ptr<PreviewRecorder> previewFeed(std::shared_ptr<Recorder> recorder) {
  if (!recorder) return nullptr;
  return std::make_shared<PreviewFeed>(std::move(recorder));
}

bool Recorder::hasWriter() const {
  std::lock_guard lock(lock_);
  return writer_ != nullptr;
}

double Recorder::lastAppend() const {
  std::lock_guard lock(lock_);
  return lastAppend_;
}

bool Recorder::started() const {
  std::lock_guard lock(lock_);
  return started_;
}

std::optional<std::filesystem::path> Recorder::url() const {
  std::lock_guard lock(lock_);
  return url_;
}

media::MovieStats Recorder::stats() const {
  std::lock_guard lock(lock_);
  return writer_ ? writer_->stats() : lastStats_;
}

std::string Recorder::codecTag() const {
  std::lock_guard lock(lock_);
  return writer_ ? writer_->codecTag() : std::string();
}

bool Recorder::hasAudio() const {
  std::lock_guard lock(lock_);
  return writer_ && writer_->hasAudio();
}

}  // namespace tavelin
