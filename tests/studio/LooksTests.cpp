// Look selection, editing and the user looks store, through looks.json on disk.
#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"
#include "tests/studio/support/StudioRig.h"
#include "tests/support/FileSizeLimit.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

const Look& builtIn(std::string_view name) {
  for (const Look& l : builtInLooks())
    if (l.name == name) return l;
  throw std::out_of_range(std::string(name));
}

class LooksTest : public StudioTest {
 protected:
  std::vector<Look> stored() { return decodeLooks(readFile(home.looksJSON())); }
  std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    for (const Look& l : stored()) names.push_back(l.name);
    return names;
  }
  std::optional<base::FileIdentity> identity() { return base::fileIdentity(home.looksJSON()); }
};

TEST_F(LooksTest, SaveOfABuiltInLookMakesAUserLookAndRewritesTheFile) {
  Studio& s = start();
  s.setParamValue(Param::contrast, 0.4);
  EXPECT_TRUE(s.hasUnsavedEdits());
  s.saveLook();
  ASSERT_EQ(s.userLooks().size(), 1u);
  const Look mine = s.userLooks()[0];
  EXPECT_EQ(mine.name, "mi natural");
  EXPECT_FALSE(mine.isBuiltIn);
  EXPECT_NE(mine.id, builtIn("natural").id);
  EXPECT_EQ(mine.value(Param::contrast), 0.4);
  EXPECT_EQ(s.selectedID(), mine.id);
  EXPECT_EQ(s.look(), mine);
  EXPECT_FALSE(s.hasUnsavedEdits());
  EXPECT_EQ(s.toast(), "look guardado");
  EXPECT_EQ(builtIn("natural").value(Param::contrast), 0);
  EXPECT_EQ(stored(), s.userLooks());
  EXPECT_EQ(readFile(home.looksJSON()), encodeLooks(s.userLooks()));

  // Edit the user look and save it in place; then save the built-in again.
  s.setParamValue(Param::fade, 0.3);
  s.saveLook();
  ASSERT_EQ(s.userLooks().size(), 1u);
  EXPECT_EQ(s.userLooks()[0].id, mine.id);
  EXPECT_EQ(stored()[0].value(Param::fade), 0.3);
  s.selectLook(builtIn("natural"));
  s.saveLook();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"mi natural", "mi natural 2"}));

  // A new start reads them back.
  Studio& again = start();
  EXPECT_EQ(again.userLooks(), stored());
  EXPECT_EQ(lines.back(), "tavelin: luts del usuario []");
}

TEST_F(LooksTest, DuplicateRenameAndDelete) {
  Studio& s = start({"-look", "miniatura"});
  s.duplicateLook(builtIn("cine"));
  EXPECT_EQ(s.look().name, "mi cine");
  const Uuid first = s.look().id;
  s.duplicateLook(s.look());
  s.duplicateLook(s.userLooks()[0]);
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"mi cine", "mi cine copia", "mi cine copia 2"}));
  EXPECT_FALSE(s.toast());

  // The current look is copied with its unsaved edits.
  s.setParamValue(Param::grain, 0.5);
  s.duplicateLook(s.look());
  EXPECT_EQ(s.look().name, "mi cine copia 2 copia");
  EXPECT_EQ(stored().back().value(Param::grain), 0.5);

  s.renameLook(first, "\t Mañana ÉPICA \t");
  EXPECT_EQ(s.userLooks()[0].name, "mañana épica");
  EXPECT_EQ(stored()[0].name, "mañana épica");
  const auto before = identity();
  s.renameLook(first, " \t ");
  s.renameLook(builtIn("cine").id, "otro");
  EXPECT_EQ(s.userLooks()[0].name, "mañana épica");
  EXPECT_EQ(identity(), before);  // neither rename wrote the file

  // Renaming the current look renames it on stage too; names need not be unique.
  s.renameLook(s.look().id, "mañana épica");
  EXPECT_EQ(s.look().name, "mañana épica");
  EXPECT_EQ(s.look().value(Param::grain), 0.5);  // its edits stay

  s.deleteLook(s.look().id);  // the selected one: back to the first built-in with a crossfade
  EXPECT_EQ(s.look(), builtInLooks().front());
  EXPECT_TRUE(s.box().fadeFrom());
  EXPECT_EQ(s.userLooks().size(), 3u);
  EXPECT_EQ(stored(), s.userLooks());
  s.deleteLook(Uuid::random());  // changes nothing but still writes
  EXPECT_NE(identity(), std::nullopt);
  EXPECT_EQ(stored(), s.userLooks());
}

TEST_F(LooksTest, SelectingFadesFromTheLookOnStage) {
  Studio& s = start();
  s.setParamValue(Param::exposure, 0.5);
  const Look edited = s.look();
  s.selectLook(builtIn("cine"));
  ASSERT_TRUE(s.box().fadeFrom());
  EXPECT_EQ(s.box().fadeFrom()->look, edited);  // edits included
  EXPECT_EQ(s.box().look(), builtIn("cine"));

  // Selecting the tile of the current look discards its edits, without a crossfade.
  s.box().setFadeFrom(std::nullopt);
  s.setParamValue(Param::exposure, 0.5);
  s.selectLook(builtIn("cine"));
  EXPECT_EQ(s.look(), builtIn("cine"));
  EXPECT_FALSE(s.box().fadeFrom());

  // A look that keeps a framing brings it along.
  Look framed = builtIn("cine");
  framed.id = Uuid::random();
  framed.framing = Framing{.zoom = 2, .aspect = FrameAspect::square};
  s.selectLook(framed);
  EXPECT_EQ(s.framing(), *framed.framing);
  EXPECT_EQ(s.box().framing(), *framed.framing);

  // In the snapshot mode no selection fades.
  Studio& snap = start({"-snapshot", "x"});
  snap.selectLook(builtIn("cine"));
  EXPECT_FALSE(snap.box().fadeFrom());
}

TEST_F(LooksTest, ParameterEditsResetAndRevert) {
  Studio& s = start({"-look", "vívido"});
  const Look vivid = builtIn("vívido");
  s.setParamValue(Param::saturation, 7);  // held to the range
  EXPECT_EQ(s.paramValue(Param::saturation), 1);
  s.setParamValue(Param::saturation, std::nan(""));
  s.setParamValue(Param::saturation, -INFINITY);
  EXPECT_EQ(s.paramValue(Param::saturation), 1);  // not a number: refused
  s.setParamValue(Param::grainSize, 1.50001);     // within 0.0001 of the default: removed
  EXPECT_FALSE(s.look().values.contains("grainSize"));
  s.resetParam(Param::saturation);
  EXPECT_EQ(s.paramValue(Param::saturation), vivid.value(Param::saturation));

  s.chooseLUT("noir");
  s.addLayer(LayerKind::vhs);
  s.setParamValue(Param::fade, 0.2);
  s.revertLook();
  EXPECT_TRUE(s.look().sameSettings(vivid));
  EXPECT_FALSE(s.hasUnsavedEdits());
  EXPECT_EQ(s.box().look(), s.look());
  EXPECT_FALSE(fs::exists(home.looksJSON()));  // edits never write the store
}

TEST_F(LooksTest, AnInvalidStoreIsSetAsideBeforeTheFirstWrite) {
  const std::string broken = R"([{"name":"mía","lut":"noir"}, 7])";
  writeFile(home.looksJSON(), broken);
  Studio& s = start();
  EXPECT_TRUE(s.userLooks().empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"tavelin: looks del usuario []", "tavelin: luts del usuario []"}));
  EXPECT_EQ(readFile(home.looksJSON()), broken);  // reading keeps it

  s.setParamValue(Param::fade, 0.5);
  s.saveLook();
  EXPECT_EQ(lines.back(), "tavelin: looks.json no se pudo leer; se guarda aparte como looks.json.invalido");
  EXPECT_EQ(readFile(home.support() / "looks.json.invalido"), broken);
  EXPECT_EQ(storedNames(), std::vector<std::string>{"mi natural"});
  EXPECT_EQ(s.toast(), "look guardado");

  // Later writes replace the new file only; a second broken file goes beside the first.
  s.deleteLook(s.look().id);
  EXPECT_EQ(readFile(home.support() / "looks.json.invalido"), broken);
  writeFile(home.looksJSON(), "not json");
  Studio& t = start();
  t.duplicateLook(builtIn("cine"));
  EXPECT_EQ(readFile(home.support() / "looks.json.invalido"), broken);
  EXPECT_EQ(readFile(home.support() / "looks.json.invalido-2"), "not json");
  EXPECT_EQ(storedNames(), std::vector<std::string>{"mi cine"});
}

TEST_F(LooksTest, AStoreThatCannotBeReadIsKeptToo) {
  fs::create_directories(home.looksJSON() / "inside");  // a folder where the file should be
  Studio& s = start();
  EXPECT_TRUE(s.userLooks().empty());
  s.saveLook();
  EXPECT_TRUE(fs::is_directory(home.support() / "looks.json.invalido" / "inside"));
  EXPECT_EQ(storedNames(), std::vector<std::string>{"mi natural"});
}

TEST_F(LooksTest, AFailedWriteIsReportedAndKeepsTheOldFile) {
  Studio& s = start();
  s.saveLook();
  const std::string before = readFile(home.looksJSON());
  s.setParamValue(Param::contrast, 0.3);
  lines.clear();
  {
    test::ScopedFileSizeLimit limit(16);  // every write beyond 16 bytes fails
    s.saveLook();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"tavelin: looks.json no se pudo guardar · File too large"});
  EXPECT_EQ(s.toast(), "no se pudieron guardar los looks");
  EXPECT_EQ(readFile(home.looksJSON()), before);
  EXPECT_EQ(s.userLooks()[0].value(Param::contrast), 0.3);  // kept in memory for the next try
  EXPECT_EQ(std::distance(fs::directory_iterator(home.support()), fs::directory_iterator()), 2);  // no leftovers

  // A look JSON cannot hold is not written at all.
  s.addLayer(LayerKind::papel);
  s.setLayerParams(s.look().layers.back().id, {{"amount", std::nan("")}});
  lines.clear();
  advance(3);
  s.saveLook();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("tavelin: looks.json no se pudo guardar · ")) << lines[0];
  EXPECT_EQ(s.toast(), "no se pudieron guardar los looks");
  EXPECT_EQ(readFile(home.looksJSON()), before);
}

}  // namespace
}  // namespace tavelin::testing
