// Launch arguments: the value rule, the LUT and look arguments, the stacked look and the focus
// arguments, as the start-up applies them.
#include "model/BuiltInLooks.h"
#include "model/LUTLibrary.h"
#include "platform/base/Runtime.h"
#include "studio/LaunchArguments.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Checks launch arguments at two levels: the ArgumentValue tests read values from a list of
// strings without a studio, and the StudioTest ones hand arguments to start() and inspect the
// studio it returns. Between them they fix what builds on what at start-up: stacking replaces the
// look selected by name, the focus arguments and the opened layer apply to the stacked result, and
// a LUT is imported before it is renamed. argsOf() puts a program name in front, as in a real
// command line.
LaunchArguments argsOf(Args list) {
  list.insert(list.begin(), "tavelin");
  return LaunchArguments(std::move(list));
}

// Throws when no look matches, so a renamed built-in look stops the test instead of yielding a
// wrong expectation.
const Look& builtIn(std::string_view name) {
  for (const Look& l : builtInLooks())
    if (l.name == name) return l;
  throw std::out_of_range(std::string(name));
}

TEST(ArgumentValue, FirstOccurrenceAndNothingForAFlagStandingLast) {
  struct Case {
    Args list;
    std::optional<std::string> value;
  };
  // An empty string is a value and differs from an absent one. The last row has no program name:
  // the search starts at the very first element and does not skip it.
  const Case cases[] = {
      {{"tavelin", "-look", "noir"}, "noir"},
      {{"tavelin", "-look"}, std::nullopt},                         // last: absent
      {{"tavelin", "-look", "a", "-look", "b"}, "a"},               // the first counts
      {{"tavelin", "-look", "-look", "b"}, "-look"},                // the next element, whatever it is
      {{"tavelin", "-look", "a", "-look"}, "a"},
      {{"tavelin", "-Look", "a"}, std::nullopt},                    // case matters
      {{"tavelin", "-look", ""}, ""},
      {{"tavelin", "look", "a"}, std::nullopt},
      {{"-look", "a"}, "a"},
  };
  for (const Case& c : cases) {
    // The leading colons are needed: inside tavelin::testing a plain testing would mean this
    // namespace, not GoogleTest's.
    SCOPED_TRACE(::testing::PrintToString(c.list));
    // The free function and the class must follow the same rule, since both can be asked for a
    // value.
    EXPECT_EQ(base::argumentValue("-look", c.list), c.value);
    EXPECT_EQ(LaunchArguments(c.list).value("-look"), c.value);
  }
  EXPECT_TRUE(argsOf({"-snapshot"}).has("-snapshot"));  // flags without a value count anywhere
  EXPECT_FALSE(argsOf({"-snapshots"}).has("-snapshot"));
}

TEST(ArgumentValue, ValuesInTheFormsTheStartUpUses) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // The text must split at "=" into exactly two pieces, so "a=b=c" with three and "ab" with one
  // give nothing. Empty pieces count here, unlike in the focus value, so "=b" yields an empty
  // first name.
  EXPECT_EQ(argsOf({"-renameLUT", "a=b"}).renameLUT(), Pair({"a", "b"}));
  EXPECT_EQ(argsOf({"-renameLUT", "a=b=c"}).renameLUT(), Pair());
  EXPECT_EQ(argsOf({"-renameLUT", "ab"}).renameLUT(), Pair());
  EXPECT_EQ(argsOf({"-renameLUT", "=b"}).renameLUT(), Pair({"", "b"}));
  EXPECT_EQ(argsOf({"-renameLUT"}).renameLUT(), Pair());

  using Point = std::optional<std::pair<double, double>>;
  // Pieces are filtered first and counted afterwards, and exactly two numbers must remain.
  // "a:0.2:0.4" keeps two and gives a point; "inf:0.5" keeps only 0.5 and gives none. 1e999 is too
  // large for a double and is dropped as well.
  const std::pair<std::string, Point> focus[] = {
      {"0.2:0.4", Point({0.2, 0.4})},
      {"a:0.2:0.4", Point({0.2, 0.4})},      // a piece that is no number is dropped
      {"0.1:0.2:0.4", Point()},              // three numbers change nothing
      {"::0.3::0.6:", Point({0.3, 0.6})},    // empty pieces are dropped
      {"nan:0.2:0.4", Point({0.2, 0.4})},    // neither NaN
      {"inf:0.5", Point()},                  // nor infinity reads as a number
      {"1e999:0.5", Point()},
      {"0.5", Point()},
      {"-3:7", Point({-3, 7})},              // held to the zone's range when applied
  };
  for (const auto& [value, point] : focus) EXPECT_EQ(argsOf({"-focus", value}).focus(), point) << value;

  // Each flag knows one exact word: "NO" turns tracking off and "todas" turns all faces on, while
  // other words give the opposite. An absent value stays empty rather than 0, so that the layer's
  // own setting can stand.
  EXPECT_EQ(argsOf({"-track", "NO"}).track(), 0.0);
  EXPECT_EQ(argsOf({"-track", "no"}).track(), 1.0);
  EXPECT_EQ(argsOf({"-track", "yes"}).track(), 1.0);
  EXPECT_EQ(argsOf({"-track"}).track(), std::nullopt);
  EXPECT_EQ(argsOf({"-faces", "todas"}).faces(), 1.0);
  EXPECT_EQ(argsOf({"-faces", "Todas"}).faces(), 0.0);
  EXPECT_EQ(argsOf({"-faces"}).faces(), std::nullopt);

  // Pieces are neither trimmed nor dropped when empty. As look names match exactly, " b" would not
  // find a look called "b".
  EXPECT_EQ(argsOf({"-stackLooks", "a, b,,c"}).stackLooks(), (std::optional<Args>({"a", " b", "", "c"})));
  const auto paths = argsOf({"-importLUT", "/x/a.cube,b.cube"}).importLUT();
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<fs::path>{"/x/a.cube", fs::current_path() / "b.cube"}));
}

TEST_F(StudioTest, LookArgumentSelectsTheFirstLookOfThatName) {
  writeFile(home.looksJSON(), R"([{"id":"8F8C1F1A-0000-4000-8000-000000000001","name":"noir film","lut":"moonrise"},
                                  {"id":"8F8C1F1A-0000-4000-8000-000000000002","name":"mía"}])");
  struct Case {
    Args args;
    std::string selected;
  };
  // A name without a match, or a flag without a value, leaves natural selected.
  const Case cases[] = {
      {{"-look", "noir film"}, "noir film"},  // the built-in one comes first
      {{"-look", "mía"}, "mía"},
      {{"-look", "mía", "-look", "noir film"}, "mía"},
      {{"-look", "Noir film"}, "natural"},    // exact names only
      {{"-look", "nada"}, "natural"},
      {{"-look"}, "natural"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Studio& s = start(c.args);
    EXPECT_EQ(s.look().name, c.selected);
    EXPECT_EQ(s.selectedID(), s.look().id);
    EXPECT_EQ(s.box().look().name, c.selected);
    EXPECT_FALSE(s.hasUnsavedEdits());
  }
  // The stored user look has the same name and would pass the name checks above; only this tells
  // the two apart.
  EXPECT_TRUE(start({"-look", "noir film"}).look().isBuiltIn);
}

TEST_F(StudioTest, StackedLookCopiesTheLayersOfTheNamedLooks) {
  // "natural" has no layers and "nada" is no look, so neither adds anything. "miniatura" appears
  // twice to show that repeats are kept, in the order given.
  Studio& s = start({"-look", "vívido", "-stackLooks", "miniatura,natural,nada,ojo de pez,miniatura", "-openLayer"});
  const Look& pila = s.look();
  EXPECT_EQ(pila.name, "pila");
  EXPECT_FALSE(pila.isBuiltIn);
  EXPECT_TRUE(pila.values.empty());
  EXPECT_FALSE(pila.lut);
  EXPECT_FALSE(pila.lutAmount);
  EXPECT_FALSE(pila.framing);
  std::vector<Layer> expected;
  for (const char* name : {"miniatura", "ojo de pez", "miniatura"})
    for (const Layer& l : builtIn(name).layers) expected.push_back(l);
  ASSERT_EQ(pila.layers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(pila.layers[i].id, expected[i].id);  // fresh identifiers, even for one look twice
    Layer same = pila.layers[i];
    // With the identifier made equal, the comparison covers everything else in the layer.
    same.id = expected[i].id;
    EXPECT_EQ(same, expected[i]);
  }
  // openLayer() refers to a layer by its identifier, so copies sharing one could not be told
  // apart.
  EXPECT_NE(pila.layers[0].id, pila.layers[2].id);
  EXPECT_NE(pila.id, builtIn("vívido").id);
  EXPECT_EQ(s.selectedID(), builtIn("vívido").id);  // unsaved edits of the look selected before
  EXPECT_TRUE(s.hasUnsavedEdits());
  EXPECT_EQ(s.openLayer(), pila.layers.front().id);
  EXPECT_EQ(s.box().look().layers.size(), expected.size());

  // Resetting a parameter takes the value of the look selected before stacking.
  s.resetParam(Param::saturation);
  EXPECT_EQ(s.look().value(Param::saturation), builtIn("vívido").value(Param::saturation));
  // Guards the check above: the stacked look holds no values, so with a 0 here the two could match
  // without any reset.
  EXPECT_NE(builtIn("vívido").value(Param::saturation), 0);
}

TEST_F(StudioTest, StackedLookOfNothingStillReplacesTheLook) {
  // "miniatura" has layers of its own, so an empty list shows that the stack took its place even
  // with nothing to copy.
  Studio& s = start({"-look", "miniatura", "-stackLooks", "nada,natural", "-openLayer"});
  EXPECT_EQ(s.look().name, "pila");
  EXPECT_TRUE(s.look().layers.empty());
  EXPECT_FALSE(s.openLayer());
}

TEST_F(StudioTest, OpenLayerOpensTheFirstLayer) {
  // Both conditions are needed: the flag and a look with at least one layer. The next two starts
  // lack one each.
  EXPECT_EQ(start({"-look", "ojo de pez", "-openLayer"}).openLayer(), builtIn("ojo de pez").layers.front().id);
  EXPECT_FALSE(start({"-look", "natural", "-openLayer"}).openLayer());
  EXPECT_FALSE(start({"-look", "ojo de pez"}).openLayer());
}

TEST_F(StudioTest, FocusArgumentsSteerEveryFocusLayerHeldToTheZone) {
  struct Case {
    Args args;
    double x, y, track, faces;
  };
  // The defaults are read from the look, so changing the preset does not break the table. They are
  // checked on every desenfoque layer of the stack, so such layers in "retrato" must start from
  // the same four values.
  const Layer& preset = builtIn("miniatura").layers.front();
  const double x0 = preset.value("x"), y0 = preset.value("y"), t0 = preset.value("track"), f0 = preset.value("faces");
  const Case cases[] = {
      {{"-focus", "0.2:0.7"}, 0.2, 0.7, t0, f0},
      {{"-focus", "b:0.3:0.6", "-track", "NO", "-faces", "todas"}, 0.3, 0.6, 0, 1},
      {{"-focus", "1.5:-2"}, 1, 0, t0, f0},                    // held to 0…1
      {{"-focus", "0.1:0.2:0.3", "-track", "no"}, x0, y0, 1, f0},
      {{"-focus", "nan:inf"}, x0, y0, t0, f0},
      {{"-faces", "una"}, x0, y0, t0, 0},
      {{"-focus"}, x0, y0, t0, f0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = {"-stackLooks", "miniatura,ojo de pez,retrato"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Studio& s = start(args);
    for (const Layer& l : s.look().layers) {
      // Layers of another kind must keep their parameters, even where the arguments name x, y,
      // track or faces.
      if (l.kind != LayerKind::desenfoque) {
        EXPECT_EQ(l.params, builtIn("ojo de pez").layers.front().params);
        continue;
      }
      EXPECT_EQ(l.value("x"), c.x);
      EXPECT_EQ(l.value("y"), c.y);
      EXPECT_EQ(l.value("track"), c.track);
      EXPECT_EQ(l.value("faces"), c.faces);
    }
    EXPECT_EQ(s.box().look(), s.look());
  }
}

TEST_F(StudioTest, LUTArgumentsImportRenameAndDeleteInThatOrder) {
  const fs::path a = home.root / "drops" / "Verano.cube";
  const fs::path bad = home.root / "drops" / "roto.cube";
  writeFile(a, cubeText(0.1));
  // One row with two numbers, where size 2 needs eight rows of three.
  writeFile(bad, "LUT_3D_SIZE 2\n0 0\n");
  writeFile(home.lutFolder() / "viejo.cube", cubeText(0.2));
  const fs::path cwd = fs::current_path();
  fs::current_path(home.root / "drops");  // relative paths resolve against the current folder
  // "verano" exists only once the import has run, so the rename would be refused if it came first.
  // The new name is cleaned like any other: "Playa_Azul" becomes "playa azul".
  Studio& s = start({"-importLUT", "Verano.cube,roto.cube", "-renameLUT", "verano=Playa_Azul", "-deleteLUT", "viejo"});
  // The current folder belongs to the whole process, so it is put back before anything else relies
  // on it.
  fs::current_path(cwd);
  EXPECT_EQ(lines[0], "tavelin: luts importados [\"verano\"] fallidos 1");
  EXPECT_EQ(s.userLUTs(), NameList{"playa azul"});
  EXPECT_TRUE(fs::exists(home.lutFolder() / "playa azul.cube"));
  EXPECT_FALSE(fs::exists(home.lutFolder() / "viejo.cube"));
  EXPECT_EQ(s.look().lut, "playa azul");  // chosen by the import, renamed with the file
  EXPECT_EQ(s.look().lutAmount, 1.0);
  EXPECT_EQ(lines.back(), "tavelin: luts del usuario [\"playa azul\"]");
  // A successful rename shows no toast and the import shows its own, so this text means the delete
  // came after the import.
  EXPECT_EQ(s.toast(), "lut borrado");
}

TEST_F(StudioTest, LUTArgumentsThatDoNothing) {
  writeFile(home.lutFolder() / "uno.cube", cubeText());
  // Three pieces make no rename pair, and a flag standing last has no value. A refused rename or
  // delete would leave a toast, so its absence below shows that neither was even tried.
  Studio& s = start({"-renameLUT", "uno=dos=tres", "-deleteLUT"});
  EXPECT_EQ(s.userLUTs(), NameList{"uno"});
  EXPECT_FALSE(s.toast());
  EXPECT_FALSE(fs::exists(home.looksJSON()));
}

}  // namespace
}  // namespace tavelin::testing
