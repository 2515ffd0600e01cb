// The parsed value and the readers of records from it, as command arguments
// are read. A record that reads must survive a write, a parse and a read
// unchanged; a failure from a value never carries a position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "records/json_value.h"
#include "records/record_json.h"

namespace {

using zelk::fuzz::check;
using zelk::fuzz::has_position_ending;

template <class T>
void check_failure(const std::expected<T, std::string>& result) {
  // Only a failed read is checked, and its message must lack the position ending that text parsing
  // adds; a success passes untouched.
  if (!result) check(!has_position_ending(result.error()));
}

// Writes the record with the given writer, parses the written text and reads it back, requiring an
// equal record, so a writer must take a JsonWriter and the record.
template <class T, class Write, class Read>
void check_round_trip(const T& record, Write write, Read read) {
  zelk::JsonWriter out;
  write(out, record);
  auto parsed = zelk::parse_json_value(out.view());
  check(parsed.has_value());
  auto again = read(*parsed);
  check(again.has_value() && *again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zelk::parse_json_value(text);
  // Text that does not parse fails in the parser, so its message must carry a position; no record
  // reader is tried then.
  if (!value) {
    check(has_position_ending(value.error()));
    return 0;
  }

  auto settings = zelk::settings_from_value(*value);
  check_failure(settings);
  if (settings) {
    check_round_trip(*settings, zelk::write_settings_object_json, zelk::settings_from_value);
  }

  auto preset = zelk::preset_from_value(*value);
  check_failure(preset);
  if (preset) check_round_trip(*preset, zelk::write_preset_json, zelk::preset_from_value);

  // Rules and conditions are checked only for how they fail.
  check_failure(zelk::rule_from_value(*value));
  check_failure(zelk::condition_from_value(*value));

  auto plan = zelk::plan_from_value(*value);
  check_failure(plan);
  if (plan) {
    // Plans are written to a whole string rather than into a JsonWriter, so their round trip is
    // spelled out here.
    auto written = zelk::write_plan_json(*plan);
    check(written.has_value());
    auto parsed = zelk::parse_json_value(*written);
    check(parsed.has_value());
    auto again = zelk::plan_from_value(*parsed);
    check(again.has_value() && *again == *plan);
  }

  auto event = zelk::event_from_value(*value);
  check_failure(event);

  check_failure(zelk::list_from_value<uint64_t>(*value, zelk::u64_from_value));
  // The path reader sees only a "source" field, when the value has one.
  if (const zelk::JsonValue* field = value->find("source")) {
    check_failure(zelk::path_from_value(*field));
  }
  return 0;
}
