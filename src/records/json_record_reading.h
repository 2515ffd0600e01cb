// Internal to the records layer: the one description of each record's fields
// (keys, message names, what may be absent), the two ways of reading it, from
// text and from a parsed value, and the way of writing it. Each record's field
// list is written once (Fields<T>::field) and serves all three, so the text
// written is the text read back.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "records/records.h"

namespace zelk::json_detail {

// Fields<T>: `name` (the record in messages), `keys` (in declaration order,
// the order of the array form and of the text written), `may_be_absent` (the
// fields an object may leave out), `array_required` where the array form may
// stop short of all the fields, and `field(io, record, index)`, which reads or
// writes one field by its kind.
template <class T>
struct Fields;

template <class... Key>
constexpr std::array<std::string_view, sizeof...(Key)> field_keys(Key... keys) {
  return {std::string_view(keys)...};
}

// The bit of each named field, for may_be_absent. A name of no field does not
// compile.
template <size_t N>
constexpr uint32_t field_bits(const std::array<std::string_view, N>& keys,
                              std::initializer_list<std::string_view> names) {
  static_assert(N <= 32, "a record's fields are counted in 32 bits");
  uint32_t bits = 0;
  for (std::string_view name : names) {
    size_t i = 0;
    while (keys.at(i) != name) ++i;
    bits |= 1u << i;
  }
  return bits;
}

// How many values the array form takes at least: all of them, unless the
// record says otherwise.
template <class T>
constexpr size_t array_required() {
  if constexpr (requires { Fields<T>::array_required; }) {
    return Fields<T>::array_required;
  } else {
    return Fields<T>::keys.size();
  }
}

template <class T>
std::string array_form_name() {
  return fmt::format("{} with {} elements", Fields<T>::name, Fields<T>::keys.size());
}

template <class T>
constexpr std::optional<size_t> field_index(std::string_view key) {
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
  JsonStatus lossy_path(Path& out) { return path(out); }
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
    out.clear();
    if (in_.peek() != '[') return in_.invalid_type("a sequence");
    return in_.read_array([&] { return read_element(*this, out.emplace_back()); });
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

 protected:
  JsonReader& reader() { return in_; }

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

// Reads like TextIn, except that the elements of the record's own lists are
// read one after another into one place and dropped: every check of a long
// list without the memory of its elements. Records inside are read whole.
class ListCheckingTextIn : public TextIn {
 public:
  using TextIn::TextIn;

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    out.clear();
    if (reader().peek() != '[') return reader().invalid_type("a sequence");
    T element{};
    return reader().read_array([&] { return read_element(*this, element); });
  }
};

// Reads like ListCheckingTextIn, except that each element of the record's
// own lists is handed to `visit`, which may take it, before the next is
// read.
class ListVisitingTextIn : public TextIn {
 public:
  ListVisitingTextIn(JsonReader& reader, const std::function<void(Entry&&)>& visit)
      : TextIn(reader), visit_(visit) {}

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    static_assert(std::is_same_v<T, Entry>, "only a plan's entries are visited");
    out.clear();
    if (reader().peek() != '[') return reader().invalid_type("a sequence");
    // One place for every element, so that its texts keep their room from
    // one to the next; what an element may leave out is cleared before it.
    Entry element{};
    return reader().read_array([&]() -> JsonStatus {
      element.destination.reset();
      element.identity.reset();
      if (auto s = read_element(*this, element); !s) return s;
      visit_(std::move(element));
      return {};
    });
  }

 private:
  const std::function<void(Entry&&)>& visit_;
};

// A record from text: object form or array form, its fields read by `fields`.
template <class T, class IO>
JsonStatus read_record_text(JsonReader& in, T& out, IO fields) {
  using F = Fields<T>;
  auto c = in.peek();
  if (c == '{') {
    uint32_t seen = 0;
    auto read_member = [&](std::string_view key) -> JsonStatus {
      const std::optional<size_t> index = field_index<T>(key);
      if (!index) {
        if (auto s = in.read_colon(); !s) return s;
        return in.skip_value();
      }
      if (seen & (1u << *index))
        return in.fail(fmt::format("duplicate field `{}`", F::keys[*index]));
      if (auto s = in.read_colon(); !s) return s;
      if (auto s = F::field(fields, out, *index); !s) return s;
      seen |= 1u << *index;
      return {};
    };
    if (auto s = in.read_object(read_member); !s) return s;
    for (size_t i = 0; i < F::keys.size(); ++i) {
      if (!(seen & (1u << i)) && !(F::may_be_absent & (1u << i))) {
        return in.fail(fmt::format("missing field `{}`", F::keys[i]));
      }
    }
    return {};
  }
  if (c == '[') {
    size_t count = 0;
    auto read_element = [&] { return F::field(fields, out, count++); };
    if (auto s = in.read_array(read_element, F::keys.size()); !s) return s;
    if (count < array_required<T>()) {
      return in.fail(fmt::format("invalid length {}, expected {}", count, array_form_name<T>()));
    }
    return {};
  }
  return in.invalid_type(F::name);
}

template <class T, class IO = TextIn>
JsonStatus read_record_text(JsonReader& in, T& out) {
  return read_record_text<T, IO>(in, out, IO(in));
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
  JsonStatus lossy_path(Path& out) { return path(out); }
  JsonStatus u64(uint64_t& out) { return assign(out, u64_from_value(value_)); }
  JsonStatus u32(uint32_t& out) { return assign(out, u32_from_value(value_)); }
  JsonStatus boolean(bool& out) { return assign(out, bool_from_value(value_)); }

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    out.clear();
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
      if (auto s = F::field(in, out, *index); !s) return s;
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
        if (i < array_required<T>()) {
          return std::unexpected(fmt::format("invalid length {}, expected {}", elements->size(),
                                             array_form_name<T>()));
        }
        return {};
      }
      ValueIn in((*elements)[i]);
      if (auto s = F::field(in, out, i); !s) return s;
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

// Field writing into a writer, in its style. The one failure is a path whose
// bytes are not valid UTF-8.
class TextOut {
 public:
  explicit TextOut(JsonWriter& out) : out_(out) {}

  JsonStatus text(std::string_view value) {
    out_.text(value);
    return {};
  }
  JsonStatus path(const Path& value) {
    if (!out_.path(value)) return std::unexpected(std::string(invalid_utf8_path_message));
    return {};
  }
  // Read as a path, written as lossy text: an entry's source (record_json.h).
  JsonStatus lossy_path(const Path& value) { return text(value); }
  JsonStatus u64(uint64_t value) {
    out_.u64(value);
    return {};
  }
  JsonStatus u32(uint32_t value) { return u64(value); }
  JsonStatus boolean(bool value) {
    out_.boolean(value);
    return {};
  }

  template <class T, class WriteElement>
  JsonStatus list(const std::vector<T>& values, WriteElement write_element) {
    out_.begin_array();
    for (const T& value : values) {
      if (auto s = write_element(*this, value); !s) return s;
    }
    out_.end_array();
    return {};
  }

  template <class T, class WriteValue>
  JsonStatus optional(const std::optional<T>& value, WriteValue write_value) {
    if (!value) {
      out_.null();
      return {};
    }
    return write_value(*this, *value);
  }

  template <class T>
  JsonStatus record(const T& value);

 private:
  JsonWriter& out_;
};

// A record as an object: every field in declaration order, an absent
// optional as null. The field `own_field`, when given, is written by
// `write_member(out)` instead, its key included (a plan whose entries are
// kept elsewhere). A failure leaves the text unfinished.
template <class T, class WriteMember = std::nullptr_t>
JsonStatus write_record(JsonWriter& out, const T& record, size_t own_field = SIZE_MAX,
                        const WriteMember& write_member = nullptr) {
  using F = Fields<T>;
  TextOut fields(out);
  JsonStatus written;
  auto write_field = [&](size_t i) {
    if constexpr (!std::is_null_pointer_v<WriteMember>) {
      if (i == own_field) {
        written = write_member(out);
        return written.has_value();
      }
    }
    out.key(F::keys[i]);
    written = F::field(fields, record, i);
    return written.has_value();
  };
  out.begin_object();
  // Unrolled, so that each field's kind is chosen as the code is compiled.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (write_field(I) && ...);
  }(std::make_index_sequence<F::keys.size()>());
  if (!written) return written;
  out.end_object();
  return {};
}

template <class T>
JsonStatus TextOut::record(const T& value) {
  return write_record(out_, value);
}

// Element readers and writers for lists.
inline constexpr auto text_element = [](auto& in, auto& out) { return in.text(out); };
inline constexpr auto record_element = [](auto& in, auto& out) { return in.record(out); };

// ---- The records' fields --------------------------------------------------------
//
// `field` takes the record as T& to read it and as const T& to write it.

template <>
struct Fields<Identity> {
  static constexpr std::string_view name = "struct Identity";
  static constexpr auto keys = field_keys("volume", "index", "size", "modified");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.u32(r.volume);
      case 1:
        return io.u64(r.index);
      case 2:
        return io.u64(r.size);
      default:
        return io.u64(r.modified);
    }
  }
};

template <>
struct Fields<Condition> {
  static constexpr std::string_view name = "struct Condition";
  static constexpr auto keys = field_keys("kind", "value");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    return field == 0 ? io.text(r.kind) : io.text(r.value);
  }
};

template <>
struct Fields<Rule> {
  static constexpr std::string_view name = "struct Rule";
  static constexpr auto keys =
      field_keys("id", "name", "enabled", "conditions", "destination", "subfolders", "action");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.text(r.id);
      case 1:
        return io.text(r.name);
      case 2:
        return io.boolean(r.enabled);
      case 3:
        return io.list(r.conditions, record_element);
      case 4:
        return io.text(r.destination);
      case 5:
        return io.text(r.subfolders);
      default:
        return io.text(r.action);
    }
  }
};

template <>
struct Fields<Preset> {
  static constexpr std::string_view name = "struct Preset";
  static constexpr auto keys = field_keys("id", "name", "rules", "exclusions", "schemaVersion");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.text(r.id);
      case 1:
        return io.text(r.name);
      case 2:
        return io.list(r.rules, record_element);
      case 3:
        return io.list(r.exclusions, text_element);
      default:
        return io.u32(r.schema_version);
    }
  }
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "struct Settings";
  static constexpr auto keys =
      field_keys("schemaVersion", "presets", "recent", "theme", "defaultMode");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.u32(r.schema_version);
      case 1:
        return io.list(r.presets, record_element);
      case 2:
        return io.list(r.recent, text_element);
      case 3:
        return io.text(r.theme);
      default:
        return io.text(r.default_mode);
    }
  }
};

template <>
struct Fields<Entry> {
  static constexpr std::string_view name = "struct Entry";
  static constexpr auto keys = field_keys("id", "name", "source", "destination", "category",
                                          "reason", "status", "identity", "size", "collision");
  static constexpr uint32_t may_be_absent = field_bits(keys, {"destination", "identity"});
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.u64(r.id);
      case 1:
        return io.text(r.name);
      case 2:
        return io.lossy_path(r.source);
      case 3:
        return io.optional(r.destination, [](auto& i, auto& p) { return i.path(p); });
      case 4:
        return io.text(r.category);
      case 5:
        return io.text(r.reason);
      case 6:
        if constexpr (std::is_const_v<R>) {
          return io.text(word_text(r.status));
        } else {
          std::string status;
          if (auto s = io.text(status); !s) return s;
          r.status = entry_status_from_text(std::move(status));
          return {};
        }
      case 7:
        return io.optional(r.identity, record_element);
      case 8:
        return io.u64(r.size);
      default:
        return io.boolean(r.collision);
    }
  }
};

template <>
struct Fields<Plan> {
  static constexpr std::string_view name = "struct Plan";
  static constexpr auto keys =
      field_keys("id", "source", "created", "entries", "folders", "preset", "undoSession");
  static constexpr uint32_t may_be_absent = field_bits(keys, {"preset", "undoSession"});
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.text(r.id);
      case 1:
        return io.path(r.source);
      case 2:
        return io.u64(r.created);
      case 3:
        return io.list(r.entries, record_element);
      case 4:
        return io.u64(r.folders);
      case 5:
        return io.optional(r.preset, record_element);
      default:
        return io.optional(r.undo_session, text_element);
    }
  }
};

template <>
struct Fields<CreatedDirectory> {
  static constexpr std::string_view name = "struct CreatedDirectory";
  static constexpr auto keys = field_keys("path", "identity");
  static constexpr uint32_t may_be_absent = 0;
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    return field == 0 ? io.path(r.path) : io.record(r.identity);
  }
};

template <>
struct Fields<Event> {
  static constexpr std::string_view name = "struct Event";
  static constexpr auto keys = field_keys("kind", "index", "message", "directories");
  // An event's array form may leave its directories out.
  static constexpr size_t array_required = keys.size() - 1;
  static constexpr uint32_t may_be_absent = field_bits(keys, {"index", "directories"});
  template <class IO, class R>
  static JsonStatus field(IO& io, R& r, size_t field) {
    switch (field) {
      case 0:
        return io.text(r.kind);
      case 1:
        return io.optional(r.index, [](auto& i, auto& v) { return i.u64(v); });
      case 2:
        return io.text(r.message);
      default:
        return io.list(r.directories, record_element);
    }
  }
};

// A whole record: the record value or the first failure.
template <class T, class IO = TextIn>
std::expected<T, std::string> read_text(JsonReader& in) {
  T out{};
  if (auto s = read_record_text<T, IO>(in, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
std::expected<T, std::string> read_value(const JsonValue& value) {
  T out{};
  if (auto s = read_record_value(value, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// One whole text holding one record and whitespace, its fields read by an
// IO made of the reader and `io_arguments`.
template <class T, class IO = TextIn, class... IoArguments>
std::expected<T, std::string> read_whole_text(std::string_view text,
                                              const IoArguments&... io_arguments) {
  JsonReader in(text);
  T out{};
  if (auto s = read_record_text<T, IO>(in, out, IO(in, io_arguments...)); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = in.end_of_text(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
std::expected<std::vector<T>, std::string> read_list_text(JsonReader& in) {
  std::vector<T> out;
  TextIn list(in);
  if (auto s = list.list(out, record_element); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace zelk::json_detail
