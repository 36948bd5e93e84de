// The JSON reader against nlohmann's own parser, its number rules and its nesting bound.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/JsonReader.h"

namespace tavelin {
namespace {

// Texts on which the two parsers must agree: the same value, or both refusing.
TEST(JsonReader, AgreesWithNlohmannOnValidityAndValues) {
  const char* texts[] = {
      // values and white space
      "0", "-0", "1", "-1", "12.5", "-0.25e-3", "1E+2", "true", "false", "null", "\"\"", " [ ] ", "{}",
      "\t\r\n{\"a\" : [1, 2.5, \"x\", null, true, {\"b\": {}}]}\n", "[[[]]]",
      R"({"a":1,"a":2,"b":3})",  // a repeated key: the last value, in the first one's place
      "\xEF\xBB\xBF[1]",         // a byte-order mark is passed over
      // strings
      R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u20AC\ud83d\ude42")", R"("\u0000")", "\"ñandú · €\"",
      // refused
      "", " ", "[", "]", "[1,]", "[,1]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{'a':1}", "[1 2]",
      "01", "-", "+1", ".5", "1.", "1e", "1e+", "0x10", "NaN", "Infinity", "-Infinity", "tru", "nul",
      "truex", "[1]x", "[1]]", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\uD83D\"", "\"\\uDE42\"", "\"\\uD83D\\u0041\"",
      "\"a\tb\"", "\"a\nb\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\xEF\xBB",
      "[1]\xEF\xBB\xBF", "/* c */ 1", "[1] // c",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const std::optional<Json> ours = JsonReader::read(text);
    const bool valid = Json::accept(text);
    ASSERT_EQ(ours.has_value(), valid);
    if (valid) EXPECT_EQ(*ours, Json::parse(text));
  }
  // Many members, each key given twice: first places kept, last values taken.
  std::string wide = "{";
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 3000; ++i) wide += "\"k" + std::to_string(i * 7 % 3000) + "\":" + std::to_string(round * 10000 + i) + ",";
  wide += "\"end\":{\"k1\":[1,{\"k1\":2,\"k1\":3}]}}";
  const std::optional<Json> ours = JsonReader::read(wide);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, Json::parse(wide));
  EXPECT_EQ(ours->size(), 3001u);
}

TEST(JsonReader, WholeNumbersAreIntegersFromTheirText) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  const Case cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"5.0", Json::value_t::number_unsigned},
      {"2e1", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-7", Json::value_t::number_integer},
      {"-7.00", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"9223372036854775807.0", Json::value_t::number_unsigned},
      {"1.5", Json::value_t::number_float},
      {"1.00000000000000000001", Json::value_t::number_float},
      {"-0.0", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
      {"18446744073709551616", Json::value_t::number_float},
      {"1e300", Json::value_t::number_float},
      {"1e400", Json::value_t::null},
      {"-1e999", Json::value_t::null},
  };
  for (const Case& c : cases) {
    const std::optional<Json> v = JsonReader::read(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
    if (v->is_number()) EXPECT_EQ(v->get<double>(), std::stod(c.text)) << c.text;
  }
  EXPECT_EQ(JsonReader::read("9223372036854775807.0")->get<int64_t>(), INT64_MAX);
  EXPECT_TRUE(std::signbit(JsonReader::read("-0.0")->get<double>()));
  EXPECT_EQ(JsonReader::read("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(*JsonReader::read(R"([1e400,{"a":1e400,"b":2}])"), Json::parse(R"([null,{"a":null,"b":2}])"));
}

TEST(JsonReader, NestingStopsAtTheBound) {
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JsonReader::Failure failure = JsonReader::Failure::syntax;
  EXPECT_TRUE(JsonReader::read(arrays(JsonReader::maxDepth), &failure));
  EXPECT_FALSE(JsonReader::read(arrays(JsonReader::maxDepth + 1), &failure));
  EXPECT_EQ(failure, JsonReader::Failure::tooDeep);
  // Unbalanced and far too deep: refused for its depth before its end is ever looked at.
  EXPECT_FALSE(JsonReader::read(std::string(1'000'000, '['), &failure));
  EXPECT_EQ(failure, JsonReader::Failure::tooDeep);
  EXPECT_FALSE(JsonReader::read("[1,", &failure));
  EXPECT_EQ(failure, JsonReader::Failure::syntax);
  // Depth is counted along one path, not over siblings.
  std::string wide = "[";
  for (int i = 0; i < 2000; ++i) wide += arrays(100) + ",";
  wide += "0]";
  EXPECT_EQ(JsonReader::read(wide)->size(), 2001u);
}

}  // namespace
}  // namespace tavelin
