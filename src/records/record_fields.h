// The field lists of the records and of the answers written like them: each
// row binds one JSON key to one member, and the list's order is the key
// order. Reading and writing walk the same rows, so a key can meet no member
// but its own. The records' lists are at the end, their readers in
// json_record_reading.h; an answer that is no stored record (a history
// summary, the progress, the start-up data) gives a list of its own beside
// its writer and is written by write_record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "records/records.h"

namespace zelk::json_detail {

// Fields<T>: `name` (the record in messages), `list` (its rows, made by
// `field`), `keys` (the rows' keys, keys_of(list)), `may_be_absent` (the
// fields an object may leave out) and, where the array form may stop short
// of all the fields, `array_required`.
template <class T>
struct Fields;

// How a member's value is read and written where its type does not say it:
// a Path is a std::string, but is checked as a path (or, lossy, written as
// text and read as a path).
enum class As : uint8_t { value, path, lossy_path };

template <class T, class M, As how>
struct Field {
  static constexpr As as = how;
  std::string_view key;
  M T::* member;
};

template <As how = As::value, class T, class M>
constexpr Field<T, M, how> field(std::string_view key, M T::* member) {
  return {key, member};
}

template <class... Row>
constexpr std::array<std::string_view, sizeof...(Row)> keys_of(const std::tuple<Row...>& list) {
  return std::apply([](const Row&... row) { return std::array{row.key...}; }, list);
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

template <class T>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Fields<T>::list)>>;

template <class T>
concept Record = requires { Fields<T>::list; };

template <class T>
struct is_word : std::false_type {};
template <class E>
struct is_word<Word<E>> : std::true_type {};

template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads or writes one value by its type and `how`: `io` is a field reader
// (the value a non-const reference) or TextOut (a const one). A Word is
// text at this edge; a bare enum is a word that is only written.
template <As how, class IO, class V>
JsonStatus value_io(IO& io, V& value) {
  using T = std::remove_const_t<V>;
  constexpr bool reading = !std::is_const_v<V>;
  if constexpr (is_list<T>::value) {
    return io.list(value, [](auto& in, auto& element) { return value_io<how>(in, element); });
  } else if constexpr (is_optional<T>::value) {
    return io.optional(value, [](auto& in, auto& held) { return value_io<how>(in, held); });
  } else if constexpr (how == As::path) {
    return io.path(value);
  } else if constexpr (how == As::lossy_path) {
    return io.lossy_path(value);
  } else if constexpr (is_word<T>::value) {
    if constexpr (reading) {
      std::string text;
      if (auto s = io.text(text); !s) return s;
      value = word_from_text<decltype(value.value)>(std::move(text));
      return {};
    } else {
      return io.text(word_text(value));
    }
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(!reading, "a bare enum is only written");
    return io.text(word_text(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return io.text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return io.boolean(value);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return io.u32(value);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return io.u64(value);
  } else {
    static_assert(Record<T>, "a member of a type with no field list");
    return io.record(value);
  }
}

// Row I of T's field list, and the member of `record` it binds.
template <class T, size_t I>
using Row = std::tuple_element_t<I, std::remove_cvref_t<decltype(Fields<T>::list)>>;

template <size_t I, class R>
auto& member(R& record) {
  using T = std::remove_const_t<R>;
  return record.*(std::get<I>(Fields<T>::list).member);
}

// Reads or writes the field of row I of `record`.
template <size_t I, class IO, class R>
JsonStatus row_io(IO& io, R& record) {
  return value_io<Row<std::remove_const_t<R>, I>::as>(io, member<I>(record));
}

// Reads or writes the field at `index` (from 0, in list order) of `record`.
template <class IO, class R>
JsonStatus field_io(IO& io, R& record, size_t index) {
  JsonStatus done;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((index == I && (done = row_io<I>(io, record), true)) || ...);
  }(std::make_index_sequence<field_count<std::remove_const_t<R>>>());
  return done;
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

// A record as an object: every field in list order, an absent optional as
// null. The field `own_field`, when given, is written by `write_member(out)`
// instead, its key included (a plan whose entries are kept elsewhere). A
// failure leaves the text unfinished.
template <class T, class WriteMember = std::nullptr_t>
JsonStatus write_record(JsonWriter& out, const T& record, size_t own_field = SIZE_MAX,
                        const WriteMember& write_member = nullptr) {
  using F = Fields<T>;
  TextOut fields(out);
  JsonStatus written;
  out.begin_object();
  // Unrolled, so that each field's kind is chosen as the code is compiled.
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto write_field = [&]<size_t at>(std::integral_constant<size_t, at>) {
      if constexpr (!std::is_null_pointer_v<WriteMember>) {
        if (at == own_field) {
          written = write_member(out);
          return written.has_value();
        }
      }
      out.key(std::get<at>(F::list).key);
      written = row_io<at>(fields, record);
      return written.has_value();
    };
    (write_field(std::integral_constant<size_t, I>()) && ...);
  }(std::make_index_sequence<field_count<T>>());
  if (!written) return written;
  out.end_object();
  return {};
}

template <class T>
JsonStatus TextOut::record(const T& value) {
  return write_record(out_, value);
}

// ---- The records' fields --------------------------------------------------------

template <>
struct Fields<Identity> {
  static constexpr std::string_view name = "struct Identity";
  static constexpr std::tuple list{
      field("volume", &Identity::volume),
      field("index", &Identity::index),
      field("size", &Identity::size),
      field("modified", &Identity::modified),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Condition> {
  static constexpr std::string_view name = "struct Condition";
  static constexpr std::tuple list{
      field("kind", &Condition::kind),
      field("value", &Condition::value),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Rule> {
  static constexpr std::string_view name = "struct Rule";
  static constexpr std::tuple list{
      field("id", &Rule::id),
      field("name", &Rule::name),
      field("enabled", &Rule::enabled),
      field("conditions", &Rule::conditions),
      field("destination", &Rule::destination),
      field("subfolders", &Rule::subfolders),
      field("action", &Rule::action),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Preset> {
  static constexpr std::string_view name = "struct Preset";
  static constexpr std::tuple list{
      field("id", &Preset::id),
      field("name", &Preset::name),
      field("rules", &Preset::rules),
      field("exclusions", &Preset::exclusions),
      field("schemaVersion", &Preset::schema_version),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "struct Settings";
  static constexpr std::tuple list{
      field("schemaVersion", &Settings::schema_version),
      field("presets", &Settings::presets),
      field("recent", &Settings::recent),
      field("theme", &Settings::theme),
      field("defaultMode", &Settings::default_mode),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Entry> {
  static constexpr std::string_view name = "struct Entry";
  static constexpr std::tuple list{
      field("id", &Entry::id),
      field("name", &Entry::name),
      field<As::lossy_path>("source", &Entry::source),
      field<As::path>("destination", &Entry::destination),
      field("category", &Entry::category),
      field("reason", &Entry::reason),
      field("status", &Entry::status),
      field("identity", &Entry::identity),
      field("size", &Entry::size),
      field("collision", &Entry::collision),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = field_bits(keys, {"destination", "identity"});
};

template <>
struct Fields<Plan> {
  static constexpr std::string_view name = "struct Plan";
  static constexpr std::tuple list{
      field("id", &Plan::id),
      field<As::path>("source", &Plan::source),
      field("created", &Plan::created),
      field("entries", &Plan::entries),
      field("folders", &Plan::folders),
      field("preset", &Plan::preset),
      field("undoSession", &Plan::undo_session),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = field_bits(keys, {"preset", "undoSession"});
};

template <>
struct Fields<CreatedDirectory> {
  static constexpr std::string_view name = "struct CreatedDirectory";
  static constexpr std::tuple list{
      field<As::path>("path", &CreatedDirectory::path),
      field("identity", &CreatedDirectory::identity),
  };
  static constexpr auto keys = keys_of(list);
  static constexpr uint32_t may_be_absent = 0;
};

template <>
struct Fields<Event> {
  static constexpr std::string_view name = "struct Event";
  static constexpr std::tuple list{
      field("kind", &Event::kind),
      field("index", &Event::index),
      field("message", &Event::message),
      field("directories", &Event::directories),
  };
  static constexpr auto keys = keys_of(list);
  // An event's array form may leave its directories out.
  static constexpr size_t array_required = keys.size() - 1;
  static constexpr uint32_t may_be_absent = field_bits(keys, {"index", "directories"});
};

}  // namespace zelk::json_detail
