// The control panel in the real main window for the panels' window tests: the shell opened with
// the side panel out, items found through the visual tree (loaded and popup items too), a tab
// opened by a click, points along an item, and shots of the panel in build/test-output/panels/
// (with "@2x" when run at 200 %).
#pragma once

#include <QQmlContext>

#include <filesystem>
#include <string>
#include <vector>

#include "panels/PanelsModel.h"
#include "tests/app/support/ShellRig.h"

namespace tavelin::testing {

class PanelTest : public ShellTest {
 protected:
  QQuickWindow& openWithPanel(std::vector<std::string> arguments = {"-testSource"}) {
    start(std::move(arguments));
    shell->stage()->setPanelOpen(true);
    QQuickWindow& w = openMain();
    EXPECT_TRUE(waitUntil([&] { return find("controlsPanel") && find("tab.luz"); }));
    settle(400);  // the panel's slide
    return w;
  }
  QQuickItem* find(const char* name) {
    QQuickWindow* w = shell->mainWindow();
    return w ? findIn(w->contentItem(), QString::fromUtf8(name)) : nullptr;
  }
  panels::PanelsModel& model() {
    return *shell->engine().rootContext()->contextProperty("panels").value<panels::PanelsModel*>();
  }
  QQuickItem* child(QQuickItem* in, const char* name) {
    return findIn(in, QString::fromUtf8(name));
  }
  void openTab(const char* name) {
    click(find((std::string("tab.") + name).c_str()));
    settle(250);
  }
  // Where a fraction t of an item's width lies, at its vertical centre, in window coordinates.
  static QPoint along(QQuickItem* item, double t) {
    return item->mapToScene(QPointF(item->width() * t, item->height() / 2)).toPoint();
  }
  static std::string suffix() { return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "@2x" : ""; }
  static std::filesystem::path output() {
    const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "panels";
    std::filesystem::create_directories(dir);
    return dir;
  }
  // The side panel (or the given window rectangle) written as <name>.png.
  QImage shot(QQuickWindow& w, const std::string& name, QRectF part = {}) {
    QTest::mouseMove(&w, QPoint(w.width() / 3, w.height() / 2));  // no help text over the shot
    settle(80);
    QImage image = w.grabWindow().convertToFormat(QImage::Format_RGB32);
    const double dpr = image.devicePixelRatio();
    if (part.isNull()) part = QRectF(w.width() - 340, 0, 340, w.height());
    image = image.copy(QRectF(part.x() * dpr, part.y() * dpr, part.width() * dpr, part.height() * dpr).toRect());
    EXPECT_TRUE(image.save(QString::fromStdString((output() / (name + suffix() + ".png")).string())));
    return image;
  }
  // The preview's picture left of the panel.
  QImage picture(QQuickWindow& w) {
    return w.grabWindow().convertToFormat(QImage::Format_RGB32).copy(100, 100, 400, 300);
  }
};

}  // namespace tavelin::testing
