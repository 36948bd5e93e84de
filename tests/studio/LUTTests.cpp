// LUT operations: imports with their console line and toast, the choice, and renames and
// deletes that keep every look's names in step with the files.
#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"
#include "tests/model/ZipTestSupport.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

// Runs LUT operations on a temporary home and checks each result wherever it shows: the files, the
// studio's lists, the look on stage, the picture box, the toast and the console lines. Looks and
// LUT files that a test needs beforehand are written before start(), so that the start-up finds
// them. The start-up can print lines of its own, so tests that compare the whole console output
// clear it just before the operation.
class LUTTest : public StudioTest {
 protected:
  // The file lands in a folder apart from the LUT folder, so its name can reach the user's list
  // only through an import.
  fs::path drop(const std::string& name, std::string_view text) {
    const fs::path p = home.root / "drops" / name;
    writeFile(p, text);
    return p;
  }
  // Decodes the file on disk instead of asking the studio, so a change made only in memory does
  // not pass for a saved one.
  std::vector<Look> stored() { return decodeLooks(readFile(home.looksJSON())); }
};

TEST_F(LUTTest, ImportToastsAndConsoleLines) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    std::string line;
    std::string toast;
    std::optional<std::string> chosen;
  };
  // A size of 2 calls for 2×2×2 = 8 colour rows; with none after the header the file is not a
  // valid cube.
  const std::string bad = "LUT_3D_SIZE 2\n";
  // The chosen LUT is the last one that imported, not the last file given: "bien" wins although an
  // invalid file follows it. With no valid file the look keeps having no LUT.
  const Case cases[] = {
      {"one", {{"Uno.cube", cubeText()}}, "tavelin: luts importados [\"uno\"] fallidos 0", "lut importado", "uno"},
      {"three", {{"a.cube", cubeText()}, {"b.cube", cubeText()}, {"c.cube", cubeText()}},
       "tavelin: luts importados [\"a\", \"b\", \"c\"] fallidos 0", "3 luts importados", "c"},
      {"one of three", {{"x.cube", bad}, {"bien.cube", cubeText()}, {"y.cube", bad}},
       "tavelin: luts importados [\"bien\"] fallidos 2", "1 importados · 2 no válidos", "bien"},
      {"one invalid", {{"x.cube", bad}}, "tavelin: luts importados [] fallidos 1", "ese archivo no es un .cube válido",
       std::nullopt},
      {"two invalid", {{"x.cube", bad}, {"y.txt", "hola"}}, "tavelin: luts importados [] fallidos 2",
       "ningún .cube válido", std::nullopt},
      {"a built-in name", {{"noir.cube", cubeText()}}, "tavelin: luts importados [\"noir 2\"] fallidos 0",
       "lut importado", "noir 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one home. Without emptying the folder, LUTs of an earlier case would stay in
    // the lists and could push an import to a numbered name, as the built-in noir does with "noir
    // 2".
    std::error_code ec;
    fs::remove_all(home.lutFolder(), ec);
    fs::create_directories(home.lutFolder());
    Studio& s = start();
    std::vector<fs::path> paths;
    for (const auto& [name, text] : c.files) paths.push_back(drop(name, text));
    lines.clear();
    s.importLUTs(paths);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_EQ(s.toast(), c.toast);
    EXPECT_EQ(s.look().lut, c.chosen);
    EXPECT_EQ(s.userLUTs(), LUTLibrary::userNames());
    EXPECT_EQ(s.lutNames(), LUTLibrary::allNames());
    EXPECT_EQ(s.box().look().lut, c.chosen);
  }
}

// Entries lose their folder and take lower case, so "pack/Frío.cube" becomes "frío". The text
// entry does not count as a failure: the first archive has two entries and reports one.
TEST_F(LUTTest, ImportOfAnArchive) {
  Studio& s = start();
  const fs::path empty = home.root / "drops" / "vacío.zip";
  fs::create_directories(empty.parent_path());
  testing::writeFile(empty, makeZip({{.name = "leeme.txt", .data = bytesOf("hola")}, {.name = "mal.cube", .data = bytesOf("x")}}));
  s.importLUTs({empty});
  EXPECT_EQ(lines.back(), "tavelin: luts importados [] fallidos 1");
  EXPECT_EQ(s.toast(), "ese archivo no es un .cube válido");

  const fs::path pack = home.root / "drops" / "pack.zip";
  testing::writeFile(pack, makeZip({{.name = "pack/Frío.cube", .data = bytesOf(cubeText())},
                                    {.name = "pack/Cálido.cube", .data = bytesOf(cubeText(0.5))}}));
  s.importLUTs({pack});
  EXPECT_EQ(lines.back(), "tavelin: luts importados [\"frío\", \"cálido\"] fallidos 0");
  EXPECT_EQ(s.toast(), "2 luts importados");
  // Import order and list order differ: cálido comes last in the archive and is therefore chosen,
  // yet it stands first in the sorted user names.
  EXPECT_EQ(s.look().lut, "cálido");
  EXPECT_EQ(s.userLUTs(), (NameList{"cálido", "frío"}));
}

TEST_F(LUTTest, ChoosingKeepsAnAmountAndRemovingKeepsIt) {
  Studio& s = start();
  s.chooseLUT("noir");
  EXPECT_EQ(s.look().lut, "noir");
  EXPECT_EQ(s.look().lutAmount, 1.0);
  Look l = s.look();
  // Any amount other than the 1.0 filled in by a first choice will do; it tells keeping the amount
  // from filling it in again.
  l.lutAmount = 0.4;
  s.setLook(l);
  s.chooseLUT("moonrise");
  EXPECT_EQ(s.look().lutAmount, 0.4);
  s.chooseLUT(std::nullopt);
  EXPECT_FALSE(s.look().lut);
  EXPECT_EQ(s.look().lutAmount, 0.4);
  EXPECT_FALSE(s.currentLUT());
  EXPECT_FALSE(s.missingLUT());
  // An unknown name is not refused: missingLUT() reports it and currentLUT() stays empty. Without
  // a LUT both are empty, and with a known one only currentLUT() is set.
  s.chooseLUT("perdido");
  EXPECT_FALSE(s.currentLUT());
  EXPECT_EQ(s.missingLUT(), "perdido");
  s.chooseLUT("noir");
  EXPECT_EQ(s.currentLUT(), "noir");
  EXPECT_FALSE(s.missingLUT());
}

// Two user looks and the current look name the LUT, in the look and in LUT layers.
const char* kLooksUsingViejo = R"([
  {"id":"0B5D3C7E-0000-4000-8000-000000000001","name":"uno","lut":"viejo","lutAmount":0.7,
   "layers":[{"id":"0B5D3C7E-0000-4000-8000-0000000000A1","kind":"lut","lut":"viejo","opacity":0.5}]},
  {"id":"0B5D3C7E-0000-4000-8000-000000000002","name":"dos","lut":"noir",
   "layers":[{"id":"0B5D3C7E-0000-4000-8000-0000000000A2","kind":"lut","lut":"viejo"},
             {"id":"0B5D3C7E-0000-4000-8000-0000000000A3","kind":"lut","lut":"otro"}]},
  {"id":"0B5D3C7E-0000-4000-8000-000000000003","name":"tres"}])";

TEST_F(LUTTest, RenameFollowsTheLUTIntoEveryLookAndLayer) {
  writeFile(home.looksJSON(), kLooksUsingViejo);
  writeFile(home.lutFolder() / "viejo.cube", cubeText(0.3));
  writeFile(home.lutFolder() / "otro.cube", cubeText());
  Studio& s = start({"-look", "uno"});
  // This layer exists only on stage, not in the stored look, so layers[1] shows that a rename also
  // reaches unsaved edits.
  s.addLayer(LayerKind::lut, "viejo");
  s.renameLUT("viejo", "  Nuevo_Nombre: B/N ");
  // The new name is trimmed and put in lower case, the underscore becomes a space, and the colon
  // and slash become hyphens. A slash left in would make the file name a path into another folder.
  const std::string renamed = "nuevo nombre- b-n";
  EXPECT_TRUE(fs::exists(home.lutFolder() / (renamed + ".cube")));
  EXPECT_FALSE(fs::exists(home.lutFolder() / "viejo.cube"));
  EXPECT_EQ(s.userLUTs(), (NameList{renamed, "otro"}));
  EXPECT_EQ(s.look().lut, renamed);
  EXPECT_EQ(s.look().lutAmount, 0.7);
  EXPECT_EQ(s.look().layers[0].lut, renamed);
  EXPECT_EQ(s.look().layers[1].lut, renamed);
  EXPECT_EQ(s.box().look().layers[1].lut, renamed);
  const std::vector<Look> looks = stored();
  ASSERT_EQ(looks.size(), 3u);
  EXPECT_EQ(looks[0].lut, renamed);
  EXPECT_EQ(looks[0].layers[0].lut, renamed);
  EXPECT_EQ(looks[1].lut, "noir");
  EXPECT_EQ(looks[1].layers[0].lut, renamed);
  EXPECT_EQ(looks[1].layers[1].lut, "otro");
  EXPECT_EQ(looks[2].name, "tres");
  // Memory and disk must agree after the rename, or the next save could bring the old name back.
  EXPECT_EQ(s.userLooks(), looks);
  EXPECT_FALSE(s.toast());
}

TEST_F(LUTTest, RefusedRenamesChangeNothing) {
  writeFile(home.looksJSON(), kLooksUsingViejo);
  writeFile(home.lutFolder() / "viejo.cube", cubeText());
  writeFile(home.lutFolder() / "otro.cube", cubeText());
  const std::string before = readFile(home.looksJSON());
  Studio& s = start({"-look", "uno"});
  const Look look = s.look();
  // In turn: taken by a user LUT once in lower case, taken by a built-in, unchanged, blank, a
  // built-in as the source, and a source that does not exist.
  const std::pair<std::string, std::string> refused[] = {
      {"viejo", "OTRO"}, {"viejo", "noir"}, {"viejo", "viejo"}, {"viejo", " \n"}, {"noir", "mío"}, {"nada", "algo"},
  };
  for (const auto& [from, to] : refused) {
    SCOPED_TRACE(from + " → " + to);
    // Every case expects the same text, so a toast left from the case before could pass for this
    // one's.
    advance(3);
    s.renameLUT(from, to);
    EXPECT_EQ(s.toast(), "no se pudo renombrar");
    EXPECT_EQ(s.look(), look);
    EXPECT_EQ(s.userLUTs(), (NameList{"otro", "viejo"}));
    // The raw text is compared, so even a rewrite with equal looks but other spacing would show.
    EXPECT_EQ(readFile(home.looksJSON()), before);
  }
}

TEST_F(LUTTest, DeleteOfAUserLUTSaysWhichLooksLostIt) {
  writeFile(home.looksJSON(), kLooksUsingViejo);
  writeFile(home.lutFolder() / "viejo.cube", cubeText());
  const std::string before = readFile(home.looksJSON());
  Studio& s = start({"-look", "uno"});
  lines.clear();
  s.deleteLUT("viejo");
  EXPECT_FALSE(fs::exists(home.lutFolder() / "viejo.cube"));
  EXPECT_FALSE(s.look().lut);
  EXPECT_EQ(s.look().lutAmount, 0.7);
  EXPECT_EQ(s.toast(), "lut borrado");
  // "uno" names the LUT twice but is listed once; "dos" uses it only in a layer and still counts.
  EXPECT_EQ(lines, std::vector<std::string>{"tavelin: looks sin su lut \"viejo\" [\"uno\", \"dos\"]"});
  EXPECT_TRUE(s.userLUTs().empty());
  EXPECT_EQ(readFile(home.looksJSON()), before);  // the stored looks keep the name
  s.selectLook(s.userLooks()[0]);
  EXPECT_EQ(s.missingLUT(), "viejo");
}

TEST_F(LUTTest, DeleteNamesTheLookOnStageWhoseUnsavedLayerUsedIt) {
  writeFile(home.looksJSON(), kLooksUsingViejo);
  writeFile(home.lutFolder() / "viejo.cube", cubeText());
  Studio& s = start({"-look", "tres"});  // stored without the LUT
  // The stored "tres" never names the LUT, so it can only be listed because the look on stage is
  // searched too.
  s.addLayer(LayerKind::lut, "viejo");
  lines.clear();
  s.deleteLUT("viejo");
  EXPECT_EQ(lines, std::vector<std::string>{"tavelin: looks sin su lut \"viejo\" [\"uno\", \"dos\", \"tres\"]"});
}

TEST_F(LUTTest, DeleteOfABuiltInOrAbsentNameIsRefused) {
  // This look uses noir, so a delete wrongly carried out would show as a lost LUT in the look.
  Studio& s = start({"-look", "noir film"});
  for (const std::string name : {"noir", "nada", ""}) {
    SCOPED_TRACE(name);
    advance(3);
    s.deleteLUT(name);
    EXPECT_EQ(s.toast(), "no se pudo borrar");
    EXPECT_EQ(s.look().lut, "noir");
    EXPECT_EQ(s.lutNames(), (NameList{"moonrise", "noir", "teal-orange", "velva-pastel"}));
  }
}

TEST_F(LUTTest, DeleteOfAUserLUTShadowingABuiltInKeepsTheName) {
  // Written straight into the folder, because an import would have named it "noir 2".
  writeFile(home.lutFolder() / "noir.cube", cubeText());
  Studio& s = start({"-look", "noir film"});
  lines.clear();
  s.deleteLUT("noir");
  EXPECT_FALSE(fs::exists(home.lutFolder() / "noir.cube"));
  EXPECT_EQ(s.toast(), "lut borrado");
  EXPECT_EQ(s.look().lut, "noir");  // the built-in one takes over
  EXPECT_EQ(s.currentLUT(), "noir");
  // The name still resolves, so no look has lost its LUT and no line is printed.
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tavelin::testing
