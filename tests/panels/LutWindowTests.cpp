// The LUT tab's own windows driven as a user drives them, with synthetic mouse and key events: a
// user LUT row's menu, the "renombrar lut" and "renombrar look" alerts, the file dialog that
// imports a .cube (and its cancel), and the list opening scrolled to the chosen LUT.
#include <QQuickItem>

#include <cmath>
#include <functional>
#include <string>

#include "tests/panels/support/PanelRig.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

class LutWindowTest : public PanelTest {
 protected:
  // The item of that name that is on screen: both rename alerts hold a field of one name.
  static QQuickItem* shownIn(QQuickItem* root, const QString& name) {
    if (!root || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* c : root->childItems())
      if (QQuickItem* hit = shownIn(c, name)) return hit;
    return nullptr;
  }
  QQuickItem* shown(const char* name) { return shownIn(shell->mainWindow()->contentItem(), QString::fromUtf8(name)); }
  // Waits for the item to show and clicks it.
  void clickShown(const char* name) {
    ASSERT_TRUE(waitUntil([&] { return shown(name) != nullptr; })) << name;
    click(shown(name));
  }
  void rightClick(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item->window(), Qt::RightButton, Qt::NoModifier, centre(item));
    settle(50);
  }
  // Replaces the text of the shown rename field by typing (plain ASCII), as a user would.
  void typeName(const char* text) {
    clickShown("renameField");
    QTest::keyClick(shell->mainWindow(), Qt::Key_A, Qt::ControlModifier);
    for (const char* c = text; *c; ++c) QTest::keyClick(shell->mainWindow(), *c);
    settle(30);
  }
  QString fieldText() { return shown("renameField") ? shown("renameField")->property("text").toString() : "<none>"; }
  QQuickWindow& openOnLUTs() {
    QQuickWindow& w = openWithPanel();
    openTab("lut");
    return w;
  }
};

TEST_F(LutWindowTest, RowMenuRenamesThroughTheAlertCancelsAndDeletes) {
  writeText(home.lutFolder() / "warm-film.cube", kCube);
  QQuickWindow& w = openOnLUTs();
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.warm-film") != nullptr; }));

  // "renombrar" opens the alert with the hyphenated name; "cancelar" changes nothing.
  rightClick(find("lutRow.warm-film"));
  clickShown("lutMenu.renombrar");
  ASSERT_TRUE(waitUntil([&] { return shown("renameField") != nullptr; }));
  EXPECT_EQ(fieldText(), "warm-film");
  typeName("frio");
  clickShown("renameCancel");
  EXPECT_TRUE(waitUntil([&] { return shown("renameField") == nullptr; }));
  EXPECT_EQ(studio->userLUTs(), std::vector<std::string>{"warm-film"});

  // Saved with the button, the row takes the new name.
  rightClick(find("lutRow.warm-film"));
  clickShown("lutMenu.renombrar");
  EXPECT_TRUE(waitUntil([&] { return fieldText() == "warm-film"; }));  // begun anew, not the cancelled text
  typeName("calido");
  shot(w, "lut-rename-alert", QRectF(0, 0, w.width(), w.height()));
  clickShown("renameSave");
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.calido") != nullptr; }));
  EXPECT_EQ(find("lutRow.warm-film"), nullptr);
  EXPECT_EQ(studio->userLUTs(), std::vector<std::string>{"calido"});

  // "borrar" removes it at once.
  rightClick(find("lutRow.calido"));
  shot(w, "lut-row-menu");
  clickShown("lutMenu.borrar");
  EXPECT_TRUE(waitUntil([&] { return find("lutRow.calido") == nullptr; }));
  EXPECT_TRUE(studio->userLUTs().empty());
  EXPECT_FALSE(fs::exists(home.lutFolder() / "calido.cube"));
}

TEST_F(LutWindowTest, LookRenameAlertRenamesTheUserLookOnEnter) {
  openWithPanel();
  click(find("lookAction.duplicate"));
  ASSERT_TRUE(waitUntil([&] { return find("lookAction.rename") != nullptr; }));
  const std::string before = studio->look().name;
  click(find("lookAction.rename"));
  ASSERT_TRUE(waitUntil([&] { return shown("renameField") != nullptr; }));
  EXPECT_EQ(fieldText().toStdString(), before);
  typeName("mi look");
  QTest::keyClick(shell->mainWindow(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return studio->look().name == "mi look"; }));
  EXPECT_TRUE(waitUntil([&] { return shown("renameField") == nullptr; }));
}

TEST_F(LutWindowTest, FileDialogImportsTheChosenCubeAndItsCancelImportsNothing) {
  const fs::path in = home.root / "in";
  writeText(in / "teal-night.cube", kCube);
  writeText(in / "notes.txt", "not a LUT");
  QQuickWindow& w = openOnLUTs();
  QObject* dialog = w.findChild<QObject*>("lutFileDialog");
  if (!dialog) dialog = find("controlsPanel")->findChild<QObject*>("lutFileDialog");
  ASSERT_NE(dialog, nullptr);

  // Cancelled: nothing is imported.
  click(find("lutImport"));
  ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(in.string())));
  auto button = [&](const QString& text) -> QQuickItem* {
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
      if (!item->isVisible()) return nullptr;
      if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) return item;
      for (QQuickItem* c : item->childItems())
        if (QQuickItem* hit = walk(c)) return hit;
      return nullptr;
    };
    return walk(w.contentItem());
  };
  ASSERT_TRUE(waitUntil([&] { return button("Cancel") != nullptr; }));
  click(button("Cancel"));
  EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
  settle(100);
  EXPECT_TRUE(studio->userLUTs().empty());

  // The file picked in the folder, then "Open": imported, listed and announced.
  click(find("lutImport"));
  ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(in.string())));
  auto entry = [&](const QString& file) -> QQuickItem* {
    for (int i = 0; i < 8; ++i) {
      QQuickItem* d = shown(("fileDialogDelegate" + std::to_string(i)).c_str());
      if (d && d->property("fileName").toString() == file) return d;
    }
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return entry("teal-night.cube") != nullptr; }));
  click(entry("teal-night.cube"));
  shot(w, "lut-file-dialog", QRectF(0, 0, w.width(), w.height()));
  ASSERT_TRUE(waitUntil([&] { return button("Open") != nullptr; }));
  click(button("Open"));
  ASSERT_TRUE(waitUntil([&] { return find("lutRow.teal-night") != nullptr; }));
  EXPECT_EQ(studio->userLUTs(), std::vector<std::string>{"teal-night"});
  EXPECT_TRUE(studio->toast().has_value());
  EXPECT_FALSE(dialog->property("visible").toBool());
}

// Opening the tab (or the panel on it) centres the chosen LUT's row; a later choice does not
// scroll.
TEST_F(LutWindowTest, TabOpensWithTheChosenLUTInTheMiddleOfTheList) {
  for (int i = 1; i <= 24; ++i) writeText(home.lutFolder() / ("lut-" + std::to_string(100 + i) + ".cube"), kCube);
  start({"-testSource"});
  studio->chooseLUT(std::string("lut-120"));
  shell->stage()->setPanelOpen(true);
  QQuickWindow& w = openMain();
  ASSERT_TRUE(waitUntil([&] { return find("tab.lut") != nullptr; }));
  settle(400);
  QQuickItem* flick = nullptr;
  auto centredOn = [&](const char* row) {
    flick = find("tabContent");
    QQuickItem* r = find(row);
    if (!flick || !r) return false;
    const double y = r->mapToItem(flick, QPointF(0, r->height() / 2)).y();
    return std::abs(y - flick->height() / 2) < 2;
  };
  openTab("lut");
  EXPECT_TRUE(waitUntil([&] { return centredOn("lutRow.lut-120"); }, 2000));
  EXPECT_GT(flick->property("contentY").toDouble(), 100);
  shot(w, "tab-lut-scrolled-to-chosen");

  const double y = flick->property("contentY").toDouble();
  click(find("lutRow.lut-118"));
  EXPECT_EQ(studio->currentLUT(), std::optional<std::string>("lut-118"));
  settle(200);
  EXPECT_NEAR(flick->property("contentY").toDouble(), y, 1);

  openTab("luz");
  openTab("lut");
  EXPECT_TRUE(waitUntil([&] { return centredOn("lutRow.lut-118"); }, 2000));

  // No LUT in use: the list opens at its top.
  studio->chooseLUT(std::nullopt);
  openTab("luz");
  openTab("lut");
  settle(200);
  EXPECT_EQ(find("tabContent")->property("contentY").toDouble(), 0);
}

}  // namespace
}  // namespace tavelin::testing
