// The named arguments of one page request, read from the JSON payload the
// page sent. Each reader gives the value or the whole failure text the page
// shows: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.h"
#include "records/records.h"

namespace zelk {

class Arguments {
 public:
  // Parses `payload_json` once. A payload that is not JSON at all makes every
  // required key fail with the parser's message as the reason; an optional
  // key then reads as absent.
  Arguments(std::string_view command, std::string_view payload_json);

  // A required string.
  std::expected<std::string, std::string> text(std::string_view key) const;
  // A required unsigned 64-bit integer.
  std::expected<uint64_t, std::string> number(std::string_view key) const;
  // The same, from `low` to `high`.
  std::expected<uint64_t, std::string> number_in(std::string_view key, uint64_t low,
                                                 uint64_t high) const;
  // A required array of unsigned 64-bit integers (an empty array passes).
  std::expected<std::vector<uint64_t>, std::string> ids(std::string_view key) const;
  // A required Settings record, object or array form.
  std::expected<Settings, std::string> settings(std::string_view key) const;
  // A Preset record, or nothing when the key is absent or null.
  std::expected<std::optional<Preset>, std::string> optional_preset(std::string_view key) const;

 private:
  // The value of a required key, or the failure text.
  std::expected<const JsonValue*, std::string> required(std::string_view key) const;
  std::string failure(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::expected<JsonValue, std::string> payload_;
};

}  // namespace zelk
