// The JSON form of looks, layers and framings: key order, optional members, lenient decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"

namespace tavelin {
namespace {

// Checks that looks survive the trip through JSON text and that damaged input degrades in a
// predictable way. Encoding is strict: one number or text that JSON cannot hold makes the whole
// call throw LookCodingError. Decoding works on two levels: invalid JSON or a top-level value of
// the wrong shape throws, while a bad member inside an object falls back to its default and leaves
// its neighbours alone. decodeLooks and decodeFraming start from text, the FromJson functions from
// a value already parsed, which the parse helper gets from JsonReader and which must therefore be
// valid JSON.
Json parse(std::string_view text) { return JsonReader::read(text).value(); }

// Names come out in iteration order and are not sorted here, so the comparisons below also check
// order. A Json type that sorted its members would put isBuiltIn before name and fail them.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Sets every optional member and picks numbers that a tidying codec would alter: a quarter of -5
// reduced modulo 4 would come back as 3, and an opacity of 1.7 limited to 1 would lose the excess.
Look fullLook() {
  Look look{.name = "ñandú · 1",
            .isBuiltIn = true,
            .values = {{"contrast", 0.25}, {"grainSize", 3.5}, {"fade", 1e-300}},
            .lut = "teal-orange",
            .lutAmount = 0.35,
            .layers = {Layer{.kind = LayerKind::grano, .params = {{"grain", 0.45}, {"grainSize", 1.5}}},
                       Layer{.kind = LayerKind::lut, .enabled = false, .opacity = 0.1, .lut = "x"},
                       Layer{.kind = LayerKind::luz, .opacity = 1.7, .params = {{"k.az", -0.1}}}},
            .framing = Framing{.zoom = 0.5, .panX = -3, .panY = 0.1, .quarter = -5, .straighten = 60,
                               .flipH = true, .aspect = FrameAspect::scope, .letterbox = true}};
  return look;
}

TEST(LookCoding, KeysInOrderAndOptionalMembersOnlyWhenPresent) {
  const Json full = toJson(fullLook());
  EXPECT_EQ(keys(full), (std::vector<std::string>{"id", "name", "isBuiltIn", "values", "lut", "lutAmount",
                                                  "layers", "framing"}));
  EXPECT_EQ(keys(full["layers"][0]), (std::vector<std::string>{"id", "kind", "enabled", "opacity", "params"}));
  // This layer has no parameters, yet params is still written; only lut depends on being set.
  EXPECT_EQ(keys(full["layers"][1]),
            (std::vector<std::string>{"id", "kind", "enabled", "opacity", "params", "lut"}));
  // flipV is left at its default in fullLook and still appears, so framing members are not dropped
  // for holding their defaults.
  EXPECT_EQ(keys(full["framing"]), (std::vector<std::string>{"zoom", "panX", "panY", "quarter", "straighten",
                                                             "flipH", "flipV", "aspect", "letterbox"}));
  // The number type matters as well as the value: framingFromJson reads a double built in memory
  // as wrong-typed and falls back to 0.
  EXPECT_TRUE(full["framing"]["quarter"].is_number_integer());
  EXPECT_EQ(full["framing"]["aspect"], "2,39:1");
  EXPECT_EQ(full["layers"][0]["kind"], "grano");

  Look bare{.name = "n"};
  EXPECT_EQ(keys(toJson(bare)), (std::vector<std::string>{"id", "name", "isBuiltIn", "values", "layers"}));
  // lut and lutAmount are written independently, so either can stand in the file without the
  // other.
  Look lutOnly{.name = "n", .lut = "a"};
  EXPECT_EQ(keys(toJson(lutOnly)), (std::vector<std::string>{"id", "name", "isBuiltIn", "values", "lut", "layers"}));
  Look amountOnly{.name = "n", .lutAmount = 0.5};
  EXPECT_EQ(keys(toJson(amountOnly)),
            (std::vector<std::string>{"id", "name", "isBuiltIn", "values", "lutAmount", "layers"}));

  // Identifiers are written in upper case.
  const std::string id = full["id"];
  EXPECT_EQ(id, fullLook().id.string().size() == 36 ? id : "");
  // Testing a to f is enough, because digits and hyphens have no case.
  for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'f') << id;
}

TEST(LookCoding, RoundTripGivesAnEqualLook) {
  // These doubles break under shortened printing. 0.1 + 0.2 is 0.30000000000000004, so an encoder
  // that wrote fewer digits would bring back 0.3 and fail the equality.
  const std::vector<Look> looks = {fullLook(), Look{.name = ""},
                                   Look{.name = "extremes",
                                        .values = {{"a", std::numeric_limits<double>::max()},
                                                   {"b", std::numeric_limits<double>::denorm_min()},
                                                   {"c", -0.0},
                                                   {"d", 0.1 + 0.2}},
                                        .framing = Framing{.quarter = INT64_MIN}}};
  const std::vector<Look> back = decodeLooks(encodeLooks(looks));
  EXPECT_EQ(back, looks);
  // -0.0 compares equal to 0.0, so the equality above cannot notice a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(back[2].values.at("c")));
  EXPECT_EQ(decodeLooks(encodeLooks({})), std::vector<Look>{});
  // Every shipped look, with all its effect parameters, survives the file unchanged.
  EXPECT_EQ(decodeLooks(encodeLooks(builtInLooks())), builtInLooks());
  Framing f{.zoom = 2.5, .quarter = 7, .flipV = true, .aspect = FrameAspect::w4h5};
  EXPECT_EQ(decodeFraming(encodeFraming(f)), f);
}

TEST(LookCoding, NonFiniteNumbersFailTheWholeEncoding) {
  // JSON has no spelling for these values. Writing null in their place would read back as an
  // absent member and lose the setting silently, which is why the encoder has to throw.
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    // Each copy spoils one place only: the look's values, the LUT amount, a layer's opacity, a
    // layer's parameter and the framing. A check left out on one of these paths then fails on its
    // own.
    Look a = fullLook();
    a.values["fade"] = v;
    Look b = fullLook();
    b.lutAmount = v;
    Look c = fullLook();
    c.layers[2].opacity = v;
    Look d = fullLook();
    d.layers[0].params["grain"] = v;
    Look e = fullLook();
    e.framing->straighten = v;
    for (const Look& look : {a, b, c, d, e}) {
      // The spoiled look stands behind a good one, so the call must throw even after an entry that
      // could be written.
      const std::vector<Look> list = {fullLook(), look};
      EXPECT_THROW(encodeLooks(list), LookCodingError);
      EXPECT_THROW(toJson(look), LookCodingError);
    }
    EXPECT_THROW(encodeFraming(Framing{.zoom = v}), LookCodingError);
  }
  // The bytes 0xff and 0xfe never occur in UTF-8, so this name cannot become JSON text, and the
  // failure must surface as the same exception type as a bad number.
  Look badText{.name = "\xff\xfe"};
  EXPECT_THROW(encodeLooks({&badText, 1}), LookCodingError);
}

TEST(LookCoding, EmptyObjectReadsWithEveryDefault) {
  const Look a = lookFromJson(parse("{}"));
  const Look b = lookFromJson(parse("{}"));
  EXPECT_EQ(a.name, "look");
  EXPECT_FALSE(a.isBuiltIn);
  EXPECT_TRUE(a.values.empty());
  EXPECT_FALSE(a.lut || a.lutAmount || a.framing);
  EXPECT_TRUE(a.layers.empty());
  // A missing id is replaced by a new one at each decode. Two looks read from the same text
  // therefore differ, and neither carries the default-constructed Uuid().
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, Uuid());

  const Layer l = layerFromJson(parse("{}"));
  // lut is both the kind of a layer that names none and the fallback for a kind that cannot be
  // read.
  EXPECT_EQ(l.kind, LayerKind::lut);
  EXPECT_TRUE(l.enabled);
  EXPECT_EQ(l.opacity, 1);
  EXPECT_TRUE(l.params.empty());
  EXPECT_FALSE(l.lut);

  EXPECT_EQ(framingFromJson(parse("{}")), Framing::identity());
}

TEST(LookCoding, WrongTypedMembersTakeTheirDefaults) {
  // Every key of the look holds a value of the wrong type.
  const Look look = lookFromJson(parse(
      R"({"id":"not-a-uuid","name":7,"isBuiltIn":"yes","values":[1],"lut":3,"lutAmount":"0.5",
          "layers":{"a":1},"framing":[1]})"));
  EXPECT_EQ(look.name, "look");
  EXPECT_FALSE(look.isBuiltIn);
  EXPECT_TRUE(look.values.empty());
  EXPECT_FALSE(look.lut || look.lutAmount || look.framing);
  EXPECT_TRUE(look.layers.empty());

  // null reads as no value; unknown keys are ignored; each key stands alone.
  const Look nulls = lookFromJson(parse(
      R"({"name":"n","lut":null,"lutAmount":null,"framing":null,"extra":{"x":1},"values":{"fade":0.5}})"));
  EXPECT_EQ(nulls.name, "n");
  EXPECT_FALSE(nulls.lut || nulls.lutAmount || nulls.framing);
  EXPECT_EQ(nulls.values, (ParamValues{{"fade", 0.5}}));
  // The unreadable amount does not take the LUT down with it. The look ends up with no amount,
  // which sameSettings treats as full strength.
  const Look amount = lookFromJson(parse(R"({"lut":"a","lutAmount":"x"})"));
  EXPECT_EQ(amount.lut, "a");
  EXPECT_FALSE(amount.lutAmount);

  // One string among the parameters discards the whole map, so the valid a goes with b. "Grano"
  // fails because kinds match case-sensitively.
  const Layer layer = layerFromJson(parse(
      R"({"id":12,"kind":"Grano","enabled":1,"opacity":"1","params":{"a":1,"b":"2"},"lut":false})"));
  EXPECT_EQ(layer.kind, LayerKind::lut);
  EXPECT_TRUE(layer.enabled);
  EXPECT_EQ(layer.opacity, 1);
  EXPECT_TRUE(layer.params.empty());
  EXPECT_FALSE(layer.lut);
  EXPECT_EQ(layerFromJson(parse(R"({"kind":5})")).kind, LayerKind::lut);
  // Files carry raw names, not labels: "píxel" is the shown text, "pixel" the stored one.
  EXPECT_EQ(layerFromJson(parse(R"({"kind":"píxel"})")).kind, LayerKind::lut);
  EXPECT_EQ(layerFromJson(parse(R"({"kind":"pixel"})")).kind, LayerKind::pixel);
  // true is also the default, so only a false that gets through proves the member is read at all.
  EXPECT_FALSE(layerFromJson(parse(R"({"enabled":false})")).enabled);
  // Integers read as numbers; values are stored as written, never clamped.
  const Layer wide = layerFromJson(parse(R"({"opacity":3,"params":{"x":-40,"y":18446744073709551615}})"));
  EXPECT_EQ(wide.opacity, 3);
  EXPECT_EQ(wide.params.at("x"), -40);
  // 2^64 - 1 does not fit a signed 64-bit integer and rounds to 2^64 as a double. The expected
  // literal rounds the same way, so the comparison is exact.
  EXPECT_EQ(wide.params.at("y"), 18446744073709551615.0);

  // Lower-case identifiers read; the same identifier comes back.
  const Look lower = lookFromJson(parse(R"({"id":"6e1c2c4a-3b0b-4c55-9c0e-a5d9b7000001"})"));
  EXPECT_EQ(lower.id.string(), "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001");
}

// An element that is not an object empties the whole list, so the valid vhs layer before the 5 is
// lost too. An element that is an object stays, with defaults for the members it cannot supply.
TEST(LookCoding, LayerListsReadWholeOrNotAtAll) {
  EXPECT_TRUE(lookFromJson(parse(R"({"layers":[{"kind":"vhs"},5]})")).layers.empty());
  const Look two = lookFromJson(parse(R"({"layers":[{"kind":"vhs","opacity":"x"},{}]})"));
  ASSERT_EQ(two.layers.size(), 2u);
  EXPECT_EQ(two.layers[0].kind, LayerKind::vhs);
  EXPECT_EQ(two.layers[0].opacity, 1);
  EXPECT_EQ(two.layers[1].kind, LayerKind::lut);
  // Layers without an id each receive their own, so two of them in one list stay distinguishable.
  EXPECT_NE(two.layers[0].id, two.layers[1].id);
  EXPECT_TRUE(lookFromJson(parse(R"({"layers":[null]})")).layers.empty());
}

TEST(LookCoding, FramingMembers) {
  // An expected value of {} is the default framing, meaning that the member was refused. For -0.0
  // it is also the number's own value, zero.
  struct Case {
    const char* json;
    Framing expected;
  };
  // quarter takes a number of whole value within the signed 64-bit range, however it is spelled:
  // 3.0 reads as 3 and 2e1 as 20. The decision must rest on the written digits, not on a double.
  // 9223372036854775807.0 would round up to 2^63, one past the maximum, and 1.00000000000000000001
  // would round to 1 and be accepted by mistake.
  const Case cases[] = {
      {R"({"aspect":"scope"})", {}},
      {R"({"aspect":"2,39"})", {}},
      {R"({"aspect":"2,39:1"})", {.aspect = FrameAspect::scope}},
      {R"({"aspect":"16:9","letterbox":true})", {.aspect = FrameAspect::w16h9, .letterbox = true}},
      {R"({"aspect":1})", {}},
      {R"({"quarter":5})", {.quarter = 5}},
      {R"({"quarter":-7})", {.quarter = -7}},
      {R"({"quarter":1.5})", {}},
      {R"({"quarter":3.0})", {.quarter = 3}},
      {R"({"quarter":2e1})", {.quarter = 20}},
      {R"({"quarter":9223372036854775807})", {.quarter = INT64_MAX}},
      {R"({"quarter":9223372036854775807.0})", {.quarter = INT64_MAX}},
      {R"({"quarter":9223372036854775808})", {}},
      {R"({"quarter":-9223372036854775808})", {.quarter = INT64_MIN}},
      {R"({"quarter":-9223372036854775809})", {}},
      {R"({"quarter":1.00000000000000000001})", {}},
      {R"({"quarter":-0.0})", {}},
      {R"({"quarter":1e300})", {}},
      {R"({"quarter":1e400})", {}},
      {R"({"quarter":"1"})", {}},
      {R"({"zoom":0.25,"panX":9,"panY":-9,"straighten":-80})",
       {.zoom = 0.25, .panX = 9, .panY = -9, .straighten = -80}},
      {R"({"zoom":"2","flipH":"true","flipV":1})", {}},
      {R"({"zoom":null,"flipH":true})", {.flipH = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(framingFromJson(parse(c.json)), c.expected) << c.json;
}

TEST(LookCoding, DecodingNeverYieldsANonFiniteNumber) {
  // NaN and Infinity are no JSON.
  for (const char* text : {R"([{"lutAmount":NaN}])", R"([{"framing":{"zoom":Infinity}}])"})
    EXPECT_THROW(decodeLooks(text), LookCodingError) << text;
  // A value built in memory may still hold one: it reads as wrong-typed. A double is no integer.
  const double inf = std::numeric_limits<double>::infinity();
  // Built directly, this value bypasses the reader, so the decoders must refuse inf and NaN
  // themselves. The NaN in values empties that map, including the good fade, while the framing
  // loses only zoom and keeps panX.
  Json json = {{"lutAmount", inf},
               {"values", {{"fade", 0.5}, {"hue", std::nan("")}}},
               {"framing", {{"zoom", -inf}, {"panX", 0.5}, {"quarter", 3.0}}},
               {"layers", {{{"opacity", inf}}}}};
  const Look look = lookFromJson(json);
  EXPECT_FALSE(look.lutAmount);
  EXPECT_TRUE(look.values.empty());
  ASSERT_TRUE(look.framing);
  EXPECT_EQ(look.framing->zoom, 1);
  EXPECT_EQ(look.framing->panX, 0.5);
  // The text 3.0 reads as 3 after parsing, but a plain double in memory no longer shows how it was
  // written and falls back to 0.
  EXPECT_EQ(look.framing->quarter, 0);
  ASSERT_EQ(look.layers.size(), 1u);
  EXPECT_EQ(look.layers[0].opacity, 1);
}

TEST(LookCoding, WholeValuesThatAreNotObjectsFail) {
  // A non-object element throws at this level, unlike in a look's layers, where it only empties
  // the list. Text after the closing bracket, as in "[{}] x", is refused as well.
  for (const char* text : {"", "{}", "3", "\"x\"", "null", "[{}, 1]", "[[]]", "[{},", "[{}] x"})
    EXPECT_THROW(decodeLooks(text), LookCodingError) << text;
  // An empty array is a valid file with no looks; an empty string is not.
  EXPECT_EQ(decodeLooks("[]").size(), 0u);
  EXPECT_EQ(decodeLooks(" [ {} , {\"name\":\"b\"} ] ").at(1).name, "b");
  // The fourth text is a JSON string that contains braces. It is not parsed a second time, so it
  // counts as a string and throws.
  for (const char* text : {"[]", "1", "null", "\"{}\"", "{"})
    EXPECT_THROW(decodeFraming(text), LookCodingError) << text;
  // The functions that take a parsed value make the same check themselves, so callers that skip
  // the text decoders get the same exception.
  EXPECT_THROW(lookFromJson(parse("[]")), LookCodingError);
  EXPECT_THROW(layerFromJson(parse("null")), LookCodingError);
  EXPECT_THROW(framingFromJson(parse("2")), LookCodingError);
}

// A number beyond the double range is unreadable for its own key only; every other key, look and
// layer of the file still reads.
TEST(LookCoding, AnUnreadableNumberFallsBackForItsOwnKey) {
  // A double ends near 1.8e308, so 1e400 and -1e999 have no finite value. They stand in a look, a
  // layer, a framing and a values map to show how far each fallback reaches.
  const std::vector<Look> looks = decodeLooks(
      R"([{"name":"a","lutAmount":1e400,"values":{"fade":0.5},"layers":[{"kind":"vhs","opacity":-1e999}],)"
      R"("framing":{"zoom":1e400,"panX":0.5}},{"name":"b","values":{"hue":1e400,"fade":0.2}}])");
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(looks[0].name, "a");
  EXPECT_FALSE(looks[0].lutAmount);
  EXPECT_EQ(looks[0].values, (ParamValues{{"fade", 0.5}}));
  ASSERT_EQ(looks[0].layers.size(), 1u);
  EXPECT_EQ(looks[0].layers[0].kind, LayerKind::vhs);
  EXPECT_EQ(looks[0].layers[0].opacity, 1);
  // panX follows the failing zoom in the same object, so reading has to go on after a bad member.
  EXPECT_EQ(looks[0].framing, (Framing{.panX = 0.5}));
  EXPECT_EQ(looks[1].name, "b");
  EXPECT_TRUE(looks[1].values.empty());  // the dictionary reads whole or not at all
  EXPECT_EQ(decodeFraming(R"({"zoom":2,"straighten":-1e400})"), (Framing{.zoom = 2}));
  // Underflow is a number: zero.
  EXPECT_EQ(decodeLooks(R"([{"lutAmount":1e-400}])").at(0).lutAmount, 0.0);
  // Neither may stand where an object must.
  EXPECT_THROW(decodeLooks("[1e400]"), LookCodingError);
  // At the top level there is no key whose default could step in, so the unreadable number makes
  // the call throw.
  EXPECT_THROW(decodeFraming("1e400"), LookCodingError);
}

// Nesting beyond the reader's bound, even in a member no key reads, is an invalid document and
// never a crash, wherever the deep value stands.
TEST(LookCoding, NestingIsBounded) {
  // depth counts the brackets open at the innermost point: nested(2) is [[]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const int deepest = JsonReader::maxDepth - 2;  // inside the array and the look object
  EXPECT_EQ(decodeLooks("[{\"x\":" + nested(deepest) + ",\"name\":\"a\"}]").at(0).name, "a");
  // A framing has only its own object around the member, one level less than a look in its array,
  // so the member may go one level deeper.
  EXPECT_EQ(decodeFraming("{\"x\":" + nested(deepest + 1) + ",\"zoom\":2}").zoom, 2);
  // The first depth is exactly one past the bound and catches an off-by-one. The second is large
  // enough to strain the stack of code that recurses once per level.
  for (int depth : {deepest + 1, 90'000}) {
    SCOPED_TRACE(depth);
    EXPECT_THROW(decodeLooks("[{\"x\":" + nested(depth) + ",\"name\":\"a\"}]"), LookCodingError);
    // The deep member now comes last, after a name that has already been read; the document must
    // still fail as a whole.
    EXPECT_THROW(decodeLooks("[{\"name\":\"a\",\"x\":" + nested(depth) + "}]"), LookCodingError);
    EXPECT_THROW(decodeFraming("{\"x\":" + nested(depth + 1) + ",\"zoom\":2}"), LookCodingError);
    const std::string objects = [&] {
      std::string s;
      // The loop runs depth + 1 times to match the closing braces: a depth of 1 gives
      // {"k":{"k":1}}. Objects have to count towards the bound just as arrays do.
      for (int i = 0; i <= depth; ++i) s += "{\"k\":";
      return s + "1" + std::string(depth + 1, '}');
    }();
    EXPECT_THROW(decodeFraming("{\"x\":" + objects + ",\"zoom\":2}"), LookCodingError);
  }
  // The outer array adds a level to nested(maxDepth), so this is one too many. A try block is used
  // because the message is inspected too.
  try {
    decodeLooks("[" + nested(JsonReader::maxDepth) + "]");
    ADD_FAILURE();
  } catch (const LookCodingError& e) {
    // The message has to name the bound, and the literal must be changed together with
    // JsonReader::maxDepth.
    EXPECT_NE(std::string(e.what()).find("256"), std::string::npos) << e.what();
  }
}

TEST(LookCoding, EnumerationsOnTheirOwn) {
  EXPECT_EQ(toJson(LayerKind::oleo), "oleo");
  EXPECT_EQ(toJson(FrameAspect::w9h16), "9:16");
  EXPECT_EQ(toJson(Param::grainSize), "grainSize");
  EXPECT_EQ(paramFromJson(Json("chiaro")), Param::chiaro);
  // An unknown parameter name throws, whereas an unknown layer kind falls back to lut, as the
  // label "halación" does below.
  EXPECT_THROW(paramFromJson(Json("Chiaro")), LookCodingError);
  EXPECT_THROW(paramFromJson(Json(3)), LookCodingError);
  EXPECT_EQ(layerKindFromJson(Json("halación")), LayerKind::lut);
  EXPECT_EQ(frameAspectFromJson(Json("4:3")), FrameAspect::w4h3);
  // The reader returns lut for a name it does not know, so only comparing with k itself reveals a
  // kind missing from its table.
  for (LayerKind k : allLayerKinds()) EXPECT_EQ(layerKindFromJson(toJson(k)), k);
  for (FrameAspect a : allFrameAspects()) EXPECT_EQ(frameAspectFromJson(toJson(a)), a);
}

TEST(LookCoding, NewGranoLayerExample) {
  Look look{.name = "g", .layers = {Layer{.kind = LayerKind::grano, .params = {{"grain", 0.45}, {"grainSize", 1.5}}}}};
  // Looks at the written text as plain JSON instead of decoding it to a Look, so a mistake shared
  // by encoder and decoder cannot cancel out.
  const Json json = parse(encodeLooks({&look, 1}))[0];
  const Json& layer = json["layers"][0];
  EXPECT_EQ(layer["kind"], "grano");
  EXPECT_EQ(layer["enabled"], true);
  EXPECT_EQ(layer["opacity"].get<double>(), 1);
  EXPECT_EQ(layer["params"]["grain"].get<double>(), 0.45);
  EXPECT_EQ(layer["params"]["grainSize"].get<double>(), 1.5);
}

}  // namespace
}  // namespace tavelin
