// The snapshot mode: its arguments, file names and the run.
#include "studio/Snapshot.h"

#include <cmath>
#include <memory>

#include "platform/gfx/Context.h"
#include "render/PreviewRenderer.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

// Renders a list of looks to PNG files, one after another, and then quits with a status.
// runSnapshotMode() creates a SnapshotRun and posts its first step; for each look lookStep()
// selects it, stillStep() sets the chrome and renders the frame, and writeStep() saves the file
// and goes back to lookStep(). The steps are delayed main-thread tasks, so the event loop keeps
// running between them. They share `next`, the look in hand, and `status`, the exit code.
constexpr const char* kDefaultLook = "natural";
constexpr const char* kDefaultPrefix = "mac";
constexpr double kFirstWait = 2, kFirstWaitLive = 4;
// Waited twice per look, after selecting it and after rendering it: three looks without
// "-snapshotLive" take at least 2 + 3 × 2.4 = 9.2 seconds.
constexpr double kSettle = 1.2;

// The stage's bands: a light ramp under the status area, a dark block under the strip and the
// capture buttons, and the side panel's backdrop when it is open.
constexpr Chrome::Band kTopBand{0, 44, 0.12};
constexpr Chrome::Band kBottomBand{102, 104, 0.55};
constexpr Chrome::Band kTrailingClosed{0, 0, 0.3};
constexpr Chrome::Band kTrailingOpen{340, 28, 0.9};

// "luz/noche 2" becomes "luz-noche-2"; a slash left in the name would point into a subfolder.
std::string dashed(std::string text) {
  for (char& c : text)
    if (c == '/' || c == ' ') c = '-';
  return text;
}

// One run, held alive by the tasks it posts.
struct SnapshotRun : std::enable_shared_from_this<SnapshotRun> {
  // Held by reference, so the studio must outlive the tasks still waiting.
  Studio& studio;
  std::filesystem::path folder;
  SnapshotStage stage;
  std::vector<std::string> names;
  SnapshotNames files;
  bool panel, openLayer;
  std::optional<ParamGroup> group;
  // Moves on only when a look is missing or its file name has been made, because writeStep() still
  // needs the index that lookStep() used.
  size_t next = 0;
  // Once 1 it stays 1: a missing look or a failed write does not stop the remaining looks, but the
  // run ends with that status.
  int status = 0;

  SnapshotRun(Studio& s, std::filesystem::path f, SnapshotStage st)
      : studio(s),
        folder(std::move(f)),
        stage(std::move(st)),
        names(snapshotLooksArgument(s.arguments())),
        files(snapshotPrefixArgument(s.arguments())),
        panel(s.arguments().has("-snapshotPanel")),
        openLayer(s.arguments().has("-snapshotOpenLayer")),
        group(snapshotGroupArgument(s.arguments())) {}

  // The captured pointer keeps the run alive after runSnapshotMode() has returned.
  // shared_from_this() needs the run to be owned by a shared_ptr already, so no step may be posted
  // from the constructor.
  void after(double seconds, void (SnapshotRun::*step)()) {
    studio.mainThread().after(seconds, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  void lookStep() {
    if (next >= names.size()) return stage.quit(status);
    const std::string& name = names[next];
    const Look* look = studio.lookNamed(name);
    if (!look) {
      // The current look would be written under a name it does not have.
      studio.print("tavelin: snapshot: no look named \"" + name + "\"");
      status = 1;
      ++next;
      return lookStep();
    }
    studio.selectLook(*look);
    studio.applyFocusArguments();
    if (openLayer) {
      const auto& layers = studio.look().layers;
      studio.setOpenLayer(layers.empty() ? OptionalID() : OptionalID(layers.front().id));
      // Stays empty when the panel is closed or no layer matches, and is passed on even then, so
      // the focus of the previous look is not carried over.
      OptionalID focus;
      if (panel)
        for (const Layer& l : layers)
          if (l.kind == LayerKind::desenfoque || l.kind == LayerKind::luz) {
            focus = l.id;
            break;
          }
      studio.setFocusLayer(focus);
    }
    after(kSettle, &SnapshotRun::stillStep);
  }

  void stillStep() {
    const Chrome chrome = snapshotChrome(panel);
    if (!(studio.box().chrome() == chrome)) studio.box().setChrome(chrome);
    // Rendered one wait before the file is written, which leaves time for whatever follows
    // snapFrameChanged to show the new frame.
    studio.renderSnapshotFrame(kSnapshotWidth, kSnapshotHeight, kSnapshotScale);
    after(kSettle, &SnapshotRun::writeStep);
  }

  void writeStep() {
    // Without a group argument the tab follows the look: its layers if it has some, otherwise the
    // light group.
    const ParamGroup tab = group.value_or(studio.look().layers.empty() ? ParamGroup::luz : ParamGroup::capas);
    const std::filesystem::path path = folder / files.next(names[next]);
    ++next;
    if (const auto failure = stage.write(path, panel, tab)) {
      studio.print("tavelin: snapshot: cannot write " + path.string() + ": " + *failure);
      status = 1;
    } else {
      studio.print("snap " + path.string());
    }
    lookStep();
  }
};

}  // namespace

std::optional<std::string> snapshotDirectoryArgument(const LaunchArguments& args) { return args.value("-snapshot"); }

std::vector<std::string> snapshotLooksArgument(const LaunchArguments& args) {
  const auto value = args.value("-snapshotLooks");
  // Without the flag the run covers just the default look; "a,b" gives two looks in that order.
  return value ? splitAll(*value, ',') : std::vector<std::string>{kDefaultLook};
}

std::optional<ParamGroup> snapshotGroupArgument(const LaunchArguments& args) {
  const auto value = args.value("-snapshotGroup");
  return value ? paramGroupFromRaw(*value) : std::nullopt;
}

std::string snapshotPrefixArgument(const LaunchArguments& args) {
  return args.value("-snapshotPrefix").value_or(kDefaultPrefix);
}

Chrome snapshotChrome(bool panelOpen) {
  Chrome c;
  c.top = kTopBand;
  c.bottom = kBottomBand;
  c.trailing = panelOpen ? kTrailingOpen : kTrailingClosed;
  c.radius = 24;
  c.stageTop = 72;
  c.stageBottom = 162;
  c.stageTrailing = panelOpen ? 340 : 0;
  c.stageMinScale = 0;
  return c;
}

std::filesystem::path snapshotFolder(const std::string& argument) {
  // The word "tmp" stands for the system's temporary folder, with "/tmp" if that cannot be found;
  // any other argument is used as the path itself.
  if (argument == "tmp") {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : tmp;
  }
  return argument;
}

// With the prefix "mac", "natural" gives "mac-natural.png" and a second "natural" gives
// "mac-natural-2.png". Names are compared after dashing, so "a b" and "a/b" count as the same.
// Only names given out by this object are known; the folder is not looked at.
std::string SnapshotNames::next(const std::string& lookName) {
  const std::string stem = dashed(prefix_) + "-" + dashed(lookName);
  std::string name = stem + ".png";
  for (int n = 2; taken_.count(name); ++n) name = stem + "-" + std::to_string(n) + ".png";
  taken_.insert(name);
  return name;
}

void runSnapshotMode(Studio& studio, const std::string& folder, SnapshotStage stage) {
  auto run = std::make_shared<SnapshotRun>(studio, snapshotFolder(folder), std::move(stage));
  const LaunchArguments& args = studio.arguments();
  // Comes before boot(), so that what boot() starts finds the permission already denied.
  if (args.value("-snapshotAuth") == "denied") studio.holdCameraDenied();
  const bool live = args.has("-snapshotLive");
  if (live && run->stage.boot) run->stage.boot();
  if (run->stage.startVirtualCamera) run->stage.startVirtualCamera();
  if (run->names.empty()) return run->stage.quit(0);
  run->after(live ? kFirstWaitLive : kFirstWait, &SnapshotRun::lookStep);
}

void Studio::renderSnapshotFrame(double width, double height, double scale) {
  const gfx::Image picture = box_->renderWithCrossfade();
  const double W = std::round(width * scale), H = std::round(height * scale);
  // Placed as the main preview places it: same stage, same quarter-turn rule, same bands.
  PreviewRenderer placement(box_, nullptr, true);
  const gfx::Image canvas = placement.compose(picture, W, H, height);
  // Four bytes per pixel with no row padding: 1000 × 700 at scale 2 is 2000 × 1400 pixels, or
  // 11,200,000 bytes. The buffer is shared so that the finished image can keep it alive after this
  // call.
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(W) * size_t(H) * 4);
  const gfx::BitmapView view{pixels->data(), int(W), int(H), int(W) * 4, gfx::PixelFormat::BGRA8, true};
  if (!gfx::Context::shared().render(canvas, {0, 0, W, H}, view)) {
    // Drops the previous look's frame, which would otherwise remain as the picture of this one;
    // the signal below goes out in both cases.
    snapFrame_.reset();
  } else {
    snapFrame_ = gfx::Image::fromPixels(view, pixels);
  }
  emit snapFrameChanged();
}

void Studio::holdCameraDenied() {
  // Set before publishing, so code that reacts to the change signal already sees the hold.
  cameraAuthHeld_ = true;
  publish(cameraAuth_, CameraAuth::denied, &Studio::cameraAuthChanged);
}

}  // namespace tavelin
