// The router's reading of a command's arguments from the payload text the
// page sends, key by key as each command reads them. Only the reader is
// driven: no command body runs, so nothing touches a file.
//
// Every failure names its key and command; a payload that is not JSON fails
// every required key with the parser's positioned message and leaves an
// optional key absent; a value that reads survives a write and a second read.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lib/arguments.h"
#include "lib/commands.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record_json.h"

namespace {

using zelk::fuzz::check;
using zelk::fuzz::has_position_ending;

struct Payload {
  std::string_view command;
  const zelk::Arguments& args;
  const std::expected<zelk::JsonValue, std::string>& parsed;
};

// The reason behind the "invalid args" prefix, or "" when the prefix is not
// the one for this key and command.
std::string_view reason_of(std::string_view failure, std::string_view command,
                           std::string_view key) {
  const std::string prefix = std::string("invalid args `") + std::string(key) + "` for command `" +
                             std::string(command) + "`: ";
  if (!failure.starts_with(prefix)) return {};
  return failure.substr(prefix.size());
}

// What every required key's failure must say, whatever the reader.
template <class T>
void check_required(const Payload& p, std::string_view key,
                    const std::expected<T, std::string>& read) {
  const zelk::JsonValue* value = p.parsed ? p.parsed->find(key) : nullptr;
  if (read) {
    check(value != nullptr);
    return;
  }
  const std::string_view reason = reason_of(read.error(), p.command, key);
  check(!reason.empty());
  if (!p.parsed) {
    check(reason == p.parsed.error());
    check(has_position_ending(reason));
  } else if (value == nullptr) {
    check(reason == std::string("command ") + std::string(p.command) + " missing required key " +
                        std::string(key));
  } else {
    // A value that is there is judged by its type alone: never a position.
    check(!has_position_ending(reason));
  }
}

void read_text(const Payload& p, std::string_view key) {
  auto text = p.args.text(key);
  check_required(p, key, text);
  if (text) check(*p.parsed->find(key)->as_string() == *text);
}

void read_ids(const Payload& p, std::string_view key) {
  auto ids = p.args.ids(key);
  check_required(p, key, ids);
  if (!ids) return;
  const zelk::JsonValue::Array* elements = p.parsed->find(key)->as_array();
  check(elements != nullptr && elements->size() == ids->size());
  for (size_t i = 0; i < ids->size(); ++i) {
    const zelk::JsonNumber* number = (*elements)[i].as_number();
    check(number != nullptr && number->kind == zelk::JsonNumber::Kind::unsigned_integer &&
          number->u == (*ids)[i]);
  }
}

// The value read back is the unsigned integer the payload holds.
void check_number(const Payload& p, std::string_view key, uint64_t read) {
  const zelk::JsonNumber* number = p.parsed->find(key)->as_number();
  check(number != nullptr && number->kind == zelk::JsonNumber::Kind::unsigned_integer &&
        number->u == read);
}

void read_number(const Payload& p, std::string_view key) {
  auto number = p.args.number(key);
  check_required(p, key, number);
  if (number) check_number(p, key, *number);
}

// A count of entries to answer at once: a number no smaller than 1 nor
// larger than 1000, or refused.
void read_count(const Payload& p, std::string_view key) {
  auto count = p.args.number_in(key, 1, 1000);
  check_required(p, key, count);
  if (count) {
    check_number(p, key, *count);
    check(*count >= 1 && *count <= 1000);
  } else if (auto number = p.args.number(key)) {
    check(*number < 1 || *number > 1000);
  }
}

void read_settings(const Payload& p, std::string_view key) {
  auto settings = p.args.settings(key);
  check_required(p, key, settings);
  if (!settings) return;
  zelk::JsonWriter out;
  zelk::write_settings_object_json(out, *settings);
  auto parsed = zelk::parse_json_value(out.view());
  check(parsed.has_value());
  auto again = zelk::settings_from_value(*parsed);
  check(again.has_value() && *again == *settings);
}

void read_optional_preset(const Payload& p, std::string_view key) {
  auto preset = p.args.optional_preset(key);
  const zelk::JsonValue* value = p.parsed ? p.parsed->find(key) : nullptr;
  if (value == nullptr || value->is_null()) {
    check(preset.has_value() && !preset->has_value());
    return;
  }
  if (!preset) {
    const std::string_view reason = reason_of(preset.error(), p.command, key);
    check(!reason.empty() && !has_position_ending(reason));
    return;
  }
  check(preset->has_value());
  zelk::JsonWriter out;
  zelk::write_preset_json(out, **preset);
  auto parsed = zelk::parse_json_value(out.view());
  check(parsed.has_value());
  auto again = zelk::preset_from_value(*parsed);
  check(again.has_value() && *again == **preset);
}

using Reader = void (*)(const Payload&, std::string_view);
struct Key {
  std::string_view name;
  Reader read;
};
struct CommandKeys {
  std::string_view command;
  Key first;   // name "" when the command takes no key
  Key second;  // name "" when the command has one key or none
  Key third;   // name "" when the command has two keys or fewer
};

// The keys of every command, in the order it reads them.
constexpr CommandKeys commands[] = {
    {"bootstrap", {}, {}, {}},
    {"save_settings", {"settings", read_settings}, {}, {}},
    {"reveal", {"path", read_text}, {}, {}},
    {"execute", {"planId", read_text}, {"included", read_ids}, {}},
    {"progress", {}, {}, {}},
    {"cancel", {}, {}, {}},
    {"forget_session", {"sessionId", read_text}, {}, {}},
    {"preview", {"source", read_text}, {"preset", read_optional_preset}, {}},
    {"preview_undo", {"sessionId", read_text}, {}, {}},
    {"history", {}, {}, {}},
    {"history_sessions", {}, {}, {}},
    {"session_entries", {"sessionId", read_text}, {"start", read_number}, {"count", read_count}},
};

// A command the router gained or lost is one this target must learn of.
static_assert(
    [] {
      if (std::size(commands) != std::size(zelk::command_table)) return false;
      for (const zelk::Command& known : zelk::command_table) {
        bool listed = false;
        for (const CommandKeys& c : commands) listed = listed || c.command == known.name;
        if (!listed) return false;
      }
      return true;
    }(),
    "the commands listed here are not those of the router's command table");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = zelk::parse_json_value(text);
  for (const CommandKeys& c : commands) {
    const zelk::Arguments args(c.command, text);
    const Payload p{c.command, args, parsed};
    if (!c.first.name.empty()) c.first.read(p, c.first.name);
    if (!c.second.name.empty()) c.second.read(p, c.second.name);
    if (!c.third.name.empty()) c.third.read(p, c.third.name);
  }
  return 0;
}
