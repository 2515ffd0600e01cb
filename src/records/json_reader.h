// The strict one-pass JSON reader over text. It builds no document: the
// record readers (record_json.h) pull tokens from it and copy strings only
// into the record being read, and JsonValue (json_value.h) builds its tree
// with it.
//
// Every failure is one line, the message followed by " at line {} column {}":
// the line counted from 1, the column as the number of bytes between the
// start of that line and the position where reading stopped. Errors about a
// value (wrong type, bad number value) point just behind that value; errors
// found on looking at a byte point just behind that byte; errors about a
// whole record (missing field, too short an array) point behind its closing
// bracket.
//
// The text is a view: it must outlive the reader. Bytes that are not valid
// UTF-8 inside a string fail with "invalid unicode code point"; callers that
// must refuse such text as a whole check it first (is_valid_utf8).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelk {

using JsonStatus = std::expected<void, std::string>;

// A JSON number as read: a non-negative integer within u64, a negative
// integer within i64, or anything else (fraction, exponent, beyond those
// ranges, "-0") as a double.
struct JsonNumber {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// How a found value is named in "invalid type" and "invalid value" messages.
std::string describe_json_number(
    const JsonNumber& number);                            // "integer `-1`", "floating point `1.5`"
std::string describe_json_string(std::string_view text);  // "string \"a\\tb\""
std::string describe_json_bool(bool value);               // "boolean `true`"

// "invalid type: {found}, expected {expected}" and the "invalid value" twin.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);

// Reads a number as u64 or u32 under the record rules: a negative integer
// (and for u32 one above 4,294,967,295) is an invalid value, a floating
// point number an invalid type; the expected type is named "u64" or "u32".
// The error carries no position.
std::expected<uint64_t, std::string> u64_from_number(const JsonNumber& number);
std::expected<uint32_t, std::string> u32_from_number(const JsonNumber& number);

// Arrays and objects may nest this deep, counted from the outermost value.
inline constexpr int json_depth_limit = 127;

// Text that a reader is given a piece at a time, so that a long text need
// never be held whole. Its text holds no line feed.
class JsonTextSource {
 public:
  virtual ~JsonTextSource() = default;
  // Drops the first `consumed` bytes of the text given so far and gives
  // what is left of it followed by more, or only what is left when the text
  // has ended.
  virtual std::string_view more(size_t consumed) = 0;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text);
  // The reader keeps a view: a temporary text would be gone before it is read.
  explicit JsonReader(std::string&&) = delete;
  explicit JsonReader(const char* text) : JsonReader(std::string_view(text)) {}
  // Reads the text of `source` as it comes; positions count from its start.
  explicit JsonReader(JsonTextSource& source);

  // Skips whitespace (space, tab, LF, CR) and returns the next byte without
  // consuming it; nullopt at the end of the text.
  std::optional<char> peek();
  // Consumes one byte; only after peek() returned one.
  void advance() { ++index_; }
  // The position in the text (without a source).
  size_t index() const { return index_; }

  // A failure with the position ending, at the current position, or just
  // behind the byte at the current position (at most the end).
  std::unexpected<std::string> fail(std::string_view message) const;
  std::unexpected<std::string> fail_peek(std::string_view message) const;
  // The position ending for byte offset `index` of the text.
  std::string position_text(size_t index) const;

  // Called at a '[' or '{' before consuming it; fails with "recursion limit
  // exceeded" when that would be the 128th level. leave() after the close.
  JsonStatus enter();
  void leave() { ++remaining_depth_; }

  // At '"': reads the string, resolving escapes, into `out` (replaced).
  JsonStatus read_string(std::string& out);
  // At '"': reads the string under the same rules, keeping nothing of it.
  JsonStatus check_string();
  // At '-' or a digit: reads a number.
  std::expected<JsonNumber, std::string> read_number();
  // At 't', 'f' or 'n': reads true, false or null; `word` is the whole word.
  JsonStatus read_word(std::string_view word);

  // Inside an array (its '[' consumed): moves to the next element. Gives
  // true when one follows, false at the closing ']' (not consumed). `first`
  // is true for the first call of an array and is cleared by it.
  std::expected<bool, std::string> next_element(bool& first);
  // Inside an object (its '{' consumed): reads the next key and the colon
  // behind it. Gives the key, valid until the next call, or nullopt at the
  // closing '}' (not consumed). The colon is not read: see read_colon().
  // The key may be a view of the text itself.
  std::expected<std::optional<std::string_view>, std::string> next_key(bool& first);
  JsonStatus read_colon();
  // After the last element a record's array form takes: the array must close
  // here ("trailing comma", "trailing characters" otherwise). Consumes ']'.
  JsonStatus end_array_form();

  // At '[' (seen by peek, not consumed): enters the array, calls
  // `read_element()` at each element, which reads it whole or fails, then
  // consumes the ']' and leaves. With `max_elements`, a record's array form:
  // after that many elements the array must close (end_array_form).
  template <class ReadElement>
  JsonStatus read_array(ReadElement&& read_element, size_t max_elements = SIZE_MAX);
  // At '{' (seen by peek, not consumed): enters the object and calls
  // `read_member(key)` behind each key, the key valid until the member has
  // been read: it may refuse the key where it stands, else reads the colon
  // (read_colon) and the value. Then consumes the '}' and leaves.
  template <class ReadMember>
  JsonStatus read_object(ReadMember&& read_member);

  // Reads and drops any well-formed value. Nesting here is not limited (and
  // needs no stack beyond one byte per level).
  JsonStatus skip_value();

  // The failure for a value of the wrong type at the current position: reads
  // the value to name it and gives "invalid type: {found}, expected
  // {expected}" behind it (arrays and objects are named without reading
  // them). A malformed value gives its own JSON message instead.
  std::unexpected<std::string> invalid_type(std::string_view expected);

  // For readers of a whole text: only whitespace may follow the value.
  JsonStatus end_of_text();

 private:
  // The common part of next_element and next_key: true at the next item.
  std::expected<bool, std::string> next_in_container(bool& first, char close,
                                                     std::string_view end_message,
                                                     std::string_view separator_message);
  // `out` is null where the string is only checked.
  JsonStatus scan_string(std::string* out);
  JsonStatus read_escape(std::string* out);
  // The first byte from `at` on that a string cannot pass over unlooked
  // at (a quote, a backslash, a control character) or the end; `wide` is
  // set when a byte before it is not ASCII.
  size_t plain_run_end(size_t at, bool& wide) const;
  std::expected<uint16_t, std::string> read_hex4();
  // True at the end of the text: at the end of what is held, when no source
  // gives more. Asking for more drops what is held before `*mark` (or
  // before the position, without one), and moves the mark with the text.
  bool at_end(size_t* mark = nullptr) { return index_ >= text_.size() && ends_held(mark); }
  // at_end at the end of what is held.
  bool ends_held(size_t* mark);

  std::string_view text_;
  JsonTextSource* source_ = nullptr;
  size_t dropped_ = 0;  // the bytes of the source's text before `text_`
  size_t index_ = 0;
  int remaining_depth_ = json_depth_limit + 1;
  std::string key_;
};

template <class ReadElement>
JsonStatus JsonReader::read_array(ReadElement&& read_element, size_t max_elements) {
  if (auto s = enter(); !s) return s;
  advance();
  bool first = true;
  for (size_t count = 0;; ++count) {
    if (count == max_elements) {
      if (auto s = end_array_form(); !s) return s;
      leave();
      return {};
    }
    auto more = next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto s = read_element(); !s) return s;
  }
  advance();
  leave();
  return {};
}

template <class ReadMember>
JsonStatus JsonReader::read_object(ReadMember&& read_member) {
  if (auto s = enter(); !s) return s;
  advance();
  bool first = true;
  while (true) {
    auto key = next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (auto s = read_member(**key); !s) return s;
  }
  advance();
  leave();
  return {};
}

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF): the check of a whole text before it is read.
bool is_valid_utf8(std::string_view bytes);

}  // namespace zelk
