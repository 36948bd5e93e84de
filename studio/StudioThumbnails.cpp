// The looks' live thumbnails: a pass every 0.4 s on the thumbnail queue, published whole.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "model/BuiltInLooks.h"
#include "render/GradeLook.h"
#include "render/RenderLayer.h"
#include "render/ResolvedLook.h"
#include "studio/Studio.h"
#include "studio/Thumbnails.h"

namespace tavelin {

namespace {

constexpr double kMinLayerOpacity = 0.001;
constexpr int kThumbnailWorkers = 1;  // beside the queue's own thread
constexpr int kThumbnailNice = 10;    // the live picture's threads run at 0

// The thumbnail queue's thread, and the workers it makes, run behind the live picture.
void lowerThisThread() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kThumbnailNice);
}

// The pixels of the thumbnails made, by their picture's node; entries whose pixels went are
// dropped as passes add new ones.
struct PixelIndex {
  std::mutex lock;
  std::unordered_map<const void*, std::weak_ptr<const std::vector<uint8_t>>> byNode;
};
PixelIndex& pixelIndex() {
  static PixelIndex* index = new PixelIndex;
  return *index;
}

void remember(const gfx::Image& thumb, const std::shared_ptr<const std::vector<uint8_t>>& pixels) {
  PixelIndex& index = pixelIndex();
  std::lock_guard guard(index.lock);
  std::erase_if(index.byNode, [](const auto& entry) { return entry.second.expired(); });
  index.byNode.insert_or_assign(thumb.node().get(), pixels);
}

// The picture rendered into BGRA pixels that the returned picture holds; none when it cannot be.
std::optional<gfx::Image> rendered(const gfx::Image& picture, const gfx::Rect& square, gfx::Context& context) {
  std::optional<std::vector<uint8_t>> bytes = context.renderToBytes(picture, square, gfx::PixelFormat::BGRA8);
  if (!bytes) return std::nullopt;
  auto pixels = std::make_shared<std::vector<uint8_t>>(std::move(*bytes));
  const gfx::BitmapView view{pixels->data(), int(square.width), int(square.height), ptrdiff_t(square.width) * 4,
                             gfx::PixelFormat::BGRA8, true};
  gfx::Image thumb = gfx::Image::fromPixels(view, pixels);
  remember(thumb, pixels);
  return thumb;
}

// One look over the thumbnail source, as the live picture grades and layers it, with no face.
gfx::Image lookOver(const gfx::Image& source, const ResolvedLook& look, double t, double a, double b) {
  gfx::Image picture = gradeLook(look, source, std::nullopt, t, a, b);
  for (const ResolvedLayer& layer : look.layers) {
    if (!layer.layer.enabled || !(layer.opacity > kMinLayerOpacity)) continue;
    picture = renderLayer(layer, picture, t, a, b);
  }
  return picture;
}

}  // namespace

gfx::Image thumbnailSource(const gfx::Image& picture) {
  const gfx::Rect e = picture.extent();
  if (e.isEmpty() || e.isInfinite()) return gfx::Image();
  const double scale = kThumbnailSide / std::max(std::min(e.width, e.height), 1.0);
  const gfx::Image scaled = picture.transformed(gfx::Affine::scale(scale, scale));
  const gfx::Rect s = scaled.extent();
  const double side = std::min(s.width, s.height);
  const double x = s.x + (s.width - side) / 2, y = s.y + (s.height - side) / 2;
  return scaled.cropped({x, y, side, side}).transformed(gfx::Affine::translation(-x, -y));
}

std::map<Uuid, gfx::Image> renderThumbnails(const gfx::Image& source, const std::vector<Look>& looks, double t,
                                            const std::function<DepthField&()>& depth, gfx::Context& context,
                                            const std::function<bool()>& cancelled) {
  std::map<Uuid, gfx::Image> thumbs;
  const gfx::Image square = thumbnailSource(source);
  const gfx::Rect bounds = square.extent().integral();
  if (bounds.isEmpty()) return thumbs;
  // The thumbnails sway on one oscillator only, and less than the live picture.
  const double a = std::sin(0.5 * t) * 0.5, b = 0;
  for (const Look& look : looks) {
    if (cancelled && cancelled()) break;
    const std::shared_ptr<const ResolvedLook> resolved = resolveLook(look);
    std::optional<gfx::Image> thumb;
    if (lookNeedsDepth(look)) {
      // The relighting layer reads its depth from this thread's field while the look renders.
      const DepthField::ThreadScope scope(depth());
      thumb = rendered(lookOver(square, *resolved, t, a, b), bounds, context);
    } else {
      thumb = rendered(lookOver(square, *resolved, t, a, b), bounds, context);
    }
    if (thumb) thumbs.insert_or_assign(look.id, std::move(*thumb));
  }
  return thumbs;
}

std::shared_ptr<const std::vector<uint8_t>> thumbnailPixels(const gfx::Image& thumb) {
  PixelIndex& index = pixelIndex();
  std::lock_guard guard(index.lock);
  const auto it = index.byNode.find(thumb.node().get());
  if (it == index.byNode.end()) return nullptr;
  return it->second.lock();
}

DepthField& thumbnailDepthField() {
  static DepthField* field = [] {
    DepthField::Services s;
    s.measuresEveryCall = true;
    return new DepthField(std::move(s));  // lives as long as the program
  }();
  return *field;
}

gfx::Context& thumbnailContext() {
  static gfx::Device* device = new gfx::Device(kThumbnailWorkers);
  static gfx::Context* context = new gfx::Context(*device);
  return *context;
}

void Studio::refreshThumbnails() {
  if (thumbBusy_) return;
  thumbBusy_ = true;

  std::vector<Look> looks = builtInLooks();
  looks.insert(looks.end(), userLooks_.begin(), userLooks_.end());

  // The source as the live render picks it, before the framing.
  gfx::Image source = sourcePicture().first;
  const double t = box_->effectTime();

  thumbQueue_->async([this, weak = life(), main = main_, source = std::move(source), looks = std::move(looks), t] {
    lowerThisThread();
    // A studio going away does not wait for the rest of the pass.
    std::map<Uuid, gfx::Image> made = renderThumbnails(source, looks, t, thumbnailDepthField, thumbnailContext(),
                                                       [&weak] { return weak.expired(); });
    main->async([this, weak, made = std::move(made)]() mutable {
      if (weak.expired()) return;
      // Replaced whole, once a pass: pictures have no equality, so every pass is a change.
      thumbs_ = std::move(made);
      emit thumbsChanged();
      thumbBusy_ = false;
    });
  });
}

}  // namespace tavelin
