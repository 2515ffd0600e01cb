// A parsed JSON value: the form in which command arguments arrive. Objects
// hold each key once (a repeated key keeps its last value, in the place of
// its first) and keep their keys in text order.
//
// Reading from a parsed value follows the record rules of the text reader
// with three differences: messages carry no position, an array form longer
// than the record is refused with "invalid length {}, expected fewer
// elements in array", and "duplicate field" cannot arise. The readers of the
// records from a value are in record_json.h; this file gives the value type
// and the readers of plain fields.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/json_reader.h"

namespace zelk {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  explicit JsonValue(bool value) : data_(value) {}
  explicit JsonValue(JsonNumber value) : data_(value) {}
  explicit JsonValue(std::string value) : data_(std::move(value)) {}
  explicit JsonValue(Array value) : data_(std::move(value)) {}
  explicit JsonValue(Object value) : data_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }

  // The member `key` of an object; nullptr when absent or not an object.
  const JsonValue* find(std::string_view key) const;

 private:
  std::variant<std::monostate, bool, JsonNumber, std::string, Array, Object> data_;
};

// Parses one whole text into a value: the reading rules and messages of the
// text reader (depth limit 127, " at line {} column {}" ending); only
// whitespace may follow the value.
std::expected<JsonValue, std::string> parse_json_value(std::string_view text);

// What a value is called in "invalid type" messages: "null", "boolean
// `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const JsonValue& value);

// Readers of plain fields from a value. Errors have no position.
std::expected<std::string, std::string> text_from_value(const JsonValue& value);  // "a string"
std::expected<std::string, std::string> path_from_value(const JsonValue& value);  // "path string"
std::expected<uint64_t, std::string> u64_from_value(const JsonValue& value);
std::expected<uint32_t, std::string> u32_from_value(const JsonValue& value);
std::expected<bool, std::string> bool_from_value(const JsonValue& value);  // "a boolean"

// A list: the value must be an array ("a sequence"); each element is read
// with `read`, and the first failing element fails the whole list.
template <class T>
std::expected<std::vector<T>, std::string> list_from_value(
    const JsonValue& value,
    const std::function<std::expected<T, std::string>(const JsonValue&)>& read) {
  const JsonValue::Array* array = value.as_array();
  if (array == nullptr) {
    return std::unexpected(invalid_type_message(describe_json_value(value), "a sequence"));
  }
  std::vector<T> out;
  out.reserve(array->size());
  for (const JsonValue& element : *array) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace zelk
