// A strict JSON reader with an explicit stack of open containers, numbers read from their text.
#include "model/JsonReader.h"

#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Text.h"

namespace tavelin {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }

  std::optional<Json> document(JsonReader::Failure& failure) {
    failure = JsonReader::Failure::syntax;
    // Each open array or object, with the key its next member goes under and, for a large
    // object, where each key stands.
    struct Open {
      Json container;
      std::string key;
      std::unordered_map<std::string, size_t> index;
    };
    std::vector<Open> open;
    for (;;) {
      // A value starts here.
      skipSpace();
      if (atEnd()) return std::nullopt;
      Json value;
      const char c = s_[i_];
      if (c == '[' || c == '{') {
        if (open.size() >= static_cast<size_t>(JsonReader::maxDepth)) {
          failure = JsonReader::Failure::tooDeep;
          return std::nullopt;
        }
        ++i_;
        open.push_back({c == '[' ? Json::array() : Json::object(), {}, {}});
        skipSpace();
        if (atEnd()) return std::nullopt;
        if (s_[i_] != (c == '[' ? ']' : '}')) {
          if (c == '{' && !key(open.back().key)) return std::nullopt;
          continue;  // the first element's value
        }
        ++i_;
        value = std::move(open.back().container);
        open.pop_back();
      } else if (!scalar(value)) {
        return std::nullopt;
      }
      // The value is whole: it joins its container, and may complete it and those around it.
      for (;;) {
        if (open.empty()) {
          skipSpace();
          if (!atEnd()) return std::nullopt;
          return value;
        }
        Open& top = open.back();
        const bool array = top.container.is_array();
        if (array) top.container.push_back(std::move(value));
        else addMember(top.container, top.index, std::move(top.key), std::move(value));
        skipSpace();
        if (atEnd()) return std::nullopt;
        const char d = s_[i_++];
        if (d == ',') {
          if (!array && !key(top.key)) return std::nullopt;
          break;
        }
        if (d != (array ? ']' : '}')) return std::nullopt;
        value = std::move(top.container);
        open.pop_back();
      }
    }
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }

  void skipSpace() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A member's key and its colon.
  bool key(std::string& out) {
    out.clear();
    skipSpace();
    if (atEnd() || s_[i_] != '"' || !string(out)) return false;
    skipSpace();
    if (atEnd() || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool scalar(Json& out) {
    const char c = s_[i_];
    if (c == '"') {
      std::string text;
      if (!string(text)) return false;
      out = std::move(text);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    if (literal("true")) out = true;
    else if (literal("false")) out = false;
    else if (literal("null")) out = nullptr;
    else return false;
    return true;
  }

  std::optional<char32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    if (ec != std::errc() || end != s_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(v);
  }

  // A string from its opening quote: UTF-8 throughout, no raw control characters, and escapes
  // whose \u surrogates come in pairs.
  bool string(std::string& out) {
    ++i_;
    for (;;) {
      if (atEnd()) return false;
      const auto c = static_cast<uint8_t>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t length = base::utf8SequenceLength(s_, i_);
        if (length == 0) return false;
        out.append(s_.substr(i_, length));
        i_ += length;
        continue;
      }
      ++i_;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (atEnd()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::optional<char32_t> cp = hex4();
          if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return false;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return false;
            const std::optional<char32_t> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          base::appendUTF8(out, *cp);
          break;
        }
        default: return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read from its text.
  bool number(Json& out) {
    const size_t start = i_;
    auto digits = [&] {
      const size_t from = i_;
      while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') ++i_;
    if (!atEnd() && s_[i_] == '0') ++i_;
    else if (!digits()) return false;
    bool whole = true;
    if (!atEnd() && s_[i_] == '.') {
      ++i_;
      whole = false;
      if (!digits()) return false;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      whole = false;
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    const std::string_view t = s_.substr(start, i_ - start);
    const bool negative = t[0] == '-';
    if (whole && !negative) {
      uint64_t u = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
      if (ec == std::errc() && end == t.data() + t.size()) {
        out = u;
        return true;
      }
    } else if (const std::optional<int64_t> n = base::parseWholeDecimal(t); n && !(*n == 0 && negative)) {
      // Whole numbers are integers however they are written; -0.0 keeps its sign as a double.
      if (*n >= 0) out = static_cast<uint64_t>(*n);
      else out = *n;
      return true;
    }
    if (const std::optional<double> d = base::parseDecimal(t)) out = *d;
    else out = nullptr;  // beyond the double range: no number the model can hold
    return true;
  }

  // A repeated key keeps its first place and takes the last value, as nlohmann's parser does. The
  // ordered object is a vector of members and finds a key by walking them: a small object is
  // walked here too, a large one gets an index so that a file of many keys reads in linear time.
  static void addMember(Json& object, std::unordered_map<std::string, size_t>& index, std::string key, Json value) {
    constexpr size_t kIndexFrom = 16;
    auto& items = static_cast<std::vector<Json::object_t::value_type>&>(object.get_ref<Json::object_t&>());
    if (items.size() >= kIndexFrom && index.empty())
      for (size_t k = 0; k < items.size(); ++k) index.emplace(items[k].first, k);
    std::optional<size_t> at;
    if (!index.empty()) {
      if (auto it = index.find(key); it != index.end()) at = it->second;
    } else {
      for (size_t k = 0; k < items.size() && !at; ++k)
        if (items[k].first == key) at = k;
    }
    if (at) {
      items[*at].second = std::move(value);
      return;
    }
    if (!index.empty()) index.emplace(key, items.size());
    items.emplace_back(std::move(key), std::move(value));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<Json> JsonReader::read(std::string_view text, Failure* failure) {
  Failure why = Failure::syntax;
  std::optional<Json> value = Parser(text).document(why);
  if (!value && failure) *failure = why;
  return value;
}

}  // namespace tavelin
