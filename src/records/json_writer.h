// The JSON writer: one growing text buffer, written in one pass. Compact form
// (no space or line break anywhere) for answers and journal lines, pretty form
// (LF line breaks, two-space indent, ": " after keys) for the settings file.
//
// Strings: `"` `\` and the control characters \b \f \n \r \t are escaped by
// name, every other character below U+0020 as \u00xx (lower-case hex);
// everything else, U+007F and non-ASCII included, is written as itself.
// The slash is not escaped.
//
// Not thread-safe; one writer per text being built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// The one failure of writing a record: a path whose bytes are not valid UTF-8.
inline constexpr std::string_view invalid_utf8_path_message =
    "path contains invalid UTF-8 characters";

enum class JsonStyle { compact, pretty };

class JsonWriter {
 public:
  // `reserve` is the starting capacity of the buffer.
  explicit JsonWriter(JsonStyle style = JsonStyle::compact, size_t reserve = 128);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // Starts a member of the current object: the key, then ":" (": " when
  // pretty); the next value written is the member's value.
  void key(std::string_view key);

  // A text value. Text is expected to be UTF-8; a byte that is not part of a
  // valid UTF-8 sequence is written as U+FFFD, so the output is always valid
  // UTF-8 JSON.
  void text(std::string_view value);
  // A path value: its bytes as a JSON string. Returns false and writes
  // nothing when the bytes are not valid UTF-8; the caller must then drop
  // the whole text (see invalid_utf8_path_message).
  [[nodiscard]] bool path(std::string_view value);
  void u64(uint64_t value);
  void boolean(bool value);
  void null();

  // Room for `more` bytes after the text written so far.
  void reserve_more(size_t more) { out_.reserve(out_.size() + more); }

  // The text written so far.
  const std::string& view() const { return out_; }
  // Moves the text out; the writer is empty afterwards.
  std::string take();

 private:
  void element();
  void newline();

  std::string out_;
  JsonStyle style_;
  int depth_ = 0;
  bool first_ = true;       // no element yet in the innermost container
  bool after_key_ = false;  // the next value is a member's value
};

// Appends `value` as a JSON string (quotes included) with the escapes above;
// invalid UTF-8 bytes become U+FFFD.
void append_json_string(std::string& out, std::string_view value);

}  // namespace zelk
