// Internal to the records layer: the one description of each record's fields
// (keys, message names, what may be absent) and the two ways of reading it,
// from text and from a parsed value. Each record's field list is written
// once (Fields<T>::read) and serves both.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/record_json.h"
#include "records/records.h"

namespace zelk::json_detail {

template <class T>
struct Fields;

template <class T>
std::optional<size_t> field_index(std::string_view key) {
  const auto& keys = Fields<T>::keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

// Field reading from text, at the reader's position.
class TextIn {
 public:
  explicit TextIn(JsonReader& reader) : in_(reader) {}

  JsonStatus text(std::string& out) { return string(out, "a string"); }
  JsonStatus path(Path& out) { return string(out, "path string"); }
  JsonStatus u64(uint64_t& out) { return number(out, u64_from_number, "u64"); }
  JsonStatus u32(uint32_t& out) { return number(out, u32_from_number, "u32"); }

  JsonStatus boolean(bool& out) {
    auto c = in_.peek();
    if (c != 't' && c != 'f') return in_.invalid_type("a boolean");
    out = *c == 't';
    return in_.read_word(out ? "true" : "false");
  }

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    if (in_.peek() != '[') return in_.invalid_type("a sequence");
    if (auto s = in_.enter(); !s) return s;
    in_.advance();
    bool first = true;
    while (true) {
      auto more = in_.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = read_element(*this, out.emplace_back()); !s) return s;
    }
    in_.advance();
    in_.leave();
    return {};
  }

  template <class T, class ReadValue>
  JsonStatus optional(std::optional<T>& out, ReadValue read_value) {
    if (in_.peek() == 'n') {
      out.reset();
      return in_.read_word("null");
    }
    return read_value(*this, out.emplace());
  }

  template <class T>
  JsonStatus record(T& out);

 private:
  JsonStatus string(std::string& out, std::string_view expected) {
    if (in_.peek() != '"') return in_.invalid_type(expected);
    return in_.read_string(out);
  }

  template <class N, class Convert>
  JsonStatus number(N& out, Convert convert, std::string_view expected) {
    auto c = in_.peek();
    if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return in_.invalid_type(expected);
    auto number = in_.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    auto value = convert(*number);
    if (!value) return in_.fail(value.error());
    out = *value;
    return {};
  }

  JsonReader& in_;
};

// A record from text: object form or array form.
template <class T>
JsonStatus read_record_text(JsonReader& in, T& out) {
  using F = Fields<T>;
  auto c = in.peek();
  if (c == '{') {
    if (auto s = in.enter(); !s) return s;
    in.advance();
    uint32_t seen = 0;
    bool first = true;
    TextIn fields(in);
    while (true) {
      auto key = in.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::optional<size_t> index = field_index<T>(**key);
      if (!index) {
        if (auto s = in.read_colon(); !s) return s;
        if (auto s = in.skip_value(); !s) return s;
        continue;
      }
      if (seen & (1u << *index))
        return in.fail(fmt::format("duplicate field `{}`", F::keys[*index]));
      if (auto s = in.read_colon(); !s) return s;
      if (auto s = F::read(fields, out, *index); !s) return s;
      seen |= 1u << *index;
    }
    in.advance();
    in.leave();
    for (size_t i = 0; i < F::keys.size(); ++i) {
      if (!(seen & (1u << i)) && !(F::may_be_absent & (1u << i))) {
        return in.fail(fmt::format("missing field `{}`", F::keys[i]));
      }
    }
    return {};
  }
  if (c == '[') {
    if (auto s = in.enter(); !s) return s;
    in.advance();
    bool first = true;
    TextIn fields(in);
    for (size_t i = 0; i < F::keys.size(); ++i) {
      auto more = in.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        in.advance();
        in.leave();
        if (i < F::array_required) {
          return in.fail(fmt::format("invalid length {}, expected {}", i, F::array_name));
        }
        return {};
      }
      if (auto s = F::read(fields, out, i); !s) return s;
    }
    if (auto s = in.end_array_form(); !s) return s;
    in.leave();
    return {};
  }
  return in.invalid_type(F::name);
}

template <class T>
JsonStatus TextIn::record(T& out) {
  return read_record_text(in_, out);
}

// Field reading from a parsed value.
class ValueIn {
 public:
  explicit ValueIn(const JsonValue& value) : value_(value) {}

  JsonStatus text(std::string& out) { return assign(out, text_from_value(value_)); }
  JsonStatus path(Path& out) { return assign(out, path_from_value(value_)); }
  JsonStatus u64(uint64_t& out) { return assign(out, u64_from_value(value_)); }
  JsonStatus u32(uint32_t& out) { return assign(out, u32_from_value(value_)); }
  JsonStatus boolean(bool& out) { return assign(out, bool_from_value(value_)); }

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    const JsonValue::Array* elements = value_.as_array();
    if (elements == nullptr) {
      return std::unexpected(invalid_type_message(describe_json_value(value_), "a sequence"));
    }
    out.reserve(elements->size());
    for (const JsonValue& element : *elements) {
      ValueIn in(element);
      if (auto s = read_element(in, out.emplace_back()); !s) return s;
    }
    return {};
  }

  template <class T, class ReadValue>
  JsonStatus optional(std::optional<T>& out, ReadValue read_value) {
    if (value_.is_null()) {
      out.reset();
      return {};
    }
    return read_value(*this, out.emplace());
  }

  template <class T>
  JsonStatus record(T& out);

 private:
  template <class V>
  static JsonStatus assign(V& out, std::expected<V, std::string> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  }

  const JsonValue& value_;
};

// A record from a parsed value: object form (each key once) or array form.
template <class T>
JsonStatus read_record_value(const JsonValue& value, T& out) {
  using F = Fields<T>;
  if (const JsonValue::Object* members = value.as_object()) {
    uint32_t seen = 0;
    for (const JsonValue::Member& member : *members) {
      const std::optional<size_t> index = field_index<T>(member.first);
      if (!index) continue;
      ValueIn in(member.second);
      if (auto s = F::read(in, out, *index); !s) return s;
      seen |= 1u << *index;
    }
    for (size_t i = 0; i < F::keys.size(); ++i) {
      if (!(seen & (1u << i)) && !(F::may_be_absent & (1u << i))) {
        return std::unexpected(fmt::format("missing field `{}`", F::keys[i]));
      }
    }
    return {};
  }
  if (const JsonValue::Array* elements = value.as_array()) {
    for (size_t i = 0; i < F::keys.size(); ++i) {
      if (i == elements->size()) {
        if (i < F::array_required) {
          return std::unexpected(
              fmt::format("invalid length {}, expected {}", elements->size(), F::array_name));
        }
        return {};
      }
      ValueIn in((*elements)[i]);
      if (auto s = F::read(in, out, i); !s) return s;
    }
    if (elements->size() > F::keys.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", elements->size()));
    }
    return {};
  }
  return std::unexpected(invalid_type_message(describe_json_value(value), F::name));
}

template <class T>
JsonStatus ValueIn::record(T& out) {
  return read_record_value(value_, out);
}

// Element readers for lists.
inline constexpr auto read_text_element = [](auto& in, std::string& out) { return in.text(out); };
inline constexpr auto read_record_element = [](auto& in, auto& out) { return in.record(out); };

// ---- The records' fields --------------------------------------------------------

template <>
struct Fields<Identity> {
  static constexpr std::string_view name = "struct Identity";
  static constexpr std::string_view array_name = "struct Identity with 4 elements";
  static constexpr std::array<std::string_view, 4> keys = {"volume", "index", "size", "modified"};
  static constexpr size_t array_required = 4;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, Identity& r, size_t field) {
    switch (field) {
      case 0:
        return in.u32(r.volume);
      case 1:
        return in.u64(r.index);
      case 2:
        return in.u64(r.size);
      default:
        return in.u64(r.modified);
    }
  }
};

template <>
struct Fields<Condition> {
  static constexpr std::string_view name = "struct Condition";
  static constexpr std::string_view array_name = "struct Condition with 2 elements";
  static constexpr std::array<std::string_view, 2> keys = {"kind", "value"};
  static constexpr size_t array_required = 2;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, Condition& r, size_t field) {
    return field == 0 ? in.text(r.kind) : in.text(r.value);
  }
};

template <>
struct Fields<Rule> {
  static constexpr std::string_view name = "struct Rule";
  static constexpr std::string_view array_name = "struct Rule with 7 elements";
  static constexpr std::array<std::string_view, 7> keys = {
      "id", "name", "enabled", "conditions", "destination", "subfolders", "action"};
  static constexpr size_t array_required = 7;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, Rule& r, size_t field) {
    switch (field) {
      case 0:
        return in.text(r.id);
      case 1:
        return in.text(r.name);
      case 2:
        return in.boolean(r.enabled);
      case 3:
        r.conditions.clear();
        return in.list(r.conditions, read_record_element);
      case 4:
        return in.text(r.destination);
      case 5:
        return in.text(r.subfolders);
      default:
        return in.text(r.action);
    }
  }
};

template <>
struct Fields<Preset> {
  static constexpr std::string_view name = "struct Preset";
  static constexpr std::string_view array_name = "struct Preset with 5 elements";
  static constexpr std::array<std::string_view, 5> keys = {"id", "name", "rules", "exclusions",
                                                           "schemaVersion"};
  static constexpr size_t array_required = 5;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, Preset& r, size_t field) {
    switch (field) {
      case 0:
        return in.text(r.id);
      case 1:
        return in.text(r.name);
      case 2:
        r.rules.clear();
        return in.list(r.rules, read_record_element);
      case 3:
        r.exclusions.clear();
        return in.list(r.exclusions, read_text_element);
      default:
        return in.u32(r.schema_version);
    }
  }
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "struct Settings";
  static constexpr std::string_view array_name = "struct Settings with 5 elements";
  static constexpr std::array<std::string_view, 5> keys = {"schemaVersion", "presets", "recent",
                                                           "theme", "defaultMode"};
  static constexpr size_t array_required = 5;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, Settings& r, size_t field) {
    switch (field) {
      case 0:
        return in.u32(r.schema_version);
      case 1:
        r.presets.clear();
        return in.list(r.presets, read_record_element);
      case 2:
        r.recent.clear();
        return in.list(r.recent, read_text_element);
      case 3:
        return in.text(r.theme);
      default:
        return in.text(r.default_mode);
    }
  }
};

template <>
struct Fields<Entry> {
  static constexpr std::string_view name = "struct Entry";
  static constexpr std::string_view array_name = "struct Entry with 10 elements";
  static constexpr std::array<std::string_view, 10> keys = {
      "id",     "name",   "source",   "destination", "category",
      "reason", "status", "identity", "size",        "collision"};
  static constexpr size_t array_required = 10;
  static constexpr uint32_t may_be_absent = 1u << 3 | 1u << 7;
  template <class In>
  static JsonStatus read(In& in, Entry& r, size_t field) {
    switch (field) {
      case 0:
        return in.u64(r.id);
      case 1:
        return in.text(r.name);
      case 2:
        return in.path(r.source);
      case 3:
        return in.optional(r.destination, [](auto& i, Path& p) { return i.path(p); });
      case 4:
        return in.text(r.category);
      case 5:
        return in.text(r.reason);
      case 6: {
        std::string status;
        if (auto s = in.text(status); !s) return s;
        r.status = entry_status_from_text(std::move(status));
        return {};
      }
      case 7:
        return in.optional(r.identity, read_record_element);
      case 8:
        return in.u64(r.size);
      default:
        return in.boolean(r.collision);
    }
  }
};

template <>
struct Fields<Plan> {
  static constexpr std::string_view name = "struct Plan";
  static constexpr std::string_view array_name = "struct Plan with 7 elements";
  static constexpr std::array<std::string_view, 7> keys = {
      "id", "source", "created", "entries", "folders", "preset", "undoSession"};
  static constexpr size_t array_required = 7;
  static constexpr uint32_t may_be_absent = 1u << 5 | 1u << 6;
  template <class In>
  static JsonStatus read(In& in, Plan& r, size_t field) {
    switch (field) {
      case 0:
        return in.text(r.id);
      case 1:
        return in.path(r.source);
      case 2:
        return in.u64(r.created);
      case 3:
        r.entries.clear();
        return in.list(r.entries, read_record_element);
      case 4:
        return in.u64(r.folders);
      case 5:
        return in.optional(r.preset, read_record_element);
      default:
        return in.optional(r.undo_session, read_text_element);
    }
  }
};

template <>
struct Fields<CreatedDirectory> {
  static constexpr std::string_view name = "struct CreatedDirectory";
  static constexpr std::string_view array_name = "struct CreatedDirectory with 2 elements";
  static constexpr std::array<std::string_view, 2> keys = {"path", "identity"};
  static constexpr size_t array_required = 2;
  static constexpr uint32_t may_be_absent = 0;
  template <class In>
  static JsonStatus read(In& in, CreatedDirectory& r, size_t field) {
    return field == 0 ? in.path(r.path) : in.record(r.identity);
  }
};

template <>
struct Fields<Event> {
  static constexpr std::string_view name = "struct Event";
  static constexpr std::string_view array_name = "struct Event with 4 elements";
  static constexpr std::array<std::string_view, 4> keys = {"kind", "index", "message",
                                                           "directories"};
  static constexpr size_t array_required = 3;
  static constexpr uint32_t may_be_absent = 1u << 1 | 1u << 3;
  template <class In>
  static JsonStatus read(In& in, Event& r, size_t field) {
    switch (field) {
      case 0:
        return in.text(r.kind);
      case 1:
        return in.optional(r.index, [](auto& i, uint64_t& v) { return i.u64(v); });
      case 2:
        return in.text(r.message);
      default:
        r.directories.clear();
        return in.list(r.directories, read_record_element);
    }
  }
};

// A whole record: the record value or the first failure.
template <class T>
std::expected<T, std::string> read_text(JsonReader& in) {
  T out{};
  if (auto s = read_record_text(in, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
std::expected<T, std::string> read_value(const JsonValue& value) {
  T out{};
  if (auto s = read_record_value(value, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// One whole text holding one record and whitespace.
template <class T>
std::expected<T, std::string> read_whole_text(std::string_view text) {
  JsonReader in(text);
  auto record = read_text<T>(in);
  if (!record) return record;
  if (auto s = in.end_of_text(); !s) return std::unexpected(std::move(s.error()));
  return record;
}

template <class T>
std::expected<std::vector<T>, std::string> read_list_text(JsonReader& in) {
  std::vector<T> out;
  TextIn list(in);
  if (auto s = list.list(out, read_record_element); !s)
    return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace zelk::json_detail
