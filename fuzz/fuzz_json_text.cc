// The text reader through every record reader: journal lines (plan, event),
// the settings file, and the named list readers. Beyond not crashing, a
// record that reads must write and read back to the same record, and a
// failure must carry its position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "records/json_reader.h"
#include "records/record_json.h"
#include "records/settings_file.h"

namespace {

using zelk::fuzz::check;
using zelk::fuzz::has_position_ending;

template <class T>
void check_failure(const std::expected<T, std::string>& result) {
  if (!result) check(has_position_ending(result.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto plan = zelk::read_plan_json(text);
  check_failure(plan);
  if (plan) {
    auto written = zelk::write_plan_json(*plan);
    check(written.has_value());
    auto again = zelk::read_plan_json(*written);
    check(again.has_value() && *again == *plan);
  }

  auto event = zelk::read_event_json(text);
  check_failure(event);
  if (event) {
    auto written = zelk::write_event_json(*event);
    check(written.has_value());
    auto again = zelk::read_event_json(*written);
    check(again.has_value() && *again == *event);
  }

  auto settings = zelk::read_settings_json(text);
  check_failure(settings);
  if (settings) {
    auto again = zelk::read_settings_json(zelk::write_settings_json(*settings));
    check(again.has_value() && *again == *settings);
  }

  {
    zelk::JsonReader in(text);
    check_failure(zelk::read_journal_entry(in));
  }
  {
    zelk::JsonReader in(text);
    check_failure(zelk::read_journal_preset(in));
  }
  {
    zelk::JsonReader in(text);
    check_failure(zelk::read_journal_created_directory(in));
  }
  {
    zelk::JsonReader in(text);
    check_failure(zelk::read_presets_json(in));
  }
  return 0;
}
