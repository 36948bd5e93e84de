// Layer operations on the current look and the bindings of the layer controls.
#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

// Checks how edits to the layer stack change the current look. Each test starts a Studio, adds
// layers with addLayer, then acts through Studio's methods or through bindings that read and write
// one value of a layer. Layers are told apart by identifier, because moves, drops and removals
// change their positions. Several checks also compare s.look() with s.box().look(), since an edit
// must reach both.
class LayerTest : public StudioTest {
 protected:
  // A look of layers of these kinds; returns their identifiers in order.
  std::vector<Uuid> stack(Studio& s, std::initializer_list<LayerKind> kinds) {
    std::vector<Uuid> ids;
    for (LayerKind k : kinds) {
      s.addLayer(k);
      // The identifier is read from the back straight after each add, so ids[i] names the i-th
      // layer added wherever it moves later.
      ids.push_back(s.look().layers.back().id);
    }
    return ids;
  }
  static std::vector<Uuid> order(const Studio& s) {
    std::vector<Uuid> ids;
    for (const Layer& l : s.look().layers) ids.push_back(l.id);
    return ids;
  }
};

TEST_F(LayerTest, AddUnfoldsTheNewLayerButALUTLayer) {
  Studio& s = start();
  s.addLayer(LayerKind::papel);
  const Layer papel = s.look().layers.back();
  EXPECT_EQ(s.openLayer(), papel.id);
  EXPECT_EQ(papel.params, fxSpec(LayerKind::papel)->defaults);
  EXPECT_EQ(papel.opacity, 1);
  EXPECT_TRUE(papel.enabled);
  // The papel layer is still unfolded here, so an empty openLayer() shows that adding a LUT layer
  // also folds the one that was open.
  s.addLayer(LayerKind::lut, "noir");
  EXPECT_FALSE(s.openLayer());
  EXPECT_EQ(s.look().layers.back().lut, "noir");
  s.addLayer(LayerKind::banknote);
  EXPECT_EQ(s.look().layers.back().params, banknotePresets().front().params);
  EXPECT_EQ(s.box().look(), s.look());
  EXPECT_TRUE(s.hasUnsavedEdits());
}

TEST_F(LayerTest, MoveAndDrop) {
  struct Case {
    std::string label;
    std::function<void(Studio&, const std::vector<Uuid>&)> act;
    // For each final position, the index the layer had at the start: {3, 1, 2, 0} means that the
    // first and the fourth traded places.
    std::vector<int> order;
  };
  // moveLayer exchanges two layers, while dropLayer takes one out and puts it where the target
  // stood. From index 0, +5 is held to position 3 and the exchange gives {3, 1, 2, 0}; shifting
  // would give {1, 2, 3, 0}. INT64_MIN, whose negation would overflow, takes index 2 to position
  // 0. Dropping index 0 on index 2 gives {1, 2, 0, 3}.
  const Case cases[] = {
      {"-1 at the top", [](Studio& s, auto& id) { s.moveLayer(id[0], -1); }, {0, 1, 2, 3}},
      {"+1", [](Studio& s, auto& id) { s.moveLayer(id[1], 1); }, {0, 2, 1, 3}},
      {"+5 exchanges with the last", [](Studio& s, auto& id) { s.moveLayer(id[0], 5); }, {3, 1, 2, 0}},
      {"a huge step", [](Studio& s, auto& id) { s.moveLayer(id[2], INT64_MIN); }, {2, 1, 0, 3}},
      {"an unknown layer", [](Studio& s, auto&) { s.moveLayer(Uuid::random(), 1); }, {0, 1, 2, 3}},
      {"first dropped on the third", [](Studio& s, auto& id) { s.dropLayer(id[0], id[2]); }, {1, 2, 0, 3}},
      {"fourth dropped on the second", [](Studio& s, auto& id) { s.dropLayer(id[3], id[1]); }, {0, 3, 1, 2}},
      {"dropped on itself", [](Studio& s, auto& id) { s.dropLayer(id[1], id[1]); }, {0, 1, 2, 3}},
      {"dropped on nothing", [](Studio& s, auto& id) { s.dropLayer(id[1], Uuid::random()); }, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio& s = start();
    const std::vector<Uuid> ids = stack(s, {LayerKind::papel, LayerKind::crt, LayerKind::vhs, LayerKind::agua});
    // Counting starts after the stack is built, so the publishes of the four adds are left out.
    int published = 0;
    QObject::connect(&s, &Studio::lookChanged, [&] { ++published; });
    c.act(s, ids);
    std::vector<Uuid> expected;
    for (int i : c.order) expected.push_back(ids[static_cast<size_t>(i)]);
    EXPECT_EQ(order(s), expected);
    EXPECT_EQ(s.box().look(), s.look());
    EXPECT_LE(published, 1);  // one publish, no half-moved stack
  }
}

TEST_F(LayerTest, RemoveToggleLUTAndParams) {
  Studio& s = start();
  const std::vector<Uuid> ids = stack(s, {LayerKind::papel, LayerKind::lut, LayerKind::crt});
  // After stack() the unfolded layer is crt, the last one added. Opening papel first makes the
  // next line remove a folded layer.
  s.setOpenLayer(ids[0]);
  s.removeLayer(ids[2]);
  EXPECT_EQ(s.openLayer(), ids[0]);  // another layer stays unfolded
  s.removeLayer(ids[0]);
  EXPECT_FALSE(s.openLayer());
  EXPECT_EQ(order(s), std::vector<Uuid>{ids[1]});

  s.toggleLayer(ids[1]);
  EXPECT_FALSE(s.look().layers[0].enabled);
  s.toggleLayer(ids[1]);
  EXPECT_TRUE(s.look().layers[0].enabled);
  // Set before the LUT changes, so that the check below shows that setLayerLUT leaves the opacity
  // alone.
  s.layerOpacityBinding(ids[1]).set(0.3);
  s.setLayerLUT(ids[1], "moonrise");
  EXPECT_EQ(s.look().layers[0].lut, "moonrise");
  EXPECT_EQ(s.look().layers[0].opacity, 0.3);
  s.setLayerLUT(ids[1], std::nullopt);
  EXPECT_FALSE(s.look().layers[0].lut);
  s.setLayerParams(ids[1], {{"k", 2}});
  EXPECT_EQ(s.look().layers[0].params, (ParamValues{{"k", 2}}));

  const Look before = s.look();
  s.toggleLayer(Uuid::random());
  s.setLayerLUT(Uuid::random(), "noir");
  s.setLayerParams(Uuid::random(), {});
  s.removeLayer(Uuid::random());
  EXPECT_EQ(s.look(), before);
}

TEST_F(LayerTest, BindingsReadFallbacksAndWriteHeldValues) {
  Studio& s = start();
  s.addLayer(LayerKind::desenfoque);
  const Uuid focus = s.look().layers.back().id;
  s.addLayer(LayerKind::banknote);
  const Uuid note = s.look().layers.back().id;
  s.addLayer(LayerKind::grano);
  const Uuid grain = s.look().layers.back().id;

  struct Case {
    std::string label;
    LayerBinding binding;
    double write;
    double read;  // after the write
  };
  // Values with a control are held to its range: grain size 9 reads back as 4, focus angle -120 as
  // -90, the switch 3 as 1, banknote spacing 0.1 as 0.8. Keys without a control are not held, so
  // 7.5 and 500 come back unchanged.
  const Case cases[] = {
      {"opacity above 1", s.layerOpacityBinding(focus), 1.3, 1},
      {"opacity below 0", s.layerOpacityBinding(focus), -0.2, 0},
      {"opacity", s.layerOpacityBinding(focus), 0.25, 0.25},
      {"grain size held", s.layerParamBinding(grain, Param::grainSize), 9, 4},
      {"grain held", s.layerParamBinding(grain, Param::grain), -1, 0},
      {"signed parameter", s.layerParamBinding(grain, Param::contrast), -0.5, -0.5},
      {"focus size held to its slider", s.layerValueBinding(focus, "size"), 0.9, 0.6},
      {"focus angle", s.layerValueBinding(focus, "angle"), -120, -90},
      {"a switch", s.layerValueBinding(focus, "track"), 3, 1},
      {"a key no control writes", s.layerValueBinding(focus, "fx"), 7.5, 7.5},
      {"banknote spacing", s.banknoteValueBinding(note, "spacing"), 0.1, 0.8},
      {"banknote hue", s.banknoteValueBinding(note, "hue"), 400, 360},
      {"banknote ink colour", s.banknoteValueBinding(note, "ink.g"), 1.5, 1},
      {"banknote accent mode", s.banknoteValueBinding(note, "accentMode"), -1, 0},
      {"banknote key without a control", s.banknoteValueBinding(note, "feather"), 500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.binding.set(c.write);
    EXPECT_EQ(c.binding.get(), c.read);
    EXPECT_EQ(s.box().look(), s.look());
    // Neither NaN nor infinity is stored.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) c.binding.set(bad);
    EXPECT_EQ(c.binding.get(), c.read);
  }

  // Reads before any write: the layer's value, the catalogue or banknote default, the fallback.
  EXPECT_EQ(s.layerValueBinding(focus, "falloff").get(), fxSpec(LayerKind::desenfoque)->defaults.at("falloff"));
  EXPECT_EQ(s.layerValueBinding(focus, "nothing").get(), 0);
  EXPECT_EQ(s.banknoteValueBinding(note, "paper.r").get(), banknoteDefaults().at("paper.r"));

  // A binding whose layer is gone reads its fallback and ignores writes.
  const LayerBinding gone = s.layerValueBinding(focus, "size");
  // The loop above left size at 0.6, so the 0 read below shows that the binding keeps no copy of
  // the last value.
  s.removeLayer(focus);
  const Look before = s.look();
  gone.set(0.3);
  EXPECT_EQ(gone.get(), 0);
  EXPECT_EQ(s.look(), before);
  EXPECT_EQ(s.layerOpacityBinding(focus).get(), 0);
  EXPECT_EQ(s.layerParamBinding(focus, Param::grainSize).get(), 1.5);
  EXPECT_EQ(s.layerParamBinding(focus, Param::grain).get(), 0);
  EXPECT_EQ(s.banknoteValueBinding(focus, "spacing").get(), banknoteDefaults().at("spacing"));
  EXPECT_EQ(s.banknoteValueBinding(focus, "nothing").get(), 0);

  // A binding follows its layer across look changes, and outlives no studio.
  const LayerBinding follows = s.banknoteValueBinding(note, "angle");
  Look moved = s.look();
  // Only the banknote and grain layers remain, so reversing them puts the banknote layer last,
  // where the 12 is looked for.
  std::reverse(moved.layers.begin(), moved.layers.end());
  s.setLook(moved);
  follows.set(12);
  EXPECT_EQ(s.look().layers.back().params.at("angle"), 12);
  // From here on s must not be used. The binding reads the default, not the 12 stored before.
  studio.reset();
  follows.set(13);
  EXPECT_EQ(follows.get(), banknoteDefaults().at("angle"));
}

}  // namespace
}  // namespace tavelin::testing
