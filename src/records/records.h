// The records that the core's subsystems exchange, store in journals and the
// settings file, and answer to the page. Plain value types: copying a record
// copies everything it holds. Field order is the JSON key order and must not
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity.h"

namespace zelk {

struct Condition {
  std::string kind;
  std::string value;

  bool operator==(const Condition&) const = default;
};

struct Rule {
  std::string id;
  std::string name;
  bool enabled = true;
  std::vector<Condition> conditions;
  std::string destination;
  std::string subfolders;
  std::string action;

  bool operator==(const Rule&) const = default;
};

struct Preset {
  std::string id;
  std::string name;
  std::vector<Rule> rules;
  std::vector<std::string> exclusions;
  uint32_t schema_version = 1;

  bool operator==(const Preset&) const = default;
};

struct Settings {
  uint32_t schema_version = 1;
  std::vector<Preset> presets;
  std::vector<std::string> recent;
  std::string theme = "light";
  std::string default_mode = "quick";

  bool operator==(const Settings&) const = default;
};

struct Entry {
  uint64_t id = 0;
  std::string name;
  Path source;
  std::optional<Path> destination;
  std::string category;
  std::string reason;
  std::string status;
  std::optional<Identity> identity;
  uint64_t size = 0;
  bool collision = false;

  bool operator==(const Entry&) const = default;
};

struct Plan {
  std::string id;
  Path source;
  uint64_t created = 0;
  std::vector<Entry> entries;
  uint64_t folders = 0;
  std::optional<Preset> preset;
  std::optional<std::string> undo_session;

  bool is_undo() const { return undo_session.has_value(); }
  bool operator==(const Plan&) const = default;
};

struct CreatedDirectory {
  Path path;
  Identity identity;

  bool operator==(const CreatedDirectory&) const = default;
};

struct Event {
  std::string kind;
  std::optional<uint64_t> index;
  std::string message;
  std::vector<CreatedDirectory> directories;

  bool operator==(const Event&) const = default;
};

}  // namespace zelk
