// The layer controls in a small window of their own beside the main window, driven with
// synthetic mouse events: choice chips, toggles and the face-tracking line, sliders (integer ones
// too), colour wells through the colour panel, presets with their kept keys, show and hide
// conditions, the preview aiming at a focus layer, and the banknote presets, swatches, accent
// mode and sliders; each change reaching the look and the live picture. Screenshots of every
// effect kind's controls in build/test-output/panels/ (with "@2x" when run at 200 %).
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "panels/ChipFlow.h"
#include "panels/FxControls.h"
#include "tests/app/support/AppTestMain.h"
#include "tests/panels/support/PanelRig.h"

namespace tavelin::testing {
namespace {

// The side panel's width less its margins, on the panel's dark ground.
constexpr const char* kWindowQml = R"(
import QtQuick
Window {
    id: w
    property string layerId
    property bool banknote
    width: 340
    height: 980
    color: "#1b1b1d"
    Flickable {
        anchors.fill: parent
        contentHeight: holder.height + 24
        Loader {
            id: holder
            objectName: "holder"
            x: 20
            y: 12
            width: 300
            sourceComponent: w.banknote ? bn : fx
        }
    }
    Component { id: fx; FxControls { width: 300; layerId: w.layerId } }
    Component { id: bn; BanknoteControls { width: 300; layerId: w.layerId } }
}
)";

class ControlsTest : public PanelTest {
 protected:
  ~ControlsTest() override { closeControls(); }

  // The studio on the test photo with the main window, one layer of the kind, and the controls
  // of that layer in their window.
  QQuickWindow& openWith(LayerKind kind, std::vector<std::string> arguments = {"-testSource"}) {
    start(std::move(arguments));
    main = &openMain();
    return addAndShow(kind);
  }
  QQuickWindow& addAndShow(LayerKind kind) {
    closeControls();
    if (studio->layer(id)) studio->removeLayer(id);  // one layer at a time keeps the preview light
    studio->addLayer(kind);
    id = studio->look().layers.back().id;
    QQmlComponent component(&shell->engine());
    component.setData(kWindowQml, QUrl(QStringLiteral("qrc:/panels/ControlsTestWindow.qml")));
    QObject* made = component.beginCreate(shell->engine().rootContext());
    EXPECT_NE(made, nullptr) << component.errorString().toStdString();
    made->setProperty("layerId", QString::fromStdString(id.string()));
    made->setProperty("banknote", kind == LayerKind::banknote);
    component.completeCreate();
    window.reset(qobject_cast<QQuickWindow*>(made));
    window->setPosition(main->position() + QPoint(main->width() + 10, 0));
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle(150);
    return *window;
  }
  void closeControls() {
    if (!window) return;
    window->hide();
    window.reset();
    settle(20);
  }

  QQuickItem* item(const std::string& name, QQuickItem* in = nullptr) {
    return findIn(in ? in : window->contentItem(), QString::fromStdString(name));
  }
  bool shown(const std::string& name) {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  QString text(const std::string& row, const char* part = "valueText") {
    return item(part, item(row))->property("text").toString();
  }
  const Layer& layer() { return *studio->layer(id); }
  double value(const std::string& key) { return layer().value(key); }

  // A press at t0 of the row's slider, a move to t1, a release.
  void drag(const std::string& row, double t0, double t1) {
    QQuickItem* slider = item("slider", item(row));
    ASSERT_NE(slider, nullptr) << row;
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, along(slider, t0));
    QTest::mouseMove(window.get(), along(slider, t1));
    settle(20);
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, along(slider, t1));
    settle(30);
  }
  void tap(const std::string& name) {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name;
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre(i));
    settle(50);
  }
  // Opens the colour panel from the well, chooses the colour there and accepts it.
  void pickInPanel(const std::string& well, const QColor& color) {
    tap(well);
    QObject* panel = item(well)->findChild<QObject*>(QStringLiteral("colorPanel"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->property("visible").toBool(); })) << "the colour panel opens";
    panel->setProperty("selectedColor", color);
    QMetaObject::invokeMethod(panel, "accept");
    settle(50);
  }

  // The preview's picture in the main window, and whether it changes from `before`.
  QImage picture() { return PanelTest::picture(*main); }
  bool pictureChangesFrom(const QImage& before) {
    return waitUntil([&] { return picture() != before; }, 8000);
  }
  QImage settledPicture() {
    settle(400);
    return picture();
  }

  void shot(const std::string& name) {
    QQuickItem* holder = item("holder");
    settle(60);
    QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const double dpr = image.devicePixelRatio();
    const double h = std::min<double>(window->height(), holder->height() + 24);
    image = image.copy(QRectF(0, 0, window->width() * dpr, h * dpr).toRect());
    EXPECT_TRUE(image.save(QString::fromStdString((output() / ("controls-" + name + suffix() + ".png")).string())));
  }

  QQuickWindow* main = nullptr;
  std::unique_ptr<QQuickWindow> window;
  Uuid id;
};

TEST_F(ControlsTest, ShotsOfEveryEffectKindsControls) {
  openWith(LayerKind::banknote);
  shot("banknote");
  for (const auto& [kind, spec] : fxCatalogue()) {
    addAndShow(kind);
    ASSERT_TRUE(item("fxControls")) << rawValue(kind);
    EXPECT_EQ(item("presets")->childItems().size() - 1, spec.presets.size()) << rawValue(kind);  // and the repeater
    shot(std::string(rawValue(kind)));
  }
  // A focus layer following faces with its status line, and one with the tracking off.
  addAndShow(LayerKind::desenfoque);
  studio->facesChanged(3);
  settle(300);
  shot("desenfoque-3-caras");
}

TEST_F(ControlsTest, ChoicesTogglesAndSlidersOfAFocusLayerReachTheLookAndThePicture) {
  QQuickWindow& w = openWith(LayerKind::desenfoque);
  (void)w;
  QImage before = settledPicture();

  // A choice chip: the shape becomes radial; the chip lights and the other goes dark.
  EXPECT_EQ(value("shape"), 0);
  tap("option.radial");
  EXPECT_EQ(value("shape"), 1);
  EXPECT_TRUE(item("option.radial")->property("chosen").toBool());
  EXPECT_FALSE(item("option.lineal")->property("chosen").toBool());
  EXPECT_TRUE(pictureChangesFrom(before));

  // With the shape radial and tracking on, "zona nítida" hides (both of its hide conditions
  // hold) and "margen" shows (both of its show conditions hold).
  EXPECT_FALSE(shown("slider.size"));
  EXPECT_TRUE(shown("slider.margin"));
  EXPECT_TRUE(shown("slider.aspect"));
  EXPECT_FALSE(shown("slider.x"));

  // A toggle: tracking off. One hide condition unmet shows "zona nítida"; the face line goes.
  studio->facesChanged(0);
  settle(50);
  EXPECT_TRUE(shown("faceStatus"));
  EXPECT_EQ(item("faceStatus")->property("text").toString(), "buscando una cara \u00B7 foco a mano mientras tanto");
  tap("toggle.track");
  EXPECT_EQ(value("track"), 0);
  EXPECT_FALSE(item("toggle.track")->property("chosen").toBool());
  EXPECT_FALSE(shown("faceStatus"));
  EXPECT_TRUE(shown("slider.size"));
  EXPECT_FALSE(shown("slider.margin"));
  EXPECT_TRUE(shown("slider.x") && shown("slider.y"));
  EXPECT_FALSE(shown("choice.faces"));
  tap("toggle.track");
  EXPECT_EQ(value("track"), 1);
  EXPECT_TRUE(shown("choice.faces"));
  studio->facesChanged(1);
  EXPECT_TRUE(waitUntil([&] { return item("faceStatus")->property("text").toString() == "siguiendo la cara"; }));

  // A slider: the blur follows the pointer, its text gives way to the label while dragged.
  before = settledPicture();
  QQuickItem* slider = item("slider", item("slider.blur"));
  QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, along(slider, 0.2));
  QTest::mouseMove(window.get(), along(slider, 0.9));
  settle(30);
  EXPECT_NEAR(value("blur"), 0.9, 0.02);
  EXPECT_EQ(item("valueText", item("slider.blur"))->opacity(), 0);
  EXPECT_EQ(item("nameText", item("slider.blur"))->opacity(), 1);
  QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, along(slider, 0.9));
  settle(30);
  EXPECT_EQ(item("valueText", item("slider.blur"))->opacity(), 1);
  EXPECT_EQ(text("slider.blur"), QString::fromStdString(panels::fixedValueText(value("blur") * 100, 0)));
  EXPECT_TRUE(pictureChangesFrom(before));

  // A bipolar slider (range -1…1) is drawn from the centre and snaps there.
  drag("slider.warmth", 0.3, 0.505);
  EXPECT_EQ(value("warmth"), 0);
  EXPECT_EQ(text("slider.warmth"), "0");
}

TEST_F(ControlsTest, PresetsKeepTheKeptKeysAndGoDarkAfterAnEdit) {
  openWith(LayerKind::desenfoque);
  tap("toggle.track");  // tracking off shows the hand-set focus point
  drag("slider.x", 0.5, 0.2);
  const double x = value("x");
  EXPECT_NEAR(x, 0.2, 0.02);
  EXPECT_EQ(value("track"), 0);

  const QImage before = settledPicture();
  tap("preset.retrato");
  const FXSpec& spec = *fxSpec(LayerKind::desenfoque);
  EXPECT_EQ(value("x"), x);
  EXPECT_EQ(value("track"), 0);
  EXPECT_EQ(value("size"), spec.presetValues("retrato").at("size"));
  EXPECT_EQ(layer().params.size(), spec.defaults.size());  // every default key is written
  EXPECT_TRUE(item("preset.retrato")->property("chosen").toBool());
  EXPECT_FALSE(item("preset.sueño")->property("chosen").toBool());
  EXPECT_TRUE(pictureChangesFrom(before));

  // Any slider edit darkens the chip; the kept keys may move without darkening it.
  drag("slider.x", 0.5, 0.7);
  EXPECT_TRUE(item("preset.retrato")->property("chosen").toBool());
  drag("slider.blur", 0.5, 0.8);
  for (const FXPreset& p : spec.presets) EXPECT_FALSE(item("preset." + p.name)->property("chosen").toBool()) << p.name;
  tap("preset.retrato");
  EXPECT_TRUE(item("preset.retrato")->property("chosen").toBool());
}

TEST_F(ControlsTest, ColourWellsAndIntegerSlidersOfAPaperLayer) {
  openWith(LayerKind::papel);
  const QImage before = settledPicture();
  ASSERT_TRUE(shown("color.colorBack"));
  pickInPanel("color.colorBack", QColor::fromRgbF(0.9f, 0.1f, 0.2f));
  EXPECT_NEAR(value("colorBack.r"), 0.9, 1e-3);
  EXPECT_NEAR(value("colorBack.g"), 0.1, 1e-3);
  EXPECT_NEAR(value("colorBack.b"), 0.2, 1e-3);
  EXPECT_EQ(value("colorBack.a"), 1);
  const QColor shownColour = item("swatch", item("color.colorBack"))->property("color").value<QColor>();
  EXPECT_NEAR(shownColour.redF(), 0.9, 0.01);
  EXPECT_TRUE(pictureChangesFrom(before));

  // A transparent colour the layer holds becomes opaque when a colour is picked.
  tap("preset.extendido");
  EXPECT_EQ(value("colorBack.a"), 0);
  pickInPanel("color.colorBack", Qt::white);
  EXPECT_EQ(value("colorBack.a"), 1);

  // "facetas" is a whole number from 2 to 15: a drag stores the nearest one, shown as "%.0f".
  drag("slider.crumpleCount", 0.5, 0.5);
  const double stored = value("crumpleCount");
  EXPECT_EQ(stored, std::round(stored));
  EXPECT_NEAR(stored, 8.5, 0.6);
  EXPECT_EQ(text("slider.crumpleCount"), QString::number(int(stored)));
}

TEST_F(ControlsTest, FocusAndRelightingControlsAimThePreviewWhileShown) {
  openWith(LayerKind::luz);
  EXPECT_EQ(studio->focusLayer(), OptionalID(id));
  const Uuid light = id;
  // Another effect's controls neither claim nor release it.
  addAndShow(LayerKind::papel);
  EXPECT_EQ(studio->focusLayer(), std::nullopt);  // the light's controls went
  addAndShow(LayerKind::desenfoque);
  EXPECT_EQ(studio->focusLayer(), OptionalID(id));
  // Released only while it still names this layer.
  studio->setFocusLayer(light);
  closeControls();
  EXPECT_EQ(studio->focusLayer(), OptionalID(light));
}

TEST_F(ControlsTest, BanknotePresetsSwatchesAccentModeAndSliders) {
  openWith(LayerKind::banknote);
  const auto& presets = banknotePresets();
  EXPECT_TRUE(item("preset." + presets.front().name)->property("chosen").toBool());  // a new layer's seed

  QImage before = settledPicture();
  const FXPreset& green = presets[1];
  tap("preset." + green.name);
  EXPECT_EQ(layer().params, green.params);
  EXPECT_TRUE(item("preset." + green.name)->property("chosen").toBool());
  EXPECT_FALSE(item("preset." + presets.front().name)->property("chosen").toBool());
  EXPECT_TRUE(pictureChangesFrom(before));

  // A slider edit darkens every chip; the same preset again lights its chip.
  before = settledPicture();
  drag("slider.spacing", 0.3, 0.6);
  EXPECT_NEAR(layer().banknoteValue("spacing"), 0.8 + 11.2 * 0.6, 0.1);
  EXPECT_EQ(text("slider.spacing"), QString::fromStdString(panels::generalValueText(layer().banknoteValue("spacing"), 2)));
  for (const FXPreset& p : presets) EXPECT_FALSE(item("preset." + p.name)->property("chosen").toBool()) << p.name;
  EXPECT_TRUE(pictureChangesFrom(before));
  tap("preset." + green.name);
  EXPECT_TRUE(item("preset." + green.name)->property("chosen").toBool());

  // "ángulo" and "exposición" fill from the centre and snap to 0 there.
  drag("slider.angle", 0.2, 0.5);
  EXPECT_EQ(layer().banknoteValue("angle"), 0);
  EXPECT_EQ(text("slider.angle"), "0");
  drag("slider.exposure", 0.2, 0.25);
  EXPECT_NEAR(layer().banknoteValue("exposure"), -1, 0.05);

  // Picking the paper colour writes its three components only.
  tap("preset." + green.name);
  const FXValues was = layer().params;
  before = settledPicture();
  pickInPanel("well", QColor::fromRgbF(0.2f, 0.3f, 0.9f));  // the first well is the ink's
  FXValues expected = was;
  expected["ink.r"] = layer().params.at("ink.r");
  expected["ink.g"] = layer().params.at("ink.g");
  expected["ink.b"] = layer().params.at("ink.b");
  EXPECT_EQ(layer().params, expected);
  EXPECT_NEAR(layer().banknoteValue("ink.b"), 0.9, 1e-3);
  EXPECT_FALSE(item("preset." + green.name)->property("chosen").toBool());
  EXPECT_TRUE(pictureChangesFrom(before));
  QQuickItem* paper = item("well", item("swatch.paper"));
  ASSERT_NE(paper, nullptr);
  QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre(paper));
  settle(50);
  QObject* panel = paper->findChild<QObject*>(QStringLiteral("colorPanel"));
  ASSERT_TRUE(waitUntil([&] { return panel->property("visible").toBool(); }));
  panel->setProperty("selectedColor", QColor::fromRgbF(1, 0.5f, 0));
  QMetaObject::invokeMethod(panel, "accept");
  settle(50);
  EXPECT_NEAR(layer().banknoteValue("paper.g"), 0.5, 1e-3);
  EXPECT_NEAR(layer().banknoteValue("ink.b"), 0.9, 1e-3);

  // The accent mode: its label and the stored value.
  EXPECT_EQ(text("accentMode", "accentModeText"), "acento: su tono");
  tap("accentMode");
  EXPECT_EQ(layer().banknoteValue("accentMode"), 1);
  EXPECT_EQ(text("accentMode", "accentModeText"), "acento propio");
  tap("accentMode");
  EXPECT_EQ(layer().banknoteValue("accentMode"), 0);
  shot("banknote-edited");
}

TEST_F(ControlsTest, ASnapshotRunShowsSwatchesWithoutAPicker) {
  openWith(LayerKind::banknote, {"-testSource", "-snapshot", (home.root / "snaps").string()});
  QQuickItem* well = item("well", item("swatch.ink"));
  ASSERT_NE(well, nullptr);
  EXPECT_FALSE(item("picker", well)->property("enabled").toBool());
  const FXValues was = layer().params;
  tap("swatch.ink");
  settle(200);
  EXPECT_FALSE(well->findChild<QObject*>(QStringLiteral("colorPanel"))->property("visible").toBool());
  EXPECT_EQ(layer().params, was);
}

TEST(ChipFlowItem, PlacesItsChildrenAndTakesTheirMeasure) {
  panels::ChipFlow flow;
  flow.setSpacing(6);
  std::vector<std::unique_ptr<QQuickItem>> chips;
  for (int i = 0; i < 3; ++i) {
    chips.push_back(std::make_unique<QQuickItem>());
    chips.back()->setImplicitWidth(100);
    chips.back()->setImplicitHeight(24);
    chips.back()->setParentItem(&flow);
  }
  flow.relayout();  // no width given: wraps at 320
  EXPECT_EQ(flow.width(), 312);
  EXPECT_EQ(flow.height(), 24);
  flow.setWidth(310);
  flow.relayout();
  EXPECT_EQ(flow.implicitHeight(), 54);
  EXPECT_EQ(chips[2]->position(), QPointF(0, 30));
  EXPECT_EQ(chips[1]->position(), QPointF(106, 0));
  EXPECT_EQ(chips[2]->size(), QSizeF(100, 24));
  chips[1]->setVisible(false);  // takes no place
  flow.relayout();
  EXPECT_EQ(chips[2]->position(), QPointF(106, 0));
  for (auto& c : chips) c->setParentItem(nullptr);
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(340)
