// Parsed values and reading records from them, as command arguments are read.
#include "records/json_value.h"

#include <gtest/gtest.h>

#include <string>

#include "records/record_json.h"

namespace zelk {
namespace {

// A parse failure is recorded as a test failure, and null is returned so the test still runs to
// its end.
JsonValue parse(const std::string& text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error());
  return value ? *value : JsonValue();
}

TEST(JsonValue, ParsesEveryKindAndKeepsKeyOrder) {
  // The keys are written "b" before "a", to show that members keep text order rather than sorted
  // order.
  JsonValue value = parse(R"({"b":[true,null,-3,"x"],"a":{"c":1.5}})");
  const JsonValue::Object* members = value.as_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].first, "b");
  EXPECT_EQ((*members)[1].first, "a");
  const JsonValue::Array* list = value.find("b")->as_array();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(describe_json_value((*list)[0]), "boolean `true`");
  EXPECT_EQ(describe_json_value((*list)[1]), "null");
  EXPECT_EQ(describe_json_value((*list)[2]), "integer `-3`");
  EXPECT_EQ(describe_json_value((*list)[3]), "string \"x\"");
  EXPECT_EQ(describe_json_value(*value.find("a")->find("c")), "floating point `1.5`");
  EXPECT_EQ(describe_json_value(*value.find("a")), "map");
  EXPECT_EQ(describe_json_value(*value.find("b")), "sequence");
  // find returns nullptr for a key the object lacks.
  EXPECT_EQ(value.find("missing"), nullptr);
}

// An object holds each key once: the last value, in the place of the first.
TEST(JsonValue, RepeatedKeyKeepsItsLastValue) {
  // Both theme and x repeat. The result is theme with "light" and x with 2, each in the place of
  // its first occurrence, then y: three members.
  JsonValue value = parse(R"({"theme":"dark","x":1,"theme":"light","x":2,"y":3})");
  const JsonValue::Object& members = *value.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "theme");
  EXPECT_EQ(*members[0].second.as_string(), "light");
  EXPECT_EQ(members[1].first, "x");
  EXPECT_EQ(members[1].second.as_number()->u, 2u);
  EXPECT_EQ(members[2].first, "y");
}

TEST(JsonValue, TextMessagesKeepTheirPosition) {
  EXPECT_EQ(parse_json_value("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_json_value("{\"a\":1}\nx").error(), "trailing characters at line 2 column 1");
  EXPECT_EQ(parse_json_value("[1,]").error(), "trailing comma at line 1 column 4");
}

struct ValueCase {
  std::string text;
  std::string message;  // "" when the settings read
};

// Read from a parsed value: no position, "fewer elements in array" for an
// array form that is too long, and no "duplicate field".
TEST(JsonValueRecords, SettingsFromValue) {
  // An empty message means the text must read. The second case shows that a repeated key, an
  // unknown key and any defaultMode text still read. Six array elements fail as too many, and four
  // as too few. The last two cases trace a condition array of length 1 and of length 3.
  const ValueCase cases[] = {
      {R"({"schemaVersion":1,"presets":[],"recent":[],"theme":"light","defaultMode":"quick"})", ""},
      {R"({"theme":"dark","theme":"light","schemaVersion":1,"presets":[],"recent":[],)"
       R"("defaultMode":"q","entries":7})",
       ""},
      {R"([1,[],[],"light","quick"])", ""},
      {R"([1,[],[],"light","quick",null])", "invalid length 6, expected fewer elements in array"},
      {R"([1,[],[],"light"])", "invalid length 4, expected struct Settings with 5 elements"},
      {R"({"schemaVersion":1,"presets":[],"recent":[],"theme":"light"})",
       "missing field `defaultMode`"},
      {"null", "invalid type: null, expected struct Settings"},
      {"7", "invalid type: integer `7`, expected struct Settings"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"recent":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"recent":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"presets":[{"id":"p"}]})", "missing field `name`"},
      {R"({"presets":[["p","n",[],[]]]})",
       "invalid length 4, expected struct Preset with 5 elements"},
      {R"({"presets":[["p","n",[["r","n",1]],[],1]]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"presets":[["p","n",[["r","n",true,[["minSize"]],"","none","move"]],[],1]]})",
       "invalid length 1, expected struct Condition with 2 elements"},
      {R"({"presets":[["p","n",[["r","n",true,[["a","b","c"]],"","none","move"]],[],1]]})",
       "invalid length 3, expected fewer elements in array"},
  };
  // Each case is parsed with the helper, then read as Settings.
  for (const ValueCase& c : cases) {
    auto settings = settings_from_value(parse(c.text));
    if (c.message.empty()) {
      EXPECT_TRUE(settings) << c.text << ": " << settings.error();
    } else {
      // ASSERT_FALSE stops the test on an unexpected success, before error() is called on a value
      // that holds no error.
      ASSERT_FALSE(settings) << c.text;
      EXPECT_EQ(settings.error(), c.message) << c.text;
    }
  }
}

TEST(JsonValueRecords, PresetRuleAndConditionFromValue) {
  // The conditions mix the object form and the array form. The unknown member "x" is ignored, and
  // schemaVersion is read as 3.
  auto preset = preset_from_value(parse(
      R"({"id":"p","name":"  ","rules":[{"id":"r","name":"R","enabled":false,)"
      R"("conditions":[{"kind":"older","value":"1"},["newer","2"]],"destination":"",)"
      R"("subfolders":"date","action":"leave"}],"exclusions":["a"],"schemaVersion":3,"x":{}})"));
  ASSERT_TRUE(preset) << preset.error();
  EXPECT_EQ(preset->name, "  ");  // taken as it is: content is checked elsewhere
  EXPECT_EQ(preset->schema_version, 3u);
  ASSERT_EQ(preset->rules.size(), 1u);
  EXPECT_FALSE(preset->rules[0].enabled);
  EXPECT_EQ(preset->rules[0].conditions[1], (Condition{ConditionKind::newer, "2"}));

  // A rule given only an id fails on its first missing field, name.
  EXPECT_EQ(rule_from_value(parse(R"({"id":"r"})")).error(), "missing field `name`");
  EXPECT_EQ(condition_from_value(parse(R"({"kind":"x","value":2})")).error(),
            "invalid type: integer `2`, expected a string");
  // An array condition with one element is too short for its two fields.
  EXPECT_EQ(condition_from_value(parse(R"(["x"])")).error(),
            "invalid length 1, expected struct Condition with 2 elements");
}

TEST(JsonValueRecords, PlainFieldReaders) {
  // The largest u64 reads exactly. One more is parsed as floating point and is therefore refused
  // as a type error.
  EXPECT_EQ(u64_from_value(parse("18446744073709551615")).value(), 18446744073709551615u);
  EXPECT_EQ(u64_from_value(parse("18446744073709551616")).error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  // "-0" parses as floating point -0.0, so it fails as a type error rather than a value error.
  EXPECT_EQ(u64_from_value(parse("-0")).error(),
            "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(u32_from_value(parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(text_from_value(parse("true")).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(path_from_value(parse("[]")).error(), "invalid type: sequence, expected path string");
  EXPECT_EQ(bool_from_value(parse("{}")).error(), "invalid type: map, expected a boolean");
  // u64_from_value converts to the std::function reader parameter; each element is read in turn.
  auto ids = list_from_value<uint64_t>(parse("[0,5,7]"), u64_from_value);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<uint64_t>{0, 5, 7}));
  // The failing element's own message is returned unchanged, without its index.
  EXPECT_EQ(list_from_value<uint64_t>(parse("[0,-5]"), u64_from_value).error(),
            "invalid value: integer `-5`, expected u64");
  // A non-array is refused before any element is read.
  EXPECT_EQ(list_from_value<uint64_t>(parse("5"), u64_from_value).error(),
            "invalid type: integer `5`, expected a sequence");
}

}  // namespace
}  // namespace zelk
