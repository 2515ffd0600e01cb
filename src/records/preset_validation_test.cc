/*
 * Tests the preset and preferences checks and the two text helpers using tables of cases, each
 * printing its label when it fails. `answer` turns a result into an empty string for valid, or
 * into the message, so every expectation is a single string comparison. The messages are spelled
 * out as constants, so a change to any of them shows up here. The rules test runs in a fixture
 * whose temporary folder serves as a destination that validate_folder_path accepts.
 */
#include "records/preset_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "records/record_json.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

// Must match the text kept in preset_validation.cc word for word.
constexpr std::string_view k_preset_message =
    "Preset needs a name, version 1, and at most 100 rules and exclusions";
constexpr std::string_view k_layout_message = "Unknown rule action or folder layout";
constexpr std::string_view k_count_message = "Each rule needs 1\u201320 conditions";
// The message validate_folder_path gives both for a relative folder and for one with a parent
// step.
constexpr std::string_view k_relative_message = "Choose an absolute folder on a local drive";

// What a check answered: empty for "valid".
std::string answer(const std::expected<void, std::string>& result) {
  // Empty for a valid result, otherwise the failure's message.
  return result ? std::string() : result.error();
}

Condition condition(std::string kind, std::string value) {
  // The kind comes from its text; the cases below expect spellings such as "size" to end up as an
  // unknown kind.
  return {word_from_text<ConditionKind>(std::move(kind)), std::move(value)};
}

// By default a valid rule: one extension condition, no subfolders, and the leave action, so a
// destination is not needed.
Rule leave_rule(std::vector<Condition> conditions = {condition("extension", "pdf")}) {
  Rule rule;
  rule.id = "r";
  rule.name = "Keep";
  rule.conditions = std::move(conditions);
  rule.subfolders = FolderLayout::none;
  rule.action = RuleAction::leave;
  return rule;
}

// A valid preset with no rules. Each case changes a single field of it.
Preset named_preset(std::vector<Rule> rules = {}) {
  Preset preset;
  preset.id = "p";
  preset.name = "Tidy";
  preset.rules = std::move(rules);
  return preset;
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each white-space string is put twice before "a b" and once after, so repeated and mixed-length
// runs are trimmed, while the inner space stays.
TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAndNothingElse) {
  const std::vector<std::string> white_space = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const std::string& ws : white_space) {
    // The label gives the byte length, since printing the character itself shows nothing readable.
    EXPECT_EQ(trim_white_space(ws + ws + "a b" + ws), "a b") << "U+ of " << ws.size() << " bytes";
  }
  // Zero-width space and the Mongolian vowel separator are not White_Space.
  EXPECT_EQ(trim_white_space("\u200Bx\u180E"), "\u200Bx\u180E");
  // A text made only of white space trims to empty.
  EXPECT_EQ(trim_white_space(" \u00A0\t"), "");
}

// Every accepted text must parse to exactly the expected double, and every refused one must give
// nothing.
TEST(ParseConditionNumber, AcceptsExactlyTheDecimalSyntax) {
  struct Case {
    std::string_view text;
    double expected;
  };
  const Case accepted[] = {
      {"5", 5},
      {"+5", 5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"2E-2", 0.02},
      {"0", 0},
      {"-0", 0},
      {"-1", -1},
      {"-.001", -0.001},
      {"1E+2", 100},
      {"007", 7},
      {"1e400", INFINITY},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0},
      {"0.0e99999999999999999999", 0},
      {"inf", INFINITY},
      {"-Infinity", -HUGE_VAL},
      {"+INF", INFINITY},
      // Rounded to nearest, ties to even.
      {"9007199254740993", 9007199254740992.0},
      {"0.1", 0.1},
  };
  for (const Case& c : accepted) {
    std::optional<double> parsed = parse_condition_number(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // "-0" keeps its sign bit, which EXPECT_EQ alone cannot see since -0 equals 0.
  EXPECT_TRUE(std::signbit(*parse_condition_number("-0")));
  EXPECT_TRUE(std::isnan(*parse_condition_number("nan")));
  EXPECT_TRUE(std::isnan(*parse_condition_number("-NaN")));

  // Refused are white space at either end, separators, hexadecimal, a lone sign, point or
  // exponent, a doubled sign, and digits outside ASCII.
  const std::string_view refused[] = {" 5",    "5 ",     "",        "1,5", "0x10",    "1_000",
                                      "e5",    "+",      "-",       ".",   "5e",      "5e+",
                                      "1.2.3", "nan(1)", "infinit", "++5", "\u00A05", "\uFF15"};
  for (std::string_view text : refused) {
    EXPECT_FALSE(parse_condition_number(text).has_value()) << "'" << text << "'";
  }
}

// Preset-level limits are tested on both sides of each boundary.
TEST(ValidatePreset, PresetLevelRules) {
  struct Case {
    std::string label;
    Preset preset;
    std::string_view expected;
  };
  auto with_name = [](std::string name) {
    Preset preset = named_preset();
    preset.name = std::move(name);
    return preset;
  };
  Preset version_two = named_preset();
  version_two.schema_version = 2;
  Preset many_rules = named_preset(std::vector<Rule>(101, leave_rule()));
  Preset enough_rules = named_preset(std::vector<Rule>(100, leave_rule()));
  Preset many_exclusions = named_preset();
  many_exclusions.exclusions.assign(101, "x");
  Preset enough_exclusions = named_preset();
  // 100 empty exclusions pass, since only their number is checked.
  enough_exclusions.exclusions.assign(100, "");

  // The name limit counts bytes: 40 three-byte characters make 120 bytes and pass, while 41 make
  // 123 and fail.
  const std::vector<Case> cases = {
      {"no rules", named_preset(), ""},
      {"blank name", with_name(" \t\u00A0"), k_preset_message},
      {"empty name", with_name(""), k_preset_message},
      {"120 bytes", with_name(std::string(120, 'a')), ""},
      {"121 bytes", with_name(std::string(121, 'a')), k_preset_message},
      {"121 bytes that trim to 120", with_name(std::string(120, 'a') + " "), k_preset_message},
      {"40 three-byte characters", with_name(repeat("\u20AC", 40)), ""},
      {"41 three-byte characters", with_name(repeat("\u20AC", 41)), k_preset_message},
      {"version 2", version_two, k_preset_message},
      {"101 rules", many_rules, k_preset_message},
      {"100 rules", enough_rules, ""},
      {"101 exclusions", many_exclusions, k_preset_message},
      {"100 blank exclusions", enough_exclusions, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(validate_preset(c.preset)), c.expected) << c.label;
  }
}

// Gives each test a temporary folder that serves as a real absolute destination.
class ValidateRules : public ::testing::Test {
 protected:
  testing::ScopedTempDir temp_;
};

// Rule checks run in the order action and layout, then condition count, then a move rule's
// destination, then each condition, with the first failing rule answering.
TEST_F(ValidateRules, EachRuleInOrder) {
  struct Case {
    std::string label;
    std::vector<Rule> rules;
    std::string_view expected;
  };
  auto with = [](auto change) {
    Rule rule = leave_rule();
    change(rule);
    return rule;
  };
  const std::string destination = temp_.path();
  // Builds a move rule from a leave rule, so only the action, destination and conditions differ.
  auto move_to = [&](std::string folder, std::vector<Condition> conditions) {
    return with([&](Rule& r) {
      r.action = RuleAction::move;
      r.destination = folder;
      r.conditions = conditions;
    });
  };
  const std::vector<Condition> good = {condition("extension", "pdf")};

  const std::vector<Case> cases = {
      {"action Move",
       {with([](Rule& r) { r.action = word_from_text<RuleAction>("Move"); })},
       k_layout_message},
      {"action MOVE",
       {with([](Rule& r) { r.action = word_from_text<RuleAction>("MOVE"); })},
       k_layout_message},
      {"action with a space",
       {with([](Rule& r) { r.action = word_from_text<RuleAction>("mo ve"); })},
       k_layout_message},
      {"layout CategoryDate",
       {with([](Rule& r) { r.subfolders = word_from_text<FolderLayout>("CategoryDate"); })},
       k_layout_message},
      {"every layout passes",
       {with([](Rule& r) { r.subfolders = FolderLayout::category; }),
        with([](Rule& r) { r.subfolders = FolderLayout::date; }),
        with([](Rule& r) { r.subfolders = FolderLayout::category_date; })},
       ""},
      {"bad action before bad count",
       {with([](Rule& r) {
         // Both the action and the count are bad; the action message shows it is checked first.
         r.action = word_from_text<RuleAction>("copy");
         r.conditions.clear();
       })},
       k_layout_message},
      {"20 conditions", {leave_rule(std::vector<Condition>(20, condition("prefix", "a")))}, ""},
      {"21 conditions",
       {leave_rule(std::vector<Condition>(21, condition("prefix", "a")))},
       k_count_message},
      {"no condition", {leave_rule({})}, k_count_message},
      {"disabled rule, unknown kind",
       {with([](Rule& r) {
         // A disabled rule is still validated.
         r.enabled = false;
         r.conditions = {condition("size", "5")};
       })},
       "Unknown condition"},
      {"refused destination before a bad condition",
       {move_to("relative/folder", {condition("size", "5")})},
       k_relative_message},
      {"destination with a parent step",
       {move_to(destination + "/../x", good)},
       k_relative_message},
      {"count before the destination", {move_to("relative/folder", {})}, k_count_message},
      {"accepted destination", {move_to(destination, good)}, ""},
      {"leave rule with empty destination", {with([](Rule& r) { r.destination = ""; })}, ""},
      {"leave rule's destination is not looked at",
       {with([](Rule& r) { r.destination = "../x"; })},
       ""},
      {"first failing rule answers",
       {leave_rule(), leave_rule({condition("older", "x")}), leave_rule({})},
       "Enter a valid number"},
      {"blank text value",
       {leave_rule({condition("contains", "   ")})},
       "Conditions cannot be empty"},
      {"no-break spaces only",
       {leave_rule({condition("suffix", "\u00A0\u3000")})},
       "Conditions cannot be empty"},
      {"value with spaces around", {leave_rule({condition("extension", " pdf ")})}, ""},
      {"conditions in order",
       {leave_rule({condition("minSize", "-1"), condition("newer", "x")})},
       "Use a nonnegative number"},
  };
  // Each case's rules go into an otherwise valid preset.
  for (const Case& c : cases) {
    EXPECT_EQ(answer(validate_preset(named_preset(c.rules))), c.expected) << c.label;
  }
}

// Every number kind must give the same answer for each value: syntax errors give "Enter a valid
// number", and negative, infinite or NaN values give "Use a nonnegative number".
TEST(ValidatePreset, NumberValues) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"5", ""},
      {"+5", ""},
      {".5", ""},
      {"5.", ""},
      {"1e3", ""},
      {"2E-2", ""},
      {"0", ""},
      {"-0", ""},
      {"1e-400", ""},
      {"-1", "Use a nonnegative number"},
      {"-0.001", "Use a nonnegative number"},
      {"inf", "Use a nonnegative number"},
      {"-infinity", "Use a nonnegative number"},
      {"nan", "Use a nonnegative number"},
      {"1e400", "Use a nonnegative number"},
      {" 5", "Enter a valid number"},
      {"5 ", "Enter a valid number"},
      {"", "Enter a valid number"},
      {"1,5", "Enter a valid number"},
      {"0x10", "Enter a valid number"},
      {"1_000", "Enter a valid number"},
      {"e5", "Enter a valid number"},
      {"-", "Enter a valid number"},
  };
  // The four number kinds are named by the text that `condition` maps to each kind.
  for (std::string_view kind : {"minSize", "maxSize", "older", "newer"}) {
    for (const Case& c : cases) {
      Preset preset =
          named_preset({leave_rule({condition(std::string(kind), std::string(c.value))})});
      EXPECT_EQ(answer(validate_preset(preset)), c.expected) << kind << " '" << c.value << "'";
    }
  }
}

// Preferences-level limits are checked before any preset, and among presets the first failing one
// answers.
TEST(ValidateSettings, PreferencesBeforePresets) {
  struct Case {
    std::string label;
    Settings settings;
    std::string_view expected;
  };
  auto with = [](auto change) {
    Settings settings;
    change(settings);
    return settings;
  };
  Preset bad_name = named_preset();
  bad_name.name = " ";
  Preset bad_layout = named_preset({leave_rule()});
  // An unknown layout, so this preset fails at its first rule.
  bad_layout.rules[0].subfolders = word_from_text<FolderLayout>("flat");
  Preset version_two = named_preset();
  version_two.schema_version = 2;

  const std::vector<Case> cases = {
      {"defaults", Settings{}, ""},
      {"version 2", with([](Settings& s) { s.schema_version = 2; }), "Invalid preferences"},
      {"101 presets, the first bad", with([&](Settings& s) {
         // With 101 presets the count fails first, so the bad first preset is never reached.
         s.presets.assign(101, named_preset());
         s.presets[0] = bad_name;
       }),
       "Invalid preferences"},
      {"100 presets", with([](Settings& s) { s.presets.assign(100, named_preset()); }), ""},
      {"12 recent", with([](Settings& s) { s.recent.assign(12, ""); }), ""},
      {"13 recent", with([](Settings& s) { s.recent.assign(13, "/a"); }), "Invalid preferences"},
      {"theme dark", with([](Settings& s) { s.theme = "dark"; }), ""},
      {"theme Dark", with([](Settings& s) { s.theme = "Dark"; }), "Invalid preferences"},
      {"theme LIGHT", with([](Settings& s) { s.theme = "LIGHT"; }), "Invalid preferences"},
      {"theme empty", with([](Settings& s) { s.theme = ""; }), "Invalid preferences"},
      {"default mode names no preset", with([](Settings& s) { s.default_mode = "gone"; }), ""},
      {"two bad presets: the first answers",
       with([&](Settings& s) { s.presets = {named_preset(), bad_layout, bad_name}; }),
       k_layout_message},
      {"preset version 2 inside version 1 settings",
       with([&](Settings& s) { s.presets = {version_two}; }), k_preset_message},
  };
  // A default Settings passes, so the other cases each change one field of it.
  for (const Case& c : cases) {
    EXPECT_EQ(answer(validate_settings(c.settings)), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace zelk
