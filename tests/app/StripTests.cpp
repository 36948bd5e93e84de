// The look strip and the focus guide on the real main window: the tiles, their selection, menu
// and thumbnails; the guide's zone and lights, where they are drawn and clipped, and its show
// and fade on the studio's hand-moved clock. With TAVELIN_MEASURE_PREVIEW=1, the preview's frame
// rate while the strip shows and every look's thumbnail is remade every 0.4 s.
#include <QElapsedTimer>
#include <QQuickItemGrabResult>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/FocusGuide.h"
#include "app/LookStrip.h"
#include "app/PreviewItem.h"
#include "model/BuiltInLooks.h"
#include "tests/app/support/AppTestMain.h"
#include "tests/app/support/PreviewMeasure.h"
#include "tests/app/support/ShellRig.h"

namespace tavelin::testing {
namespace {

// The studio's main thread for tests whose thumbnail passes post from their own queue: posts go
// to the Qt event loop (which the window tests run), delays stay on the hand-moved clock.
class EventLoopMainThread final : public base::MainThread {
 public:
  explicit EventLoopMainThread(std::shared_ptr<ManualScheduler::Clock> clock) : manual_(std::move(clock)) {}
  double now() override { return manual_.now(); }
  void async(base::Task task) override {
    QMetaObject::invokeMethod(qApp, [task = std::move(task)]() mutable { task(); }, Qt::QueuedConnection);
  }
  void after(double seconds, base::Task task) override { manual_.after(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    return manual_.repeating(first, interval, std::move(task));
  }

 private:
  ManualMainThread manual_;
};

class StripTest : public ShellTest {
 protected:
  // The main window at 1300×820 on a studio that makes thumbnails.
  QQuickWindow& openStrip(std::vector<std::string> arguments = {"-testSource"}) {
    mainThread = std::make_shared<EventLoopMainThread>(clock);
    StudioHooks hooks;
    hooks.refreshThumbnails = [](Studio& s) { s.refreshThumbnails(); };
    start(std::move(arguments), hooks);
    QQuickWindow& w = openMain();
    w.resize(1300, 820);
    settle(1200);  // the fade-in
    return w;
  }
  app::LookStripModel& looks() {
    auto* strip = find("presetStrip");
    EXPECT_NE(strip, nullptr);
    return *strip->property("looks").value<app::LookStripModel*>();
  }
  // The strip's delegates are items without an object parent: they are found by their item tree.
  QQuickItem* tile(const std::string& name) {
    return findIn(shell->mainWindow()->contentItem(), QString::fromStdString("lookTile:" + name));
  }
  QQuickItem* thumbnailOf(const std::string& name) {
    QQuickItem* t = tile(name);
    return findIn(t, QStringLiteral("thumbnail"));
  }
  // The strip's list and where the tile's centre lies from the list's centre, in points.
  double offCentre(const std::string& name) {
    QQuickItem* list = find("presetStripList");
    QQuickItem* t = tile(name);
    if (!list || !t) return 1e9;
    return t->mapToItem(list, QPointF(t->width() / 2, 0)).x() - list->width() / 2;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::error_code ec;
    return base::readFile(path, ec).value_or("<missing>");
  }
  Look builtIn(const std::string& name) {
    for (const Look& l : builtInLooks())
      if (l.name == name) return l;
    ADD_FAILURE() << name;
    return builtInLooks().front();
  }
  app::FocusGuideItem& guide() {
    auto* g = qobject_cast<app::FocusGuideItem*>(find("focusGuide"));
    EXPECT_NE(g, nullptr);
    return *g;
  }
  // A new layer of `kind` with the given values, aimed.
  Uuid aimNewLayer(LayerKind kind, const ParamValues& values) {
    studio->addLayer(kind);
    const Uuid id = studio->look().layers.back().id;
    studio->setLayerParams(id, [&] {
      ParamValues p = studio->look().layers.back().params;
      for (const auto& [k, v] : values) p.insert_or_assign(k, v);
      return p;
    }());
    studio->setFocusLayer(id);
    settle(50);
    return id;
  }
  // What the item alone draws, on a transparent ground.
  QImage grabbed(QQuickItem* item) {
    if (!item) return {};
    QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result) return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    waitUntil([&] { return ready; });
    return result->image().convertToFormat(QImage::Format_ARGB32);
  }
  // Pixels of `image` inside `r` that something was drawn on.
  static int inked(const QImage& image, const QRect& r) {
    int n = 0;
    const QRect in = r.intersected(image.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
      for (int x = in.left(); x <= in.right(); ++x)
        if (qAlpha(image.pixel(x, y)) > 8) ++n;
    return n;
  }
  // White-ish pixels of the window's picture inside `r`.
  static int brightPixels(const QImage& shot, const QRect& r) {
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(shot.height() - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(shot.width() - 1, r.right()); ++x) {
        const QRgb c = shot.pixel(x, y);
        if (qRed(c) > 215 && qGreen(c) > 215 && qBlue(c) > 215) ++n;
      }
    return n;
  }
};

TEST_F(StripTest, ListsBuiltInThenUserLooksSelectsOnAClickAndFollowsTheSelection) {
  QQuickWindow& w = openStrip();
  app::LookStripModel& m = looks();
  const auto& builtIns = builtInLooks();
  ASSERT_EQ(m.rowCount(), int(builtIns.size()));
  for (size_t i = 0; i < builtIns.size(); ++i)
    EXPECT_EQ(m.data(m.index(int(i)), app::LookStripModel::NameRole).toString().toStdString(), builtIns[i].name);
  // The first look is selected and sits in the middle as far as the row's start allows.
  EXPECT_EQ(m.selectedIndex(), 0);

  // A click selects, with the crossfade from the look on stage; the tile moves to the middle.
  const Look& target = builtIns[20];  // far enough from both ends to reach the middle
  // Read before the event loop runs on: a frame drawn 0.25 s later ends the fade.
  ASSERT_NE(tile(target.name), nullptr);
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, centre(tile(target.name)));
  EXPECT_EQ(studio->selectedID(), target.id);
  EXPECT_TRUE(studio->box().fadeFrom().has_value());
  EXPECT_TRUE(waitUntil([&] { return std::abs(offCentre(target.name)) < 1; }));
  // Clicking it again selects it again and moves nothing.
  const double before = find("presetStripList")->property("contentX").toDouble();
  click(tile(target.name));
  settle(400);
  EXPECT_NEAR(find("presetStripList")->property("contentX").toDouble(), before, 1);

  // A copy made from the menu lands at the end, selected, and the row scrolls to it; looks.json
  // holds it. Deleting it from its own menu takes it out of the row and the file.
  m.trigger(20, int(app::TileAction::duplicate));
  ASSERT_EQ(studio->userLooks().size(), 1u);
  const Look copy = studio->userLooks().front();
  EXPECT_EQ(m.rowCount(), int(builtIns.size()) + 1);
  EXPECT_EQ(m.selectedIndex(), int(builtIns.size()));
  EXPECT_NE(readFile(home.looksJSON()).find(copy.name), std::string::npos);
  // At the end of the row the last tile cannot reach the middle: it stops 20 points from the edge.
  QQuickItem* list = find("presetStripList");
  ASSERT_TRUE(waitUntil([&] { return tile(copy.name) != nullptr; }));
  QQuickItem* last = tile(copy.name);
  EXPECT_TRUE(waitUntil([&] { return std::abs(last->mapToItem(list, QPointF(last->width(), 0)).x() - (list->width() - 20)) < 1; }));
  screenshot(w, "strip-copy-selected");

  m.trigger(m.selectedIndex(), int(app::TileAction::remove));
  EXPECT_TRUE(studio->userLooks().empty());
  EXPECT_EQ(m.rowCount(), int(builtIns.size()));
  EXPECT_EQ(readFile(home.looksJSON()).find(copy.id.string()), std::string::npos);
}

TEST_F(StripTest, TileMenusOfferWhatTheLookAllows) {
  openStrip();
  app::LookStripModel& m = looks();
  // A look added or deleted leaves the other tiles as they are: none is torn down and remade.
  const QPointer<QQuickItem> kept = tile(builtInLooks().front().name);
  ASSERT_TRUE(kept);
  studio->duplicateLook(builtInLooks().front());
  settle(50);
  EXPECT_EQ(tile(builtInLooks().front().name), kept.data());
  const auto titles = [&](int row) {
    std::vector<std::string> out;
    for (const QVariant& item : m.menu(row)) {
      const QVariantMap map = item.toMap();
      out.push_back(map["title"].toString().toStdString() + (map["destructive"].toBool() ? "!" : ""));
    }
    return out;
  };
  EXPECT_EQ(titles(0), (std::vector<std::string>{"duplicar"}));
  EXPECT_EQ(titles(m.rowCount() - 1), (std::vector<std::string>{"duplicar", "borrar!"}));
  // A built-in look is never deleted, whatever asks.
  m.trigger(0, int(app::TileAction::remove));
  EXPECT_EQ(m.rowCount(), int(builtInLooks().size()) + 1);
  m.trigger(m.rowCount() - 1, int(app::TileAction::remove));
  EXPECT_EQ(m.rowCount(), int(builtInLooks().size()));
  settle(50);
  EXPECT_EQ(tile(builtInLooks().front().name), kept.data());
  EXPECT_EQ(m.selectedIndex(), 0);  // the copy was selected: its deletion selects the first look

  // The menu opens on a right click over the tile, once the row is back at its start.
  QQuickItem* first = tile(builtInLooks().front().name);
  ASSERT_TRUE(waitUntil([&] { return std::abs(first->mapToScene(QPointF(0, 0)).x() - 20) < 1; }));
  QTest::mouseClick(first->window(), Qt::RightButton, Qt::NoModifier, centre(first));
  settle(200);
  QObject* menu = first->findChild<QObject*>(QStringLiteral("tileMenu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
  screenshot(*shell->mainWindow(), "strip-tile-menu");
  QMetaObject::invokeMethod(menu, "close");
}

TEST_F(StripTest, ThumbnailsReplaceTheFaintSquaresOnceAPassEnds) {
  QQuickWindow& w = openStrip();
  // Until the start-up pass is published the tiles show the placeholder.
  QQuickItem* first = thumbnailOf(builtInLooks().front().name);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitUntil([&] { return studio->thumbs().size() == builtInLooks().size(); }, 60'000));
  EXPECT_TRUE(waitUntil([&] { return first->property("hasPicture").toBool(); }));
  for (const Look& l : builtInLooks()) {
    QQuickItem* t = thumbnailOf(l.name);
    ASSERT_NE(t, nullptr) << l.name;
    EXPECT_TRUE(t->property("hasPicture").toBool()) << l.name;
    EXPECT_EQ(t->width(), 52);
  }
  // A tile's picture is the thumbnail: the test photo's centre, not the faint square.
  const QImage thumb = looks().thumbnail(QString::fromStdString(builtInLooks().front().id.string()));
  EXPECT_EQ(thumb.size(), QSize(180, 180));
  screenshot(w, "strip-thumbnails");
  const QImage shot = w.grabWindow().convertToFormat(QImage::Format_RGB32);
  const QRect stripBand(0, w.height() - 16 - 46 - 14 - 86, w.width(), 86);
  EXPECT_TRUE(shot.copy(stripBand).save(QString::fromStdString((appOutput() / "strip-band.png").string())));
}

TEST_F(StripTest, FocusZoneShowsForAMomentAfterEachChangeOnTheStudioClock) {
  QQuickWindow& w = openStrip();
  app::FocusGuideItem& g = guide();
  EXPECT_FALSE(g.hasLayer());

  aimNewLayer(LayerKind::desenfoque, {{"x", 0.5}, {"y", 0.45}, {"size", 0.12}, {"falloff", 0.1}, {"shape", 1},
                                      {"aspect", 0.8}, {"angle", 20}, {"track", 0}});
  EXPECT_TRUE(g.hasLayer());
  EXPECT_TRUE(g.shown());
  settle(500);  // the spring in
  const QImage shown = screenshot(w, "guide-focus-ellipse");
  // The ring and dot at the centre of the picture.
  const QPoint c(w.width() / 2, int(w.height() * 0.45));
  EXPECT_GT(brightPixels(shown, QRect(c - QPoint(10, 10), QSize(21, 21))), 10);

  // Two pokes 1 s apart keep it for 2.4 s in all.
  advance(1.0);
  EXPECT_TRUE(g.shown());
  studio->setFocusLayer(studio->focusLayer());  // unchanged: no poke
  const Uuid id = *studio->focusLayer();
  studio->setLayerParams(id, [&] {
    ParamValues p = studio->look().layers.back().params;
    p["size"] = 0.2;
    return p;
  }());
  advance(1.0);
  EXPECT_TRUE(g.shown());
  advance(0.35);
  EXPECT_TRUE(g.shown());
  advance(0.1);
  EXPECT_FALSE(g.shown());
  settle(900);  // the fade out
  EXPECT_LT(brightPixels(w.grabWindow().convertToFormat(QImage::Format_RGB32), QRect(c - QPoint(10, 10), QSize(21, 21))),
            brightPixels(shown, QRect(c - QPoint(10, 10), QSize(21, 21))));

  // A click on the picture puts the zone there, and shows the guide again.
  QQuickItem* preview = find("preview");
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(int(w.width() * 0.25), int(w.height() * 0.3)));
  settle(50);
  EXPECT_TRUE(g.shown());
  const gfx::Rect r = studio->imageRect(preview->width(), preview->height());
  EXPECT_NEAR(studio->look().layers.back().value("x"), (w.width() * 0.25 - r.x) / r.width, 0.01);
  EXPECT_NEAR(studio->look().layers.back().value("y"), (w.height() * 0.3 - r.y) / r.height, 0.01);

  // A disabled layer, or none aimed, draws nothing.
  studio->toggleLayer(id);
  EXPECT_FALSE(g.hasLayer());
  studio->toggleLayer(id);
  EXPECT_TRUE(g.hasLayer());
  studio->setFocusLayer(std::nullopt);
  EXPECT_FALSE(g.hasLayer());
}

TEST_F(StripTest, BandLinesCrossThePictureAndStopWhereThePanelAndTheBottomBandBegin) {
  QQuickWindow& w = openStrip({"-testSource", "-holdGuide"});
  shell->stage()->setPanelOpen(true);
  settle(800);
  aimNewLayer(LayerKind::desenfoque, {{"x", 0.4}, {"y", 0.5}, {"size", 0.1}, {"falloff", 0.08}, {"shape", 0.5},
                                      {"angle", 70}, {"track", 0}});
  EXPECT_TRUE(guide().hold());
  advance(3);  // held: it does not fade
  EXPECT_TRUE(guide().shown() || guide().hold());
  settle(300);
  screenshot(w, "guide-focus-band-panel-open");
  const QImage drawn = grabbed(find("focusGuide"));
  ASSERT_FALSE(drawn.isNull());
  const Chrome chrome = app::stageChrome(true);
  const int panelX = int(w.width() - chrome.stageTrailing), bandY = int(w.height() - chrome.stageBottom);
  // Nothing of the guide under the side panel or the bottom band; the lines cross the picture.
  EXPECT_EQ(inked(drawn, QRect(panelX, 0, w.width() - panelX, w.height())), 0);
  EXPECT_EQ(inked(drawn, QRect(0, bandY, w.width(), w.height() - bandY)), 0);
  EXPECT_GT(inked(drawn, QRect(0, 0, panelX, bandY)), 400);
}

TEST_F(StripTest, LightGizmoDrawsTheLightsAroundTheFace) {
  QQuickWindow& w = openStrip();
  aimNewLayer(LayerKind::luz, {{"k.az", 40}, {"k.el", 25}, {"f.int", 0}, {"r.int", 0.02}, {"track", 0}});
  settle(600);
  const QImage shot = screenshot(w, "guide-light");
  app::FocusGuideItem& g = guide();
  EXPECT_TRUE(g.shown());
  // The key marker's ring around the key light's point.
  const gfx::Point k = g.keyMarker();
  EXPECT_GT(brightPixels(shot, QRect(int(k.x) - 13, int(k.y) - 13, 27, 27)), 20);

  // Moved by hand, the key marker springs to the new point.
  studio->setLayerParams(*studio->focusLayer(), [&] {
    ParamValues p = studio->look().layers.back().params;
    p["k.az"] = -60;
    return p;
  }());
  const gfx::Point before = g.keyMarker();
  EXPECT_TRUE(waitUntil([&] {
    const gfx::Point now = g.keyMarker();
    return std::hypot(now.x - before.x, now.y - before.y) > 10;
  })) << before.x << "," << before.y << " → " << g.keyMarker().x << "," << g.keyMarker().y;
  EXPECT_FALSE(g.following());  // the layer does not follow a face: no timeline
  settle(600);
  screenshot(w, "guide-light-moved");
}

TEST(LightPoints, StraightAheadSitsOnTheAnchorAndStraightBehindAtTheTopOfTheBackRing) {
  const app::LightAnchor anchor{{300, 200}, 50};
  struct Case {
    double az, el;
    gfx::Point at;
  };
  const Case cases[] = {{0, 0, {300, 200}}, {180, 0, {300, 100}}};
  for (const Case& c : cases) {
    const gfx::Point p = app::lightPoint({{"k.az", c.az}, {"k.el", c.el}}, "k", anchor);
    EXPECT_NEAR(p.x, c.at.x, 1e-6) << c.az;
    EXPECT_NEAR(p.y, c.at.y, 1e-6) << c.az;
  }
}

TEST(FocusZones, ValuesAtTheirLimitsDrawTheirFloors) {
  const gfx::Rect r{0, 0, 400, 300};
  struct Case {
    ParamValues values;
    bool ellipse;
    double aspect, core, feather;
  };
  const Case cases[] = {
      {{{"shape", 0.5}, {"size", 0.1}, {"falloff", 0.1}, {"aspect", 1}}, false, 1, 30, 30},
      {{{"shape", 0.51}, {"size", 0.1}, {"falloff", 0.1}, {"aspect", 1}}, true, 1, 30, 30},
      {{{"shape", 1}, {"size", 0}, {"falloff", 0}, {"aspect", 0}}, true, 0.05, 0.5, 1},
  };
  for (const Case& c : cases) {
    Layer l{.kind = LayerKind::desenfoque, .params = c.values};
    const app::FocusZone z = app::focusZone(l, r);
    EXPECT_EQ(z.ellipse, c.ellipse);
    EXPECT_DOUBLE_EQ(z.aspect, c.aspect);
    EXPECT_DOUBLE_EQ(z.core, c.core);
    EXPECT_DOUBLE_EQ(z.feather, c.feather);
  }
  // A band's lines reach past the picture at any angle.
  Layer band{.kind = LayerKind::desenfoque, .params = {{"shape", 0}, {"angle", 37}, {"x", 0.5}, {"y", 0.5}}};
  const QRectF reach = app::zoneOutline(app::focusZone(band, r), 10).boundingRect();
  EXPECT_TRUE(reach.contains(QRectF(0, 0, 400, 300)) || reach.width() > 400 || reach.height() > 300);
  EXPECT_LT(reach.left(), 0);
  EXPECT_GT(reach.right(), 400);
}

TEST_F(StripTest, PreviewFrameRateWhileEveryThumbnailIsRemade) {
  const char* measure = std::getenv("TAVELIN_MEASURE_PREVIEW");
  if (!measure || std::string_view(measure) != "1") GTEST_SKIP() << "set TAVELIN_MEASURE_PREVIEW=1 on a quiet machine";
  QQuickWindow& w = openStrip();
  w.resize(1280, 720);
  settle(1500);
  auto* preview = qobject_cast<app::PreviewItem*>(find("preview"));
  ASSERT_NE(preview, nullptr);
  int passes = 0;
  QObject::connect(studio.get(), &Studio::thumbsChanged, [&] { ++passes; });
  // The studio's 0.4 s timer, on the real clock.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { advance(0.4); });
  tick.start(400);
  settle(2000);
  const int passes0 = passes;
  const PreviewFigures f = measurePreview(*preview, 10'000);
  printPreviewFigures("preview with the strip and " + std::to_string(builtInLooks().size()) + " thumbnails a pass", f);
  std::printf("%d thumbnail passes in 10 s\n", passes - passes0);
  EXPECT_GE(f.presentedFps, 29);
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(300)
