// The layers panel's logic without a window: the drop of a dragged row and the hover mark, the
// add menu's sections, the row value texts, and rows that keep their identity across edits.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/FXCatalogue.h"
#include "model/LUTLibrary.h"
#include "panels/LayerDrag.h"
#include "panels/LayersModel.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

class LayersTest : public StudioTest {
 protected:
  // A look of four layers, A to D, as the current look.
  void fourLayers() {
    start();
    Look look = studio->look();
    look.layers.clear();
    for (LayerKind k : {LayerKind::grano, LayerKind::bn, LayerKind::sepia, LayerKind::vineta})
      look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1.0));
    studio->setLook(look);
    for (const Layer& l : studio->look().layers) ids.push_back(l.id);
  }
  std::string order() const {
    std::string s;
    for (const Layer& l : studio->look().layers)
      s += char('A' + (std::find(ids.begin(), ids.end(), l.id) - ids.begin()));
    return s;
  }
  std::vector<Uuid> ids;
};

TEST_F(LayersTest, DropsOnARowAsTheTableSays) {
  const std::string stranger = Uuid::random().string();
  struct Case {
    const char* what;
    std::vector<std::string> items;  // "A".."D" stand for the layers' identifiers
    size_t target;
    bool accepted;
    const char* order;
  };
  const Case cases[] = {
      {"no item", {}, 2, false, "ABCD"},
      {"text that is no identifier", {"grano"}, 2, false, "ABCD"},
      {"an identifier with blanks around it", {" A"}, 2, false, "ABCD"},
      {"first on third: lands after it", {"A"}, 2, true, "BCAD"},
      {"fourth on second: lands before it", {"D"}, 1, true, "ADBC"},
      {"on itself: accepted, no move", {"B"}, 1, true, "ABCD"},
      {"a layer of no look: accepted, no move", {"stranger"}, 0, true, "ABCD"},
      {"lower-case identifier", {"a"}, 3, true, "BCDA"},
      {"only the first item counts", {"D", "A"}, 0, true, "DABC"},
      {"a first item that is no identifier refuses", {"x", "A"}, 2, false, "ABCD"},
  };
  for (const Case& c : cases) {
    fourLayers();
    std::vector<std::string> items;
    for (std::string item : c.items) {
      const bool blank = !item.empty() && item[0] == ' ';
      if (blank) item = item.substr(1);
      if (item == "stranger") item = stranger;
      else if (item.size() == 1 && std::tolower(item[0]) >= 'a' && std::tolower(item[0]) <= 'd') {
        const bool lower = item[0] >= 'a';
        item = ids[size_t(std::tolower(item[0]) - 'a')].string();
        if (lower) std::transform(item.begin(), item.end(), item.begin(), [](char ch) { return char(std::tolower(ch)); });
      }
      items.push_back(blank ? " " + item : item);
    }
    EXPECT_EQ(panels::performDrop(*studio, ids[c.target], items), c.accepted) << c.what;
    EXPECT_EQ(order(), c.order) << c.what;
    ids.clear();
  }
}

TEST(LayerDrag, TheMarkStaysOnTheRowEnteredLast) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  struct Case {
    std::optional<Uuid> current;
    Uuid target;
    bool targeted;
    std::optional<Uuid> next;
  };
  const Case cases[] = {
      {std::nullopt, a, true, a},   // entering A marks it
      {b, a, true, a},              // entering A takes the mark from B
      {a, a, false, std::nullopt},  // leaving A clears its own mark
      {b, a, false, b},             // leaving A after entering B keeps B
      {std::nullopt, a, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(panels::targetedChange(c.current, c.target, c.targeted), c.next);
}

TEST(LayerDrag, ARowCarriesItsIdentifierInItsLongForm) {
  const Layer l = Layer::init(Uuid::random(), LayerKind::holo, std::nullopt, std::nullopt, 1.0);
  const std::string text = panels::dragPayload(l);
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(Uuid::parse(text), l.id);
  EXPECT_EQ(text, l.id.string());  // upper case
}

TEST(LayersAddMenu, OffersEveryKindButLutOnceInItsSection) {
  const auto& sections = panels::addMenuSections();
  ASSERT_EQ(sections.size(), 3u);
  auto raws = [](const panels::KindSection& s) {
    std::string text;
    for (LayerKind k : s.kinds) text += std::string(text.empty() ? "" : " ") + std::string(rawValue(k));
    return text;
  };
  EXPECT_EQ(sections[0].header, "");
  EXPECT_EQ(raws(sections[0]), "grano holo vhs oleo banknote halacion aberracion craquelado bn sepia vineta desenfoque luz");
  EXPECT_EQ(sections[1].header, "paper shaders");
  EXPECT_EQ(raws(sections[1]), "papel cristal agua tramado semitono cmyk lente");
  EXPECT_EQ(sections[2].header, "retro");
  EXPECT_EQ(raws(sections[2]), "ascii crt pixel");
  // Every kind but lut, once: a kind added to the catalogue would have to find a section.
  size_t offered = 0;
  for (const auto& s : sections) offered += s.kinds.size();
  EXPECT_EQ(offered, allLayerKinds().size() - 1);
}

TEST(LayerRowTexts, FollowTheValueTable) {
  struct Case {
    Param param;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {Param::grain, 0.35, "35"},     {Param::grain, 0, "0"},        {Param::grainSize, 1.5, "1.5"},
      {Param::grainSize, 4, "4.0"},   {Param::contrast, -0.3, "-30"}, {Param::contrast, 0.126, "13"},
      {Param::mono, 1, "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(panels::layerValueText(c.param, c.value), c.text) << rawValue(c.param);
  EXPECT_EQ(panels::opacityText(0.35), "35");
  EXPECT_EQ(panels::opacityText(1), "100");
}

TEST(LayerRowControls, FollowTheKind) {
  using panels::LayerControls;
  EXPECT_EQ(panels::layerControls(LayerKind::banknote), LayerControls::banknote);
  EXPECT_EQ(panels::layerControls(LayerKind::lut), LayerControls::lut);
  EXPECT_EQ(panels::layerControls(LayerKind::sepia), LayerControls::graded);
  for (const auto& [kind, spec] : fxCatalogue()) EXPECT_EQ(panels::layerControls(kind), LayerControls::effect);
}

// An edit of a layer keeps every row (a slider being dragged keeps its view); a drop moves one;
// an added layer is one inserted row; removing one removes one.
TEST_F(LayersTest, RowsKeepTheirIdentityAcrossEdits) {
  fourLayers();
  panels::LayersModel model(*studio);
  int resets = 0, inserts = 0, removes = 0, moves = 0, changes = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removes; });
  QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++moves; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
  const QPersistentModelIndex c(model.index(2));
  auto idAt = [&](int row) { return model.data(model.index(row), panels::LayersModel::IdRole).toString().toStdString(); };

  model.setOpacity(QString::fromStdString(ids[2].string()), 0.4);
  EXPECT_EQ(studio->look().layers[2].opacity, 0.4);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(c.row(), 2);

  ASSERT_TRUE(model.performDrop(QString::fromStdString(ids[2].string()), {QString::fromStdString(ids[0].string())}));
  EXPECT_EQ(order(), "BCAD");
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(c.row(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(idAt(i), studio->look().layers[size_t(i)].id.string());
  // The rows at the ends know it: B is first now, and the moved A is neither end.
  EXPECT_TRUE(model.data(model.index(0), panels::LayersModel::FirstRole).toBool());
  EXPECT_FALSE(model.data(model.index(2), panels::LayersModel::FirstRole).toBool());

  model.addLayer("holo");
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_TRUE(model.data(model.index(4), panels::LayersModel::OpenRole).toBool());
  model.remove(QString::fromStdString(ids[1].string()));
  EXPECT_EQ(removes, 1);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(c.row(), 0);  // C, still its own row

  // A whole other look changes every row at once, and still no reset.
  studio->selectLook(studio->userLooks().empty() ? studio->look() : studio->userLooks().front());
  for (int i = 0; i < model.rowCount(); ++i) EXPECT_EQ(idAt(i), studio->look().layers[size_t(i)].id.string());
}

TEST_F(LayersTest, AMissingLUTIsToldOnItsRowAndARealOneIsNot) {
  start();
  const std::string name = LUTLibrary::builtInNames().front();
  panels::LayersModel model(*studio);
  model.addLUTLayer(QString::fromStdString(name));
  EXPECT_EQ(studio->openLayer(), std::nullopt);
  ASSERT_EQ(model.rowCount(), int(studio->look().layers.size()));
  const int last = model.rowCount() - 1;
  EXPECT_FALSE(model.data(model.index(last), panels::LayersModel::LutMissingRole).toBool());
  const QString id = model.data(model.index(last), panels::LayersModel::IdRole).toString();
  model.setLayerLUT(id, "gone-lut");
  EXPECT_TRUE(model.data(model.index(last), panels::LayersModel::LutMissingRole).toBool());
  EXPECT_EQ(model.data(model.index(last), panels::LayersModel::TitleRole).toString(), "gone lut");
  model.setLayerLUT(id, QString::fromStdString(name));
  EXPECT_FALSE(model.data(model.index(last), panels::LayersModel::LutMissingRole).toBool());
}

}  // namespace
}  // namespace tavelin::testing
