// The layers panel in the real main window, driven with synthetic mouse events: every kind added
// from the menu "añadir capa" (LUT layers of user and built-in LUTs too), rows unfolded one at a
// time, hidden and shown, their intensity dragged, reordered with the arrows and by dragging a
// row onto another, removed; each change reaching the look, looks.json once saved, and the live
// picture; and screenshots in build/test-output/panels/ (with "@2x" when run at 200 %).
#include <QQmlContext>

#include <functional>
#include <string>

#include "app/PreviewItem.h"
#include "model/FXCatalogue.h"
#include "model/LUTLibrary.h"
#include "panels/LayersModel.h"
#include "tests/app/support/AppTestMain.h"
#include "tests/app/support/PreviewMeasure.h"
#include "tests/app/support/ShellRig.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

class LayersPanelTest : public ShellTest {
 protected:
  // The main window with the side panel on the "capas" tab; the look holds the given kinds.
  QQuickWindow& openOnLayers(const std::vector<LayerKind>& kinds = {}) {
    start({"-testSource"});
    Look look = studio->look();
    look.layers.clear();
    for (LayerKind k : kinds) look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1.0));
    studio->setLook(look);
    shell->stage()->setPanelOpen(true);
    QQuickWindow& w = openMain();
    EXPECT_TRUE(waitUntil([&] { return find("tab.capas") != nullptr; }));
    settle(400);  // the panel's slide
    click(find("tab.capas"));
    EXPECT_TRUE(waitUntil([&] { return find("layersPanel") != nullptr; }));
    settle(300);
    return w;
  }
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem* c : root->childItems())
      if (QQuickItem* hit = findIn(c, name)) return hit;
    return nullptr;
  }
  // A visible item by objectName through the visual tree (popups and loaded items included).
  QQuickItem* find(const std::string& name) {
    QQuickWindow* w = shell->mainWindow();
    return w ? findIn(w->contentItem(), QString::fromStdString(name)) : nullptr;
  }
  QQuickItem* child(QQuickItem* in, const char* name) { return findIn(in, QString::fromUtf8(name)); }
  // The row of the layer at `index` of the look.
  QQuickItem* row(size_t index) {
    const std::string id = studio->look().layers.at(index).id.string();
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
      if (item->objectName().startsWith("layerRow.") && item->property("layerId").toString().toStdString() == id)
        return item;
      for (QQuickItem* c : item->childItems())
        if (QQuickItem* hit = walk(c)) return hit;
      return nullptr;
    };
    return walk(find("layerList"));
  }
  panels::LayersModel& model() {
    return *shell->engine().rootContext()->contextProperty("layers").value<panels::LayersModel*>();
  }
  static QPoint along(QQuickItem* item, double t) {
    return item->mapToScene(QPointF(item->width() * t, item->height() / 2)).toPoint();
  }
  // Opens "añadir capa" and clicks the entry (in the submenu "lut" when `lut`).
  void addFromMenu(const std::string& entry, bool lut = false) {
    click(find("addLayer"));
    ASSERT_TRUE(waitUntil([&] { return find(lut ? "addKind.grano" : entry) != nullptr; }, 3000)) << entry;
    if (lut) {
      // The submenu opens on its entry.
      QQuickItem* sub = nullptr;
      std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
        if (item->isVisible() && item->property("text").toString() == "lut" && item->property("subMenu").isValid() &&
            !item->property("subMenu").isNull())
          return item;
        for (QQuickItem* c : item->childItems())
          if (QQuickItem* hit = walk(c)) return hit;
        return nullptr;
      };
      sub = walk(shell->mainWindow()->contentItem());
      ASSERT_NE(sub, nullptr);
      click(sub);
      ASSERT_TRUE(waitUntil([&] { return find(entry) != nullptr; }, 3000)) << entry;
    }
    click(find(entry));
    settle(350);
  }
  static std::string suffix() { return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "@2x" : ""; }
  static fs::path output() {
    const auto dir = fs::path(TAVELIN_TEST_OUTPUT) / "panels";
    fs::create_directories(dir);
    return dir;
  }
  QImage shot(QQuickWindow& w, const std::string& name, bool movePointer = true) {
    if (movePointer) QTest::mouseMove(&w, QPoint(w.width() / 3, w.height() / 2));
    settle(120);
    QImage image = w.grabWindow().convertToFormat(QImage::Format_RGB32);
    const double dpr = image.devicePixelRatio();
    image = image.copy(QRectF((w.width() - 340) * dpr, 0, 340 * dpr, w.height() * dpr).toRect());
    EXPECT_TRUE(image.save(QString::fromStdString((output() / (name + suffix() + ".png")).string())));
    return image;
  }
  QImage picture(QQuickWindow& w) { return w.grabWindow().convertToFormat(QImage::Format_RGB32).copy(100, 100, 400, 300); }
  std::vector<LayerKind> kinds() const {
    std::vector<LayerKind> k;
    for (const Layer& l : studio->look().layers) k.push_back(l.kind);
    return k;
  }
};

TEST_F(LayersPanelTest, AddsEveryKindFromTheMenuAndRemovesIt) {
  QQuickWindow& w = openOnLayers();
  EXPECT_EQ(find("layerRow.grano"), nullptr);  // no layers: only the menu
  ASSERT_NE(find("addLayer"), nullptr);
  for (const auto& section : panels::addMenuSections()) {
    for (LayerKind k : section.kinds) {
      const std::string raw(rawValue(k));
      addFromMenu("addKind." + raw);
      ASSERT_EQ(studio->look().layers.size(), 1u) << raw;
      EXPECT_EQ(studio->look().layers[0].kind, k);
      EXPECT_EQ(studio->openLayer(), studio->look().layers[0].id) << raw;  // unfolded
      QQuickItem* r = row(0);
      ASSERT_NE(r, nullptr) << raw;
      EXPECT_NE(child(r, "details"), nullptr) << raw;
      EXPECT_NE(child(r, "intensity"), nullptr) << raw;
      // The kind's own controls under the intensity.
      const char* controls = k == LayerKind::banknote ? "banknoteControls" : fxSpec(k) ? "fxControls" : nullptr;
      if (controls) {
        EXPECT_NE(child(r, controls), nullptr) << raw;
      } else {
        EXPECT_NE(child(r, ("param." + std::string(label(legacyParams(k).front().param))).c_str()), nullptr) << raw;
      }
      if (k == LayerKind::desenfoque || k == LayerKind::luz) {
        EXPECT_EQ(studio->focusLayer(), studio->look().layers[0].id);
      }
      // Alone in the look: no arrows, only the bin.
      EXPECT_EQ(child(r, "moveUp"), nullptr);
      EXPECT_EQ(child(r, "moveDown"), nullptr);
      click(child(r, "remove"));
      EXPECT_TRUE(studio->look().layers.empty()) << raw;
      EXPECT_EQ(studio->openLayer(), std::nullopt);
      EXPECT_TRUE(waitUntil([&] { return !studio->focusLayer(); })) << raw;  // the controls went with their row
      settle(300);
    }
  }
  // The "tus luts" section shows only once there is a user LUT.
  click(find("addLayer"));
  ASSERT_TRUE(waitUntil([&] { return find("addKind.grano") != nullptr; }));
  EXPECT_EQ(find("addLUT.warm-film"), nullptr);
  key(Qt::Key_Escape);
  const fs::path cube = home.root / "in" / "warm-film.cube";
  writeText(cube, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  studio->importLUTs({cube});
  ASSERT_EQ(studio->userLUTs(), std::vector<std::string>{"warm-film"});
  addFromMenu("addLUT.warm-film", true);
  const std::string builtIn = LUTLibrary::builtInNames().front();
  addFromMenu("addLUT." + builtIn, true);
  ASSERT_EQ(studio->look().layers.size(), 2u);
  EXPECT_EQ(studio->look().layers[0].lut, std::optional<std::string>("warm-film"));
  EXPECT_EQ(studio->look().layers[1].lut, std::optional<std::string>(builtIn));
  EXPECT_EQ(studio->openLayer(), std::nullopt);  // a LUT layer leaves every row folded
  EXPECT_EQ(child(row(0), "name")->property("text").toString(), "warm film");
  shot(w, "layers-lut-layers");
}

TEST_F(LayersPanelTest, RowsUnfoldOneAtATimeAndShowTheirArrows) {
  openOnLayers({LayerKind::grano, LayerKind::bn, LayerKind::sepia});
  EXPECT_EQ(studio->openLayer(), std::nullopt);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(child(row(i), "details"), nullptr);
  EXPECT_EQ(child(row(0), "remove"), nullptr);  // folded: only the eye
  EXPECT_NE(child(row(0), "visibility"), nullptr);

  struct Case {
    size_t index;
    bool up, down;
  };
  for (const Case& c : {Case{0, false, true}, Case{1, true, true}, Case{2, true, false}}) {
    click(child(row(c.index), "titleBlock"));
    settle(350);
    EXPECT_EQ(studio->openLayer(), studio->look().layers[c.index].id);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(child(row(i), "details") != nullptr, i == c.index) << c.index;
    EXPECT_EQ(child(row(c.index), "moveUp") != nullptr, c.up) << c.index;
    EXPECT_EQ(child(row(c.index), "moveDown") != nullptr, c.down) << c.index;
    EXPECT_EQ(child(row(c.index), "name")->property("font").value<QFont>().weight(), QFont::Medium);
  }
  click(child(row(2), "titleBlock"));  // the open row folds
  EXPECT_EQ(studio->openLayer(), std::nullopt);
}

TEST_F(LayersPanelTest, HidingIntensityArrowsAndRemovalReachTheLookAndThePicture) {
  QQuickWindow& w = openOnLayers({LayerKind::bn, LayerKind::vineta});
  settle(1500);  // the preview's fade-in
  const QImage withBoth = picture(w);
  const Uuid bn = studio->look().layers[0].id;

  // Hide: the row stays, dims, and the picture loses its black and white.
  QQuickItem* eye = child(row(0), "visibility");
  EXPECT_EQ(eye->property("help").toString(), "ocultar capa");
  click(eye);
  EXPECT_FALSE(studio->look().layers[0].enabled);
  EXPECT_EQ(studio->look().layers.size(), 2u);
  EXPECT_DOUBLE_EQ(child(row(0), "header")->opacity(), 0.55);
  EXPECT_EQ(child(row(0), "visibility")->property("help").toString(), "mostrar capa");
  EXPECT_NE(child(row(0), "eye.slash"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return picture(w) != withBoth; }));
  const QImage hidden = picture(w);
  click(child(row(0), "titleBlock"));
  settle(350);
  EXPECT_DOUBLE_EQ(child(row(0), "intensity")->opacity(), 0.45);
  shot(w, "layers-hidden-unfolded");
  click(child(row(0), "visibility"));
  EXPECT_TRUE(studio->look().layers[0].enabled);
  EXPECT_DOUBLE_EQ(child(row(0), "header")->opacity(), 1);

  // Intensity: a drag to a third sets the opacity, reads "33", and the picture follows.
  QQuickItem* slider = child(child(row(0), "intensity"), "slider");
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 0.9));
  QTest::mouseMove(&w, along(slider, 0.6));
  QTest::mouseMove(&w, along(slider, 1.0 / 3));
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 1.0 / 3));
  settle(50);
  EXPECT_NEAR(studio->look().layers[0].opacity, 1.0 / 3, 0.02);
  EXPECT_EQ(child(child(row(0), "intensity"), "valueText")->property("text").toString(),
            QString::fromStdString(panels::opacityText(studio->look().layers[0].opacity)));
  ASSERT_TRUE(waitUntil([&] { return picture(w) != hidden && picture(w) != withBoth; }));

  // A graded kind's own slider: the black and white's contrast, drawn from the centre.
  QQuickItem* contrast = child(child(row(0), "param.contraste"), "slider");
  ASSERT_NE(contrast, nullptr);
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, along(contrast, 0.25));
  settle(50);
  EXPECT_NEAR(studio->look().layers[0].paramValue(Param::contrast), -0.5, 0.03);
  EXPECT_EQ(child(child(row(0), "param.contraste"), "valueText")->property("text").toString().left(1), "-");

  // Down with the arrow, then saved: looks.json holds the order and the edits.
  click(child(row(0), "moveDown"));
  settle(400);  // the rows' move
  EXPECT_EQ(studio->look().layers[1].id, bn);
  EXPECT_EQ(studio->openLayer(), bn);
  studio->saveLook();
  std::error_code ec;
  const std::string json = base::readFile(home.looksJSON(), ec).value_or("");
  ASSERT_NE(json.find(bn.string()), std::string::npos);
  EXPECT_LT(json.find("\"vineta\""), json.find("\"bn\""));
  EXPECT_NE(json.find("\"contrast\""), std::string::npos);

  // Removal through the bin of the unfolded row.
  click(child(row(1), "moveUp"));
  settle(400);
  EXPECT_EQ(studio->look().layers[0].id, bn);
  click(child(row(0), "remove"));
  ASSERT_EQ(studio->look().layers.size(), 1u);
  EXPECT_EQ(studio->look().layers[0].kind, LayerKind::vineta);
  EXPECT_EQ(studio->openLayer(), std::nullopt);
}

TEST_F(LayersPanelTest, DraggingARowOntoAnotherMovesItThere) {
  QQuickWindow& w = openOnLayers({LayerKind::grano, LayerKind::bn, LayerKind::sepia, LayerKind::vineta});
  const std::vector<Uuid> before = [&] {
    std::vector<Uuid> ids;
    for (const Layer& l : studio->look().layers) ids.push_back(l.id);
    return ids;
  }();
  // Grain, the first, dragged by its title over the third row and dropped there.
  const QPoint from = centre(child(row(0), "titleBlock"));
  const QPoint over = centre(row(2));
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 12; ++i) {
    QTest::mouseMove(&w, from + (over - from) * i / 12);
    settle(16);
  }
  EXPECT_TRUE(find("dragPicture") != nullptr);
  EXPECT_EQ(model().dropTarget().toStdString(), before[2].string());
  EXPECT_DOUBLE_EQ(child(row(2), "dropMarker")->opacity(), 0.9);
  EXPECT_DOUBLE_EQ(child(row(1), "dropMarker")->opacity(), 0);
  shot(w, "layers-dragging", false);
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, over);
  settle(400);
  ASSERT_EQ(studio->look().layers.size(), 4u);
  EXPECT_EQ(studio->look().layers[0].id, before[1]);
  EXPECT_EQ(studio->look().layers[1].id, before[2]);
  EXPECT_EQ(studio->look().layers[2].id, before[0]);
  EXPECT_EQ(studio->look().layers[3].id, before[3]);
  EXPECT_EQ(model().dropTarget(), "");
  EXPECT_EQ(studio->openLayer(), std::nullopt);  // a drag is no click
  // Saved, looks.json holds the new order.
  studio->saveLook();
  std::error_code ec;
  const std::string json = base::readFile(home.looksJSON(), ec).value_or("");
  ASSERT_NE(json.find(before[0].string()), std::string::npos);
  EXPECT_LT(json.find(before[2].string()), json.find(before[0].string()));
  EXPECT_LT(json.find(before[0].string()), json.find(before[3].string()));

  // Plain text dropped on a row from outside: an identifier moves its layer, other text is refused.
  auto dropText = [&](const QString& text, QQuickItem* on) {
    QMimeData mime;
    mime.setText(text);
    const QPoint at = centre(on);
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
    QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    settle(300);
    return drop.isAccepted();
  };
  EXPECT_FALSE(dropText("grano", row(0)));
  EXPECT_EQ(studio->look().layers[0].id, before[1]);
  EXPECT_TRUE(dropText(QString::fromStdString(before[3].string()), row(0)));
  EXPECT_EQ(studio->look().layers[0].id, before[3]);
  EXPECT_EQ(model().dropTarget(), "");
}

TEST_F(LayersPanelTest, ALUTLayerChangesItsLUTAndTellsWhenItIsGone) {
  QQuickWindow& w = openOnLayers();
  const std::string name = "cool-blue-night-for-the-longest-winter-evenings";
  const fs::path cube = home.root / "in" / (name + ".cube");
  writeText(cube, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  studio->importLUTs({cube});
  studio->addLayer(LayerKind::lut, name);
  studio->setOpenLayer(studio->look().layers[0].id);
  settle(400);
  EXPECT_EQ(child(row(0), "lutGone"), nullptr);
  // Too long for its row: blanks for dashes, cut short at the end.
  EXPECT_TRUE(child(row(0), "name")->property("truncated").toBool());
  EXPECT_TRUE(child(row(0), "name")->property("text").toString().startsWith("cool blue night"));
  studio->deleteLUT(name);
  ASSERT_TRUE(waitUntil([&] { return child(row(0), "lutGone") != nullptr; }));
  settle(500);  // the row's growth
  shot(w, "layers-lut-gone");
  click(child(row(0), "changeLUT"));
  const std::string builtIn = LUTLibrary::builtInNames().front();
  ASSERT_TRUE(waitUntil([&] { return find("chooseLUT." + builtIn) != nullptr; }));
  click(find("chooseLUT." + builtIn));
  EXPECT_EQ(studio->look().layers[0].lut, std::optional<std::string>(builtIn));
  EXPECT_TRUE(waitUntil([&] { return child(row(0), "lutGone") == nullptr; }));
}

TEST_F(LayersPanelTest, ShotsOfSeveralLayersFoldedAndUnfolded) {
  QQuickWindow& w = openOnLayers({LayerKind::grano, LayerKind::halacion, LayerKind::bn, LayerKind::papel,
                                  LayerKind::desenfoque, LayerKind::banknote});
  studio->addLayer(LayerKind::lut, LUTLibrary::builtInNames().front());
  studio->toggleLayer(studio->look().layers[2].id);
  settle(500);
  shot(w, "layers-folded");
  // Unfolded rows as the studio names them: a long row pushes the others out of view.
  const std::pair<size_t, const char*> unfolded[] = {
      {0, "layers-unfolded-grain"}, {3, "layers-unfolded-papel"}, {5, "layers-unfolded-banknote"}, {6, "layers-unfolded-lut"}};
  for (const auto& [index, name] : unfolded) {
    studio->setOpenLayer(studio->look().layers[index].id);
    settle(500);
    shot(w, name);
  }
  studio->setOpenLayer(std::nullopt);
  settle(500);
  click(find("addLayer"));
  ASSERT_TRUE(waitUntil([&] { return find("addKind.grano") != nullptr; }));
  settle(300);
  shot(w, "layers-add-menu", false);
  key(Qt::Key_Escape);
}

// The preview's rate with eight layers in the look while an intensity slider is dragged, beside
// the same window without layers; with the process's CPU time a frame and how much of the
// machine was free.
TEST_F(LayersPanelTest, PreviewRateWithEightLayersAndADraggedSlider) {
  QQuickWindow& w = openOnLayers();
  auto* preview = qobject_cast<app::PreviewItem*>(find("preview"));
  ASSERT_NE(preview, nullptr);
  // Runs `step` every 33 ms for `seconds`; prints the rate and returns the CPU time a frame.
  auto measure = [&](const char* what, double seconds, const std::function<void(int)>& step) {
    const PreviewFigures f = measurePreview(*preview, int(seconds * 1000), step);
    printPreviewFigures(std::string("preview, ") + what, f);
    return f.cpuMsPerFrame;
  };
  settle(1500);
  const double bare = measure("no layers, idle", 3, [](int) {});

  Look look = studio->look();
  for (LayerKind k : {LayerKind::grano, LayerKind::holo, LayerKind::vhs, LayerKind::halacion, LayerKind::aberracion,
                      LayerKind::bn, LayerKind::sepia, LayerKind::vineta})
    look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1.0));
  studio->setLook(look);
  settle(300);
  click(child(row(3), "titleBlock"));
  settle(1000);
  const double idle = measure("eight layers, idle", 3, [](int) {});
  QQuickItem* slider = child(child(row(3), "intensity"), "slider");
  ASSERT_NE(slider, nullptr);
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 0.5));
  const int64_t before = preview->presentedFrames();
  const double dragged = measure("eight layers, intensity dragged", 3, [&](int i) {
    QTest::mouseMove(&w, along(slider, 0.3 + 0.6 * ((i % 30) / 30.0)));
  });
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, along(slider, 0.5));
  if (bare > 0) std::printf("preview CPU a frame, eight layers / none: idle %.2f, dragged %.2f\n", idle / bare, dragged / bare);
  EXPECT_GT(preview->presentedFrames(), before);
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(330)
