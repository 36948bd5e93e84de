// Encoding and lenient decoding of the JSON form of looks, layers and framings.
#include "model/LookCoding.h"

#include <cmath>
#include <cstdint>

namespace tavelin {

namespace {

// Converts looks, layers and framings to JSON and back. Encoding builds a Json tree from the
// inside out, passing each double through number(), and dump() turns the tree into text. Decoding
// parses the text, checks the outer shape, then reads members through the small typed readers,
// which return nothing on a mismatch so that the caller can supply a default. Failures on both
// ways are reported as LookCodingError.
Json number(double v, std::string_view key) {
  if (!std::isfinite(v))
    throw LookCodingError("no se puede escribir en JSON el número no finito de \"" + std::string(key) + "\"");
  return Json(v);
}

Json numbers(const ParamValues& values, std::string_view key) {
  Json out = Json::object();
  // The path goes into the error text, so a bad grain value in a layer is reported as
  // "params.grain".
  for (const auto& [k, v] : values) out[k] = number(v, std::string(key) + "." + k);
  return out;
}

// A member of an object, or nothing when it is missing or null.
const Json* member(const Json& object, const char* key) {
  // The returned pointer refers into object and is valid only while that object lives unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<double> readNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // A value built in memory may hold a number that is not finite: no number the model can hold.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> numberAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? readNumber(*v) : std::nullopt;
}

std::optional<bool> boolAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> stringAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Integers only, within the signed 64-bit range. The reader decided from the number's text whether
// it is whole ("3.0" is, "1.5" is not), so a double here is never read as one.
std::optional<int64_t> integerAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  // The unsigned test must come first, because the library's is_number_integer() is also true for
  // unsigned values. 9223372036854775808 is one above INT64_MAX and gives nothing here, where a
  // direct get<int64_t>() would not preserve it.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// The dictionary reads whole or not at all: one member that is not a number empties it.
ParamValues valuesAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_object()) return {};
  ParamValues out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    const std::optional<double> d = readNumber(it.value());
    // Drops the entries gathered so far. A null inside the dictionary counts as a bad member too,
    // unlike a null member of the enclosing object, which just takes its default.
    if (!d) return {};
    out.insert_or_assign(it.key(), *d);
  }
  return out;
}

// A missing or malformed id is replaced by a fresh random one, so decoding the same text twice
// then gives objects that differ in id.
Uuid idAt(const Json& object) {
  if (std::optional<std::string> s = stringAt(object, "id"))
    if (std::optional<Uuid> u = Uuid::parse(*s)) return *u;
  return Uuid::random();
}

void requireObject(const Json& json, const char* what) {
  if (!json.is_object()) throw LookCodingError(std::string(what) + ": se esperaba un objeto JSON");
}

Json parseText(std::string_view text, const char* what) {
  // Meaningful only when read() returns nothing, so it is looked at after the success case has
  // returned.
  JsonReader::Failure failure{};
  std::optional<Json> json = JsonReader::read(text, &failure);
  if (json) return std::move(*json);
  if (failure == JsonReader::Failure::tooDeep)
    throw LookCodingError(std::string(what) + ": el texto anida más de " + std::to_string(JsonReader::maxDepth) +
                          " niveles");
  throw LookCodingError(std::string(what) + ": el texto no es JSON válido");
}

std::string dump(const Json& json) {
  // The library's default dump() throws on strings that are not valid UTF-8, such as a look name
  // with broken bytes. Translating the exception leaves callers one error type to catch.
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    throw LookCodingError(std::string("no se puede escribir en JSON: ") + e.what());
  }
}

}  // namespace

Json toJson(LayerKind kind) { return std::string(rawValue(kind)); }
Json toJson(FrameAspect aspect) { return std::string(rawValue(aspect)); }
Json toJson(Param param) { return std::string(rawValue(param)); }

Json toJson(const Framing& f) {
  Json out = Json::object();
  out["zoom"] = number(f.zoom, "zoom");
  out["panX"] = number(f.panX, "panX");
  out["panY"] = number(f.panY, "panY");
  out["quarter"] = f.quarter;
  out["straighten"] = number(f.straighten, "straighten");
  out["flipH"] = f.flipH;
  out["flipV"] = f.flipV;
  out["aspect"] = toJson(f.aspect);
  out["letterbox"] = f.letterbox;
  return out;
}

Json toJson(const Layer& layer) {
  Json out = Json::object();
  out["id"] = layer.id.string();
  out["kind"] = toJson(layer.kind);
  out["enabled"] = layer.enabled;
  out["opacity"] = number(layer.opacity, "opacity");
  out["params"] = numbers(layer.params, "params");
  // An absent LUT leaves the key out instead of writing null; the decoder treats both alike.
  if (layer.lut) out["lut"] = *layer.lut;
  return out;
}

Json toJson(const Look& look) {
  Json out = Json::object();
  out["id"] = look.id.string();
  out["name"] = look.name;
  out["isBuiltIn"] = look.isBuiltIn;
  out["values"] = numbers(look.values, "values");
  if (look.lut) out["lut"] = *look.lut;
  // Written whether or not there is a LUT, so a lone amount survives a round trip.
  if (look.lutAmount) out["lutAmount"] = number(*look.lutAmount, "lutAmount");
  Json layers = Json::array();
  for (const Layer& layer : look.layers) layers.push_back(toJson(layer));
  // Present even for a look without layers, as an empty array.
  out["layers"] = std::move(layers);
  if (look.framing) out["framing"] = toJson(*look.framing);
  return out;
}

std::string encodeLooks(std::span<const Look> looks) {
  Json out = Json::array();
  for (const Look& look : looks) out.push_back(toJson(look));
  return dump(out);
}

std::string encodeFraming(const Framing& framing) { return dump(toJson(framing)); }

// Falls back to lut twice over: for a value that is not a string, and for a string that names no
// kind.
LayerKind layerKindFromJson(const Json& json) {
  if (!json.is_string()) return LayerKind::lut;
  return layerKindFromRaw(json.get_ref<const std::string&>()).value_or(LayerKind::lut);
}

FrameAspect frameAspectFromJson(const Json& json) {
  if (!json.is_string()) return FrameAspect::libre;
  return frameAspectFromRaw(json.get_ref<const std::string&>()).value_or(FrameAspect::libre);
}

Param paramFromJson(const Json& json) {
  if (json.is_string())
    if (std::optional<Param> p = paramFromRaw(json.get_ref<const std::string&>())) return *p;
  // Bad UTF-8 is replaced while building the message; a strict dump would throw the library's own
  // exception here instead of LookCodingError.
  throw LookCodingError("parámetro desconocido: " + json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Framing framingFromJson(const Json& json) {
  requireObject(json, "encuadre");
  Framing f;
  f.zoom = numberAt(json, "zoom").value_or(1);
  f.panX = numberAt(json, "panX").value_or(0);
  f.panY = numberAt(json, "panY").value_or(0);
  f.quarter = integerAt(json, "quarter").value_or(0);
  f.straighten = numberAt(json, "straighten").value_or(0);
  f.flipH = boolAt(json, "flipH").value_or(false);
  f.flipV = boolAt(json, "flipV").value_or(false);
  // member() filters out a missing or null aspect, and frameAspectFromJson() deals with a wrong
  // type or an unknown name.
  const Json* aspect = member(json, "aspect");
  f.aspect = aspect ? frameAspectFromJson(*aspect) : FrameAspect::libre;
  f.letterbox = boolAt(json, "letterbox").value_or(false);
  return f;
}

// Does not go through Layer::init, so no seeds are added: a layer without params keeps an empty
// map, and its reads depend on the defaults that Layer::value passes along. Missing enabled and
// opacity give a visible layer at full strength, true and 1.
Layer layerFromJson(const Json& json) {
  requireObject(json, "capa");
  Layer layer;
  layer.id = idAt(json);
  const Json* kind = member(json, "kind");
  layer.kind = kind ? layerKindFromJson(*kind) : LayerKind::lut;
  layer.enabled = boolAt(json, "enabled").value_or(true);
  layer.opacity = numberAt(json, "opacity").value_or(1);
  layer.params = valuesAt(json, "params");
  layer.lut = stringAt(json, "lut");
  return layer;
}

Look lookFromJson(const Json& json) {
  requireObject(json, "look");
  Look look;
  look.id = idAt(json);
  look.name = stringAt(json, "name").value_or("look");
  look.isBuiltIn = boolAt(json, "isBuiltIn").value_or(false);
  look.values = valuesAt(json, "values");
  look.lut = stringAt(json, "lut");
  look.lutAmount = numberAt(json, "lutAmount");
  // The layer list reads whole or not at all: one element that is not an object empties it.
  if (const Json* layers = member(json, "layers"); layers && layers->is_array()) {
    // The whole list is checked before anything is converted, because layerFromJson() throws on a
    // non-object and would abort the entire look. With [{...}, 5] the look survives with no
    // layers.
    bool allObjects = true;
    for (const Json& e : *layers) allObjects = allObjects && e.is_object();
    if (allObjects)
      for (const Json& e : *layers) look.layers.push_back(layerFromJson(e));
  }
  // A framing of the wrong type is skipped here for the same reason, leaving look.framing empty.
  if (const Json* framing = member(json, "framing"); framing && framing->is_object())
    look.framing = framingFromJson(*framing);
  return look;
}

std::vector<Look> decodeLooks(std::string_view text) {
  const Json json = parseText(text, "looks.json");
  if (!json.is_array()) throw LookCodingError("looks.json: se esperaba una lista JSON");
  // Stricter than the layer list: one element that is not an object rejects the whole text. An
  // empty object passes and becomes a look named "look" with a random id, no values and no layers.
  for (const Json& e : json)
    if (!e.is_object()) throw LookCodingError("looks.json: un elemento de la lista no es un objeto");
  std::vector<Look> looks;
  looks.reserve(json.size());
  for (const Json& e : json) looks.push_back(lookFromJson(e));
  return looks;
}

// A framing text of {} is valid and gives zoom 1, no pan, no rotation and aspect libre.
Framing decodeFraming(std::string_view text) { return framingFromJson(parseText(text, "encuadre")); }

}  // namespace tavelin
