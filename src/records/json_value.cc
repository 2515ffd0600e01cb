/*
 * Builds JsonValue trees from text by recursive descent over a JsonReader. parse_value picks the
 * kind from the next character and hands arrays and objects to the reader's read_array and
 * read_object, whose callbacks call parse_value again for each element or member. Once an object
 * is complete, its repeated keys are folded so each key appears once. parse_json_value runs one
 * parse and then requires the end of the text. The remaining functions name a value for "invalid
 * type" messages and read plain fields, each building its error from that name and the kind it
 * expected.
 */
#include "records/json_value.h"

#include <algorithm>
#include <numeric>

namespace zelk {
namespace {

// Keeps the first place and the last value of every repeated key.
void merge_repeated_keys(JsonValue::Object& members) {
  // With zero or one member no key can repeat, so the index vectors are never allocated.
  if (members.size() < 2) return;
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorting indices leaves the members in text order. stable_sort keeps equal keys in their
  // original order, so within a run order[i] is the first occurrence and order[j - 1] the last.
  // Example: keys theme,x,theme,x,y give order 0,2,1,3,4.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].first < members[b].first; });
  std::vector<bool> dropped(members.size(), false);
  bool any = false;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
    if (j - i > 1) {
      any = true;
      // The last value moves into the first place. In the example, member 0 takes member 2's value
      // and member 1 takes member 3's.
      members[order[i]].second = std::move(members[order[j - 1]].second);
      for (size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
    }
    i = j;
  }
  // Without duplicates nothing is marked, and the compaction pass is skipped.
  if (!any) return;
  size_t kept = 0;
  // The surviving members are compacted in place and keep their relative order. kept never exceeds
  // i, so moves only go toward the front.
  for (size_t i = 0; i < members.size(); ++i) {
    if (!dropped[i]) {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.resize(kept);
}

std::expected<JsonValue, std::string> parse_value(JsonReader& in) {
  // An empty peek means the text ended where a value was due.
  auto c = in.peek();
  if (!c) return in.fail_peek("EOF while parsing a value");
  switch (*c) {
    case 'n':
      // Only the first character chose this branch; read_word is given the whole literal.
      if (auto s = in.read_word("null"); !s) return std::unexpected(std::move(s.error()));
      return JsonValue();
    case 't':
    case 'f': {
      const bool value = *c == 't';
      if (auto s = in.read_word(value ? "true" : "false"); !s) {
        return std::unexpected(std::move(s.error()));
      }
      return JsonValue(value);
    }
    case '"': {
      std::string text;
      if (auto s = in.read_string(text); !s) return std::unexpected(std::move(s.error()));
      return JsonValue(std::move(text));
    }
    case '[': {
      JsonValue::Array elements;
      auto read_element = [&]() -> JsonStatus {
        auto element = parse_value(in);
        if (!element) return std::unexpected(std::move(element.error()));
        elements.push_back(std::move(*element));
        return {};
      };
      if (auto s = in.read_array(read_element); !s) return std::unexpected(std::move(s.error()));
      return JsonValue(std::move(elements));
    }
    case '{': {
      JsonValue::Object members;
      // The key is copied into its own string before reading goes on, so the stored member owns
      // its name.
      auto read_member = [&](std::string_view key) -> JsonStatus {
        std::string name(key);
        if (auto s = in.read_colon(); !s) return s;
        auto member = parse_value(in);
        if (!member) return std::unexpected(std::move(member.error()));
        members.emplace_back(std::move(name), std::move(*member));
        return {};
      };
      if (auto s = in.read_object(read_member); !s) return std::unexpected(std::move(s.error()));
      // Merging runs only after the whole object is read, so every duplicate's value is parsed,
      // and any of them can fail the parse.
      merge_repeated_keys(members);
      return JsonValue(std::move(members));
    }
    default:
      // Only '-' or a digit starts a number; any other character, such as '+' or '.', falls
      // through to "expected value".
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto number = in.read_number();
        if (!number) return std::unexpected(std::move(number.error()));
        return JsonValue(*number);
      }
      return in.fail_peek("expected value");
  }
}

}  // namespace

// This is a linear scan. For a parsed object, merge_repeated_keys leaves one member per key, so
// the first match is the only one.
const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* members = as_object();
  if (members == nullptr) return nullptr;
  for (const Member& member : *members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
  JsonReader in(text);
  auto value = parse_value(in);
  if (!value) return value;
  // A complete value followed by anything other than whitespace still fails. For example,
  // "{\"a\":1}\nx" reports trailing characters.
  if (auto s = in.end_of_text(); !s) return std::unexpected(std::move(s.error()));
  return value;
}

std::string describe_json_value(const JsonValue& value) {
  if (value.is_null()) return "null";
  if (const bool* b = value.as_bool()) return describe_json_bool(*b);
  if (const JsonNumber* n = value.as_number()) return describe_json_number(*n);
  if (const std::string* s = value.as_string()) return describe_json_string(*s);
  // Arrays and objects are named without their contents.
  if (value.as_array() != nullptr) return "sequence";
  // Every other alternative was checked above, so what is left is an object.
  return "map";
}

namespace {

// text_from_value and path_from_value share this reader and differ only in the expected wording.
// The string is returned as a copy.
std::expected<std::string, std::string> string_from_value(const JsonValue& value,
                                                          std::string_view expected) {
  if (const std::string* s = value.as_string()) return *s;
  return std::unexpected(invalid_type_message(describe_json_value(value), expected));
}

}  // namespace

std::expected<std::string, std::string> text_from_value(const JsonValue& value) {
  return string_from_value(value, "a string");
}

std::expected<std::string, std::string> path_from_value(const JsonValue& value) {
  return string_from_value(value, "path string");
}

// Range, sign and fraction errors come from u64_from_number; this function itself refuses only
// non-numbers.
std::expected<uint64_t, std::string> u64_from_value(const JsonValue& value) {
  if (const JsonNumber* n = value.as_number()) return u64_from_number(*n);
  return std::unexpected(invalid_type_message(describe_json_value(value), "u64"));
}

std::expected<uint32_t, std::string> u32_from_value(const JsonValue& value) {
  if (const JsonNumber* n = value.as_number()) return u32_from_number(*n);
  return std::unexpected(invalid_type_message(describe_json_value(value), "u32"));
}

std::expected<bool, std::string> bool_from_value(const JsonValue& value) {
  if (const bool* b = value.as_bool()) return *b;
  return std::unexpected(invalid_type_message(describe_json_value(value), "a boolean"));
}

}  // namespace zelk
