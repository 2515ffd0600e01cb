// The records that the core's subsystems exchange, store in journals and the
// settings file, and answer to the page. Plain value types: copying a record
// copies everything it holds. Field order is the JSON key order and must not
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/identity.h"

namespace zelk {

// A word of one of the core's closed lists, held as its enum. A record read
// back from a file keeps whatever text it holds: a text that is no word of
// the list is `E::other` with that text, and is written back as it came.
// `text` is empty for every fixed word; a kind whose words vary (a damaged
// journal's state) holds them there too.
template <class E>
struct Word {
  E value = E::other;
  std::string text;

  Word() = default;
  Word(E fixed) : value(fixed) {}  // NOLINT(google-explicit-constructor): a word is its enum
  Word(E kind, std::string words) : value(kind), text(std::move(words)) {}

  bool operator==(E fixed) const { return value == fixed; }
  bool operator==(const Word&) const = default;
};

// An entry's status: the planner's three, "pending" for a ready entry that
// no run reached, and the kinds of the run's events about one entry, which
// replay copies into its status. JSON text in record_json.h.
enum class EntryStatus : uint8_t {
  ready,
  skipped,
  unchanged,
  pending,
  intent,
  moved,
  excluded,
  undo_intent,
  undone,
  undo_skipped,
  failed,
  other,
};

// Where a run stands, as the `progress` answer shows it: nothing yet, the
// preview's and the run's working phases, how the last run finished (the
// finish words, also its journal's last line), or that it failed.
enum class RunPhase : uint8_t {
  none,
  scanning,
  preparing,
  organizing,
  undoing,
  complete,
  undo_complete,
  partial,
  cancelled,
  failed,
};

// A session of the history: stopped before its end, the finish word its
// journal recorded, or a damaged journal, whose text says why.
enum class SessionState : uint8_t {
  interrupted,
  complete,
  undo_complete,
  partial,
  cancelled,
  damaged,
  other,
};

// What a condition tests: the four text kinds, then the four number kinds.
enum class ConditionKind : uint8_t {
  extension,
  contains,
  prefix,
  suffix,
  min_size,
  max_size,
  older,
  newer,
  other,
};

// What a matching rule does with the file.
enum class RuleAction : uint8_t {
  move,
  leave,
  other,
};

// The folders a moving rule puts under its destination.
enum class FolderLayout : uint8_t {
  none,
  category,
  date,
  category_date,
  other,
};

// The kind of one journal line after the plan: a run's start and finish,
// the folders made for the next move, and the events about one entry, whose
// words are the statuses they give it.
enum class EventKind : uint8_t {
  start,
  directories,
  intent,
  moved,
  skipped,
  excluded,
  undo_intent,
  undone,
  undo_skipped,
  finish,
  other,
};

struct Condition {
  Word<ConditionKind> kind;
  std::string value;

  bool operator==(const Condition&) const = default;
};

struct Rule {
  std::string id;
  std::string name;
  bool enabled = true;
  std::vector<Condition> conditions;
  std::string destination;
  Word<FolderLayout> subfolders;
  Word<RuleAction> action;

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
  Word<EntryStatus> status;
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
  Word<EventKind> kind;
  std::optional<uint64_t> index;
  std::string message;
  std::vector<CreatedDirectory> directories;

  bool operator==(const Event&) const = default;
};

}  // namespace zelk
