// Internal to the records layer: the one description of each record's fields
// (its rows of key and member, message names, what may be absent), the two
// ways of reading it, from text and from a parsed value, beside the way of
// writing it (record_fields.h). Each record's field list is written once
// (Fields<T>::list) and serves all three, so the text written is the text
// read back.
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
#include "records/record_fields.h"
#include "records/record_json.h"
#include "records/records.h"

namespace zelk::json_detail {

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

// Reads like TextIn and keeps nothing: every check of the value, none of its
// memory. Its texts are checked where they lie, never copied, so the record
// it fills holds empty texts.
class CheckingTextIn : public TextIn {
 public:
  using TextIn::TextIn;

  JsonStatus text(std::string& out) { return string(out, "a string"); }
  JsonStatus path(Path& out) { return string(out, "path string"); }
  JsonStatus lossy_path(Path& out) { return path(out); }

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    out.clear();
    if (reader().peek() != '[') return reader().invalid_type("a sequence");
    T element{};
    return reader().read_array([&] { return read_element(*this, element); });
  }

  template <class T, class ReadValue>
  JsonStatus optional(std::optional<T>& out, ReadValue read_value) {
    if (reader().peek() == 'n') {
      out.reset();
      return reader().read_word("null");
    }
    return read_value(*this, out.emplace());
  }

  template <class T>
  JsonStatus record(T& out);

 private:
  JsonStatus string(std::string& out, std::string_view expected) {
    out.clear();
    if (reader().peek() != '"') return reader().invalid_type(expected);
    return reader().check_string();
  }
};

// Reads like TextIn, except that the elements of the record's own lists are
// read one after another into one place and dropped: every check of a long
// list without the memory of its elements, nor the copying of their texts.
class ListCheckingTextIn : public TextIn {
 public:
  using TextIn::TextIn;

  template <class T, class ReadElement>
  JsonStatus list(std::vector<T>& out, ReadElement read_element) {
    out.clear();
    CheckingTextIn elements(reader());
    return elements.list(out, read_element);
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
    // Written records hold their keys in field order: the field after the
    // last one is tried first.
    size_t next = 0;
    auto read_member = [&](std::string_view key) -> JsonStatus {
      const std::optional<size_t> index =
          next < F::keys.size() && F::keys[next] == key ? next : field_index<T>(key);
      if (!index) {
        if (auto s = in.read_colon(); !s) return s;
        return in.skip_value();
      }
      if (seen & (1u << *index))
        return in.fail(fmt::format("duplicate field `{}`", F::keys[*index]));
      if (auto s = in.read_colon(); !s) return s;
      if (auto s = field_io(fields, out, *index); !s) return s;
      seen |= 1u << *index;
      next = *index + 1;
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
    auto read_element = [&] { return field_io(fields, out, count++); };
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

template <class T>
JsonStatus CheckingTextIn::record(T& out) {
  return read_record_text<T, CheckingTextIn>(reader(), out);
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
      if (auto s = field_io(in, out, *index); !s) return s;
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
      if (auto s = field_io(in, out, i); !s) return s;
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

// Element readers and writers for lists.
inline constexpr auto text_element = [](auto& in, auto& out) { return in.text(out); };
inline constexpr auto record_element = [](auto& in, auto& out) { return in.record(out); };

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

// One whole text holding one record and whitespace: a view, or a source
// (JsonTextSource) that gives it in pieces; its fields read by an IO made of
// the reader and `io_arguments`.
template <class T, class IO = TextIn, class Text, class... IoArguments>
std::expected<T, std::string> read_whole_text(Text&& text, const IoArguments&... io_arguments) {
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
