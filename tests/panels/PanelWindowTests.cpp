// The control panel in the real main window, driven with synthetic mouse events: tabs and panel
// requests, a parameter slider dragged into the look and the live picture, the LUT section's
// choose, import, rename and delete, every framing control, the framing chip's hold, and
// screenshots of each in build/test-output/panels/ (with "@2x" when run at 200 %).
#include <QElapsedTimer>
#include <QQmlContext>

#include "app/PreviewItem.h"
#include "model/BuiltInLooks.h"
#include "tests/app/support/AppTestMain.h"
#include "tests/panels/support/PanelRig.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

// The loop below opens these in order and leaves the last one open, so "encuadre" has to stay at
// the end: the framed screenshot after the loop is taken without opening a tab again.
const char* const kTabs[] = {"luz", "color", "efectos", "lut", "capas", "encuadre"};

TEST_F(PanelTest, ShotsOfEveryTabTheChipAndTheHint) {
  QQuickWindow& w = openWithPanel();
  // Two edited values, one of each sign, so the shots show rows away from neutral; 0.3 reads as
  // "+30" on the exposure row.
  studio->setParamValue(Param::exposure, 0.3);
  studio->setParamValue(Param::saturation, -0.4);
  for (const char* tab : kTabs) {
    openTab(tab);
    shot(w, std::string("tab-") + tab);
  }
  Framing f;
  f.zoom = 2;
  f.quarter = 1;
  f.aspect = FrameAspect::scope;
  f.letterbox = true;
  studio->setFraming(f);
  settle(300);
  shot(w, "tab-encuadre-framed");
  QQuickItem* chip = find("framingChip");
  ASSERT_NE(chip, nullptr);
  // The chip's own rectangle in window coordinates, widened by 24 on the left and right and by 12
  // above and below, so the shot takes in some of the picture around it.
  const QRectF at = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height())).adjusted(-24, -12, 24, 12);
  shot(w, "framing-chip", at);
}

TEST_F(PanelTest, TabsFollowClicksAndPanelRequestsThatNameAGroup) {
  openWithPanel();
  EXPECT_EQ(model().group(), int(ParamGroup::luz));
  openTab("color");
  EXPECT_EQ(model().group(), int(ParamGroup::color));
  EXPECT_NE(find("paramRow.saturación"), nullptr);
  // A row of the tab that was left must not be found at all, so a test has to open the right tab
  // before it looks up a row.
  EXPECT_EQ(find("paramRow.exposición"), nullptr);

  // Each request carries a number one above the last. The group is checked with no wait, so it has
  // to change within the call; a request that names no group leaves the open tab alone.
  studio->setPanelRequest(PanelRequest{ParamGroup::encuadre, studio->panelRequest().n + 1});
  EXPECT_EQ(model().group(), int(ParamGroup::encuadre));
  studio->setPanelRequest(PanelRequest{std::nullopt, studio->panelRequest().n + 1});
  EXPECT_EQ(model().group(), int(ParamGroup::encuadre));
}

TEST_F(PanelTest, LookActionsFollowTheEdits) {
  QQuickWindow& w = openWithPanel();
  // An action counts as shown when an item of its name can be found. The joined string is a
  // temporary, but it lives until the whole expression ends, so the pointer given to find stays
  // valid during the call.
  auto shown = [&](const char* key) { return find((std::string("lookAction.") + key).c_str()) != nullptr; };
  EXPECT_TRUE(shown("duplicate"));
  EXPECT_FALSE(shown("discard"));
  EXPECT_FALSE(shown("rename"));
  studio->setParamValue(Param::contrast, 0.2);
  settle(50);
  EXPECT_TRUE(shown("discard"));
  EXPECT_TRUE(shown("save"));
  click(find("lookAction.discard"));
  EXPECT_EQ(studio->look().value(Param::contrast), 0);
  click(find("lookAction.duplicate"));
  EXPECT_TRUE(waitUntil([&] { return shown("rename") && shown("delete"); }));
  shot(w, "look-actions-user-look", QRectF(w.width() - 340, 0, 340, 60));
}

TEST_F(PanelTest, DraggingASliderEditsTheLookAndTheLivePicture) {
  QQuickWindow& w = openWithPanel();
  QQuickItem* row = find("paramRow.exposición");
  QQuickItem* slider = child(row, "slider");
  ASSERT_NE(slider, nullptr);
  settle(1500);  // the fade-in
  // Taken only once the fade-in is over; otherwise the fade alone could make the later picture
  // differ from this one.
  const QImage before = picture(w);

  // The preview's rate with the panel open, with it closed, and (below) while a slider moves.
  auto* preview = qobject_cast<app::PreviewItem*>(find("preview"));
  ASSERT_NE(preview, nullptr);
  {
    // A rate is the growth of the frame count over the time really elapsed, as a wait may overrun:
    // 120 frames in 2000 ms give 120 / 2.0 = 60.0. The rates are printed for reading and no check
    // depends on them.
    const int64_t f0 = preview->presentedFrames();
    QElapsedTimer t0;
    t0.start();
    settle(2000);
    std::printf("preview, panel open: %.1f fps\n", double(preview->presentedFrames() - f0) / (t0.elapsed() / 1000.0));
    shell->stage()->setPanelOpen(false);
    // The panel's change gets half a second to finish before counting starts, so it does not weigh
    // on the rate.
    settle(500);
    const int64_t f1 = preview->presentedFrames();
    t0.restart();
    settle(2000);
    std::printf("preview, panel closed: %.1f fps\n", double(preview->presentedFrames() - f1) / (t0.elapsed() / 1000.0));
    shell->stage()->setPanelOpen(true);
    settle(500);
  }

  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 0.5));
  EXPECT_EQ(studio->look().value(Param::exposure), 0);
  // Near the centre a bipolar slider snaps to exactly 0.
  QTest::mouseMove(&w, along(slider, 0.51));
  // On a track from -1 to 1, 0.51 of the way is about 0.02, inside the snap distance of 2 % of the
  // span, which is 0.04.
  EXPECT_EQ(studio->look().value(Param::exposure), 0);
  QTest::mouseMove(&w, along(slider, 0.8));
  settle(30);
  // 0.8 of the way gives -1 + 0.8 * 2 = 0.6. The tolerance allows for the pointer landing on whole
  // pixels.
  EXPECT_NEAR(studio->look().value(Param::exposure), 0.6, 0.02);
  EXPECT_EQ(child(row, "valueText")->opacity(), 0);
  EXPECT_EQ(child(row, "nameText")->opacity(), 1);
  shot(w, "slider-dragging", QRectF(w.width() - 340, 40, 340, 80));

  // The preview keeps its rate while the slider moves.
  const int64_t frames0 = preview->presentedFrames();
  QElapsedTimer t;
  t.start();
  // Three sweeps of 20 moves, each from 0.6 to 0.885 of the track, about two seconds in all. The
  // values stay well above the snap zone, so each step within a sweep asks for a new one.
  for (int i = 0; i < 60; ++i) {
    QTest::mouseMove(&w, along(slider, 0.6 + 0.3 * ((i % 20) / 20.0)));
    settle(33);
  }
  const double fps = double(preview->presentedFrames() - frames0) / (t.elapsed() / 1000.0);
  std::printf("preview, panel open and a slider dragged: %.1f fps\n", fps);

  QTest::mouseMove(&w, along(slider, 1.15));  // beyond the end: the bound
  EXPECT_EQ(studio->look().value(Param::exposure), 1);
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 1.15));
  settle(30);
  EXPECT_EQ(child(row, "valueText")->opacity(), 1);
  EXPECT_EQ(child(row, "nameText")->opacity(), 0);
  ASSERT_TRUE(waitUntil([&] { return picture(w) != before; }));

  // The reset shows while the value differs from the saved look and puts it back.
  QQuickItem* reset = child(row, "reset");
  EXPECT_EQ(reset->opacity(), 1);
  click(reset);
  // The saved look holds 0 for exposure, so that is the value the reset returns to.
  EXPECT_EQ(studio->look().value(Param::exposure), 0);
  EXPECT_EQ(reset->opacity(), 0);
}

TEST_F(PanelTest, LUTSectionChoosesImportsRenamesAndDeletes) {
  QQuickWindow& w = openWithPanel();
  openTab("lut");
  const QString slider = "lutSlider";
  auto* lutSlider = find("lutSlider");
  ASSERT_NE(lutSlider, nullptr);
  EXPECT_FALSE(lutSlider->isEnabled());  // no LUT in use
  EXPECT_DOUBLE_EQ(lutSlider->opacity(), 0.35);

  const fs::path cube = home.root / "in" / "warm-film.cube";
  writeText(cube, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // Handed straight to the model, without the file dialog. The row appears some time later and is
  // named after the file without its extension.
  model().importLUTs({QUrl::fromLocalFile(QString::fromStdString(cube.string()))});
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.warm-film") != nullptr; }));
  EXPECT_TRUE(studio->toast().has_value());
  click(find("lutRow.warm-film"));
  EXPECT_EQ(studio->currentLUT(), std::optional<std::string>("warm-film"));
  EXPECT_TRUE(waitUntil([&] { return find("lutSlider")->isEnabled(); }));
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, along(find("lutSlider"), 0.5));
  settle(30);
  // An amount that was never set would count as 1 here and fail, so the click must have written
  // one.
  EXPECT_NEAR(studio->look().lutAmount.value_or(1), 0.5, 0.01);
  shot(w, "tab-lut-user-lut");

  model().commitLUTRename("warm-film", "calido");
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.calido") != nullptr; }));
  model().deleteLUT("calido");
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.calido") == nullptr; }));
  // The LUT in use was renamed and then deleted: the choice must end up empty, and neither the old
  // name nor the new one may remain as a missing LUT.
  EXPECT_EQ(studio->currentLUT(), std::nullopt);
  EXPECT_EQ(model().missingLUT(), "");
}

TEST_F(PanelTest, FramingPanelChangesEveryField) {
  QQuickWindow& w = openWithPanel();
  openTab("encuadre");
  EXPECT_EQ(find("resetFraming")->opacity(), 0);
  EXPECT_FALSE(find("aspect.bandas")->isVisible());

  click(find("aspect.2,39:1"));
  EXPECT_EQ(studio->framing().aspect, FrameAspect::scope);
  EXPECT_TRUE(find("aspect.bandas")->isVisible());
  click(find("aspect.bandas"));
  EXPECT_TRUE(studio->framing().letterbox);
  click(find("aspect.16:9"));
  EXPECT_FALSE(find("aspect.bandas")->isVisible());
  EXPECT_TRUE(studio->framing().letterbox);  // kept for the next scope

  for (int i = 1; i <= 4; ++i) {
    click(find("rotate"));
    // Four clicks give 1, 2, 3 and 0, so the picture ends upright for the steps that follow.
    EXPECT_EQ(studio->framing().reducedQuarter(), i % 4);
  }
  click(find("flipH"));
  click(find("flipV"));
  EXPECT_TRUE(studio->framing().flipH && studio->framing().flipV);

  QQuickItem* straighten = child(find("straightenRow"), "slider");
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, along(straighten, 0.75));
  settle(30);
  // The track runs from -45 to 45, so 0.75 of the way is -45 + 0.75 * 90 = 22.5.
  EXPECT_NEAR(studio->framing().straighten, 22.5, 1);
  // The double click lands on the same spot, yet must leave 0 and not the 22.5 under the pointer.
  QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, along(straighten, 0.75));
  settle(30);
  EXPECT_EQ(studio->framing().straighten, 0);
  EXPECT_EQ(child(find("straightenRow"), "valueText")->property("text").toString(), "0°");

  QQuickItem* zoom = child(find("zoomRow"), "slider");
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, along(zoom, 0.9));
  QTest::mouseMove(&w, along(zoom, 1.05));  // past the end: the largest zoom
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, along(zoom, 1.05));
  settle(30);
  EXPECT_NEAR(studio->framing().zoom, 8, 1e-9);
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, along(zoom, 1.0 / 3));
  settle(30);
  // 8 to the power 1/3 is 2, while an even track from 1 to 8 would give about 3.3 here.
  EXPECT_NEAR(studio->framing().zoom, 2, 0.1);  // a third of the way to 8× on a log track
  // Compared with the text of the zoom actually reached, since the click may land slightly off 2:
  // 2.06 would read "2,1×".
  EXPECT_EQ(child(find("zoomRow"), "valueText")->property("text").toString(),
            QString::fromStdString(panels::zoomText(studio->framing().zoom)));

  // Two clicks from whatever the setting was, so the test relies on no default and leaves it as
  // found.
  const bool kept = model().keepsFraming();
  click(find("keepWithLook"));
  EXPECT_NE(model().keepsFraming(), kept);
  click(find("keepWithLook"));
  EXPECT_EQ(model().keepsFraming(), kept);

  // The flips, the 16:9 aspect and a zoom near 2 are still set, so one click has several fields to
  // undo.
  click(find("resetFraming"));
  EXPECT_TRUE(studio->framing().isIdentity());
  EXPECT_EQ(studio->toast(), std::optional<std::string>("encuadre restablecido"));
}

TEST_F(PanelTest, ChipHeldForHalfASecondResetsTheFraming) {
  QQuickWindow& w = openWithPanel();
  Framing f;
  f.zoom = 2;
  studio->setFraming(f);
  QQuickItem* chip = find("framingChip");
  ASSERT_TRUE(waitUntil([&] { return chip->isVisible() && chip->opacity() == 1; }));

  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, centre(chip));
  // Released 100 ms short of the half second, so nothing may be reset or counted.
  QTest::qWait(400);
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, centre(chip));
  settle(50);
  EXPECT_FALSE(studio->framing().isIdentity());
  EXPECT_EQ(model().chipResets(), 0);

  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, centre(chip));
  // The button is still down during this wait, so the reset must come from the hold itself and not
  // from the release.
  EXPECT_TRUE(waitUntil([&] { return studio->framing().isIdentity(); }, 2000));
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, centre(chip));
  // Read after the release, which must not count as a second reset.
  EXPECT_EQ(model().chipResets(), 1);
  EXPECT_EQ(studio->toast(), std::optional<std::string>("encuadre restablecido"));
  EXPECT_TRUE(waitUntil([&] { return !chip->isVisible(); }));

  // A click opens the framing tab.
  studio->setFraming(f);
  ASSERT_TRUE(waitUntil([&] { return chip->isVisible() && chip->opacity() == 1; }));
  // Leaves the framing tab first, so the check below passes only if the click on the chip opens
  // it.
  openTab("luz");
  click(chip);
  EXPECT_EQ(model().group(), int(ParamGroup::encuadre));
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(310)
