/*
 * Tests the preset matcher through tables of cases, each check a plain comparison of outcomes.
 * rule_of builds a rule from a name, conditions and an enabled flag, and matched turns
 * find_matching_rule's pointer into the rule's name, or "" for none. The exclusion table covers
 * case, spaces and blank exclusions. The rule tables cover rule order, the enabled flag, how
 * conditions combine, and the boundary values of each condition kind.
 */
#include "engine/preset_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/record_json.h"

namespace zelk {
namespace {

// Folder layout and action are fixed, so cases differ only in name, enabled flag and conditions.
Rule rule_of(std::string name, std::vector<Condition> conditions, bool enabled = true) {
  Rule rule;
  rule.name = std::move(name);
  rule.enabled = enabled;
  rule.conditions = std::move(conditions);
  rule.subfolders = FolderLayout::none;
  rule.action = RuleAction::move;
  return rule;
}

// The name of the rule that matches, or "" for none.
std::string matched(const std::vector<Rule>& rules, std::string_view name, uint64_t size = 0,
                    double age = 0) {
  const Rule* rule = find_matching_rule(rules, name, size, age);
  return rule ? rule->name : "";
}

// "lo g" expects no match for "Log", so spaces inside the name are kept, while " draft " matching
// "mydraft" shows the exclusion's own spaces are trimmed. The Greek case expects a match, so
// lower-casing reaches past ASCII.
TEST(MatchesExclusion, TrimmedLowerCasedSubstring) {
  struct Case {
    std::vector<std::string> exclusions;
    std::string_view name;
    bool expected;
  };
  const Case cases[] = {
      {{"Log"}, "catalog.pdf", true},
      {{"Log"}, "LOG.txt", true},
      {{"Log"}, "blog", true},
      {{"Log"}, "lo g", false},
      {{"   "}, "anything", false},
      {{"\u00A0", " \t"}, " ", false},
      {{" draft "}, "My Draft.docx", true},
      {{" draft "}, "mydraft", true},
      {{"x", "\u039F\u0394\u039F\u03A3"}, "\u03BF\u03B4\u03BF\u03C2.txt", true},
      {{}, "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_exclusion(c.exclusions, c.name), c.expected) << c.name;
  }
}

// A disabled rule is skipped even when it comes first, and the first enabled match wins over later
// ones. A rule with no conditions matches any name. Two conditions must both hold: "abc" has the
// prefix but not the suffix, so nothing matches.
TEST(FindMatchingRule, OrderAndEnabled) {
  const std::vector<Condition> pdf = {{ConditionKind::extension, "pdf"}};
  EXPECT_EQ(matched({rule_of("off", pdf, false)}, "a.pdf"), "");
  EXPECT_EQ(
      matched({rule_of("off", pdf, false), rule_of("first", pdf), rule_of("second", pdf)}, "a.pdf"),
      "first");
  EXPECT_EQ(matched({rule_of("any", {})}, "whatever"), "any");
  EXPECT_EQ(matched({rule_of("both", {{ConditionKind::prefix, "a"}, {ConditionKind::suffix, "z"}})},
                    "abz"),
            "both");
  EXPECT_EQ(matched({rule_of("both", {{ConditionKind::prefix, "a"}, {ConditionKind::suffix, "z"}})},
                    "abc"),
            "");
  EXPECT_EQ(matched({}, "a.pdf"), "");
}

// Size values are in units of 1024 × 1024 bytes: 1.5 gives 1,572,864, and both size bounds include
// that exact value. Age values are in days of 86,400 seconds, so 0.5 is 43,200, again inclusive at
// the boundary. An extension list splits on commas and drops leading dots and case, and a name
// that begins with its only dot has no extension.
TEST(FindMatchingRule, Conditions) {
  struct Case {
    std::string label;
    Condition condition;
    std::string_view name;
    uint64_t size;
    double age;
    bool expected;
  };
  const Case cases[] = {
      {"listed .JPG", {ConditionKind::extension, ".JPG, png"}, "photo.jpg", 0, 0, true},
      {"listed png", {ConditionKind::extension, ".JPG, png"}, "scan.PNG", 0, 0, true},
      {"jpeg is not jpg", {ConditionKind::extension, ".JPG, png"}, "photo.jpeg", 0, 0, false},
      {"no extension", {ConditionKind::extension, ".JPG, png"}, "jpg", 0, 0, false},
      {"dot-file has none", {ConditionKind::extension, "gitignore"}, ".gitignore", 0, 0, false},
      {"several dots stripped", {ConditionKind::extension, " ..pdf "}, "a.PDF", 0, 0, true},
      {"prefix ignores case and spaces",
       {ConditionKind::prefix, "  IMG_ "},
       "img_001.jpg",
       0,
       0,
       true},
      {"prefix", {ConditionKind::prefix, "img"}, "my img", 0, 0, false},
      {"suffix", {ConditionKind::suffix, "FINAL.PDF"}, "report final.pdf", 0, 0, true},
      {"contains", {ConditionKind::contains, "Invoice"}, "2024-INVOICE-3.pdf", 0, 0, true},
      {"contains fails", {ConditionKind::contains, "invoice"}, "receipt.pdf", 0, 0, false},
      {"minSize 1.5 at exactly", {ConditionKind::min_size, "1.5"}, "f", 1'572'864, 0, true},
      {"minSize 1.5 just under", {ConditionKind::min_size, "1.5"}, "f", 1'572'863, 0, false},
      {"maxSize 1.5 at exactly", {ConditionKind::max_size, "1.5"}, "f", 1'572'864, 0, true},
      {"maxSize 1.5 just over", {ConditionKind::max_size, "1.5"}, "f", 1'572'865, 0, false},
      {"maxSize 0 empty file", {ConditionKind::max_size, "0"}, "f", 0, 0, true},
      {"maxSize 0 one byte", {ConditionKind::max_size, "0"}, "f", 1, 0, false},
      {"older 1 at exactly a day", {ConditionKind::older, "1"}, "f", 0, 86'400, true},
      {"older 1 just under", {ConditionKind::older, "1"}, "f", 0, 86'399.999, false},
      {"newer 0 at age 0", {ConditionKind::newer, "0"}, "f", 0, 0, true},
      {"newer 0 a moment later", {ConditionKind::newer, "0"}, "f", 0, 0.001, false},
      {"newer 0.5 is fractional", {ConditionKind::newer, "0.5"}, "f", 0, 43'200, true},
      {"value trimmed and lower-cased", {ConditionKind::older, " 1E0 "}, "f", 0, 86'400, true},
      {"value that does not parse", {ConditionKind::min_size, "big"}, "f", 1, 0, false},
      {"not-a-number minSize", {ConditionKind::min_size, "nan"}, "f", 1, 0, false},
      {"not-a-number maxSize", {ConditionKind::max_size, "NaN"}, "f", 1, 0, false},
      {"infinity maxSize", {ConditionKind::max_size, "inf"}, "f", UINT64_MAX, 0, true},
      {"unknown kind", {word_from_text<ConditionKind>("size"), "1"}, "f", 1, 0, false},
      {"kind compared exactly", {word_from_text<ConditionKind>("Prefix"), "f"}, "f", 0, 0, false},
  };
  // Each case wraps its single condition in one enabled rule named "r", so a match is exactly
  // matched returning "r".
  for (const Case& c : cases) {
    EXPECT_EQ(matched({rule_of("r", {c.condition})}, c.name, c.size, c.age) == "r", c.expected)
        << c.label;
  }
}

}  // namespace
}  // namespace zelk
