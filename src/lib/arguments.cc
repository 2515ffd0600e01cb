/*
 * Reads typed, named arguments from the JSON payload of one request. The constructor parses the
 * payload once and keeps either the value or the parser's error. Each typed reader first asks
 * required, which turns an unparsed payload or a missing key into failure text. It then converts
 * the value with a record_json converter, and or_failure wraps any conversion error in the same
 * text naming the key and the command. optional_preset alone skips required, so an absent key, a
 * null value or an unparsed payload all read as no preset.
 */
#include "lib/arguments.h"

#include <fmt/format.h>

#include <utility>

#include "records/record_json.h"

namespace zelk {

namespace {

// Passes a value through unchanged; only an error is rewritten, through the given failure builder.
template <class T>
std::expected<T, std::string> or_failure(std::expected<T, std::string> value, const auto& failure) {
  if (!value) return std::unexpected(failure(value.error()));
  return value;
}

}  // namespace

Arguments::Arguments(std::string_view command, std::string_view payload_json)
    : command_(command), payload_(parse_json_value(payload_json)) {}

// Every failure text this class gives, including parse and range failures, passes through this
// prefix.
std::string Arguments::failure(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<const JsonValue*, std::string> Arguments::required(std::string_view key) const {
  // An unparsed payload fails every required key with the parser's own message as the reason.
  if (!payload_) return std::unexpected(failure(key, payload_.error()));
  const JsonValue* value = payload_->find(key);
  if (value == nullptr) {
    return std::unexpected(
        failure(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return value;
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return or_failure(text_from_value(**value),
                    [&](std::string_view reason) { return failure(key, reason); });
}

std::expected<uint64_t, std::string> Arguments::number(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return or_failure(u64_from_value(**value),
                    [&](std::string_view reason) { return failure(key, reason); });
}

// Both bounds are inclusive: with low 1 and high 10, the values 1 and 10 pass while 0 and 11 fail.
// A failure of number itself is returned as it is.
std::expected<uint64_t, std::string> Arguments::number_in(std::string_view key, uint64_t low,
                                                          uint64_t high) const {
  auto value = number(key);
  if (value && (*value < low || *value > high)) {
    return std::unexpected(
        failure(key, invalid_value_message(describe_json_number(JsonNumber{.u = *value}),
                                           fmt::format("a number from {} to {}", low, high))));
  }
  return value;
}

std::expected<std::vector<uint64_t>, std::string> Arguments::ids(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return or_failure(list_from_value<uint64_t>(**value, u64_from_value),
                    [&](std::string_view reason) { return failure(key, reason); });
}

std::expected<Settings, std::string> Arguments::settings(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return or_failure(settings_from_value(**value),
                    [&](std::string_view reason) { return failure(key, reason); });
}

std::expected<std::optional<Preset>, std::string> Arguments::optional_preset(
    std::string_view key) const {
  // No parsed payload gives null here, so the key reads as absent instead of failing.
  const JsonValue* value = payload_ ? payload_->find(key) : nullptr;
  if (value == nullptr || value->is_null()) return std::optional<Preset>();
  auto preset = preset_from_value(*value);
  // Only a key that is present and not null can fail, when its value is not a valid Preset.
  if (!preset) return std::unexpected(failure(key, preset.error()));
  return std::optional<Preset>(std::move(*preset));
}

}  // namespace zelk
