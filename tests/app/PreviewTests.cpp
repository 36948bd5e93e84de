// The live preview on a real window with the heaviest built-in look: its frames are rendered on
// the loop's own thread and reach the screen at the window's size, and none while the window is
// out of sight; and, when asked for with
// TAVELIN_MEASURE_PREVIEW=1 (the figures mean something only on a quiet machine), the frames
// presented a second over ten seconds at 1280×720 and the GUI thread's longest stall meanwhile
// (TAVELIN_PREVIEW_LOOK names another built-in look to measure).
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/PreviewItem.h"
#include "model/BuiltInLooks.h"
#include "tests/app/support/AppTestMain.h"
#include "tests/app/support/PreviewMeasure.h"
#include "tests/app/support/ShellRig.h"

namespace tavelin::testing {
namespace {

// The built-in look that costs the most to render (the oil paint over the full grading chain).
constexpr const char* kHeaviestLook = "óleo";

class PreviewTest : public ShellTest {
 protected:
  // The main window at 1280×720 on the heaviest look, faded in.
  app::PreviewItem& openOnHeaviestLook(std::string name = kHeaviestLook) {
    start({"-testSource"});
    const auto looks = builtInLooks();
    const auto heaviest = std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.name == name; });
    EXPECT_NE(heaviest, looks.end());
    if (heaviest != looks.end()) studio->selectLook(*heaviest);
    window = &openMain();
    window->resize(1280, 720);
    settle(1500);  // the fade-in, and a few frames at the new size
    auto* preview = qobject_cast<app::PreviewItem*>(find("preview"));
    EXPECT_NE(preview, nullptr);
    return *preview;
  }
  QQuickWindow* window = nullptr;
};

TEST_F(PreviewTest, FramesAreRenderedOffTheGuiThreadAndPresented) {
  app::PreviewItem& preview = openOnHeaviestLook();
  ASSERT_EQ(preview.width(), 1280);
  ASSERT_EQ(preview.height(), 720);
  const int64_t presented0 = preview.presentedFrames();
  // Present or not, the loop goes on; a few frames must reach the screen.
  for (int i = 0; i < 100 && preview.presentedFrames() < presented0 + 3; ++i) settle(100);
  EXPECT_GE(preview.presentedFrames(), presented0 + 3);
  EXPECT_LE(preview.presentedFrames(), preview.renderedFrames());
  EXPECT_NE(preview.renderThread(), QThread::currentThread()->currentThreadId());
  EXPECT_EQ(preview.lastFrameSize(), QSize(1280, 720));
  screenshot(*window, "main-heaviest-look");

  // Out of sight it renders nothing (a frame under way may still finish); back, it goes on.
  window->hide();
  settle(1500);
  const int64_t hidden = preview.renderedFrames();
  settle(1000);
  EXPECT_EQ(preview.renderedFrames(), hidden);
  window->show();
  EXPECT_TRUE(waitUntil([&] { return preview.renderedFrames() > hidden; }, 20'000));
}

TEST_F(PreviewTest, HoldsThirtyFramesASecondWithoutStallingTheGuiThread) {
  const char* measure = std::getenv("TAVELIN_MEASURE_PREVIEW");
  if (!measure || std::string_view(measure) != "1") GTEST_SKIP() << "set TAVELIN_MEASURE_PREVIEW=1 on a quiet machine";
  const char* other = std::getenv("TAVELIN_PREVIEW_LOOK");
  const std::string look = other ? other : kHeaviestLook;
  app::PreviewItem& preview = openOnHeaviestLook(look);

  // The GUI thread's stalls: gaps between ticks of a 5 ms timer beyond its interval.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last) longest = std::max(longest, now - last - 5'000'000);
    last = now;
  });
  ticks.start(5);
  const PreviewFigures f = measurePreview(preview, 10'000);
  ticks.stop();
  printPreviewFigures("preview 1280x720 «" + look + "»", f);
  std::printf("longest GUI stall %.1f ms\n", longest / 1e6);
  EXPECT_GE(f.presentedFps, 29);
  EXPECT_LE(longest / 1e6, 50);
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(270)
