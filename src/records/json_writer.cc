/*
 * Builds JSON text in JsonWriter's buffer. Each value call first passes through element(), which
 * writes the separating comma and, in pretty form, a newline and indent, except right after key(),
 * where the value follows the colon. depth_, first_ and after_key_ carry this state between calls,
 * so begins and ends must pair; take() hands out the text and resets that state. Strings pass
 * through append_json_string, which replaces invalid UTF-8 via lossy_text before escaping, while
 * path() refuses invalid bytes instead.
 */
#include "records/json_writer.h"

#include <charconv>

#include "platform/path_text.h"

namespace zelk {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// `value` must be valid UTF-8 here.
void append_escaped(std::string& out, std::string_view value) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Bytes that need no escape stay in the pending run and are copied in one append. Bytes at or
    // above 0x80 pass this test, so multibyte sequences are copied whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.substr(run, i - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(hex_digits[c >> 4]);
        out.push_back(hex_digits[c & 0xF]);
    }
    // The run restarts after the escaped byte.
    run = i + 1;
  }
  out.append(value.substr(run));
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  if (is_valid_unicode(value)) {
    append_escaped(out, value);
  } else {
    append_escaped(out, lossy_text(value));
  }
}

JsonWriter::JsonWriter(JsonStyle style, size_t reserve) : style_(style) { out_.reserve(reserve); }

// Indentation is two spaces per open container, e.g. depth 2 gives four spaces.
void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void JsonWriter::element() {
  // A member's value gets no comma or newline, because key() already passed through element() for
  // that member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_.push_back(',');
  first_ = false;
  // At depth 0 no newline is written, so a top-level value starts the text.
  if (style_ == JsonStyle::pretty && depth_ > 0) newline();
}

void JsonWriter::begin_object() {
  element();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void JsonWriter::end_object() {
  // first_ is still true only if no element followed begin. A pretty empty object is therefore
  // "{}", not "{\n}".
  --depth_;
  // An empty container closes on its own line only when it had members.
  if (style_ == JsonStyle::pretty && !first_) newline();
  out_.push_back('}');
  // The closed container counts as an element of its parent, so the next sibling gets a comma.
  first_ = false;
}

void JsonWriter::begin_array() {
  element();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void JsonWriter::end_array() {
  --depth_;
  if (style_ == JsonStyle::pretty && !first_) newline();
  out_.push_back(']');
  first_ = false;
}

void JsonWriter::key(std::string_view key) {
  element();
  append_json_string(out_, key);
  out_.append(style_ == JsonStyle::pretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::text(std::string_view value) {
  element();
  append_json_string(out_, value);
}

bool JsonWriter::path(std::string_view value) {
  if (!is_valid_unicode(value)) return false;
  element();
  // The bytes were just checked, so the lossy conversion is skipped; append_escaped requires valid
  // UTF-8.
  append_escaped(out_, value);
  return true;
}

void JsonWriter::u64(uint64_t value) {
  element();
  // 20 digits fit the largest u64, 18446744073709551615.
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::boolean(bool value) {
  element();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  element();
  out_.append("null");
}

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  // After the move, clear() gives out_ a known empty state for reuse.
  out_.clear();
  depth_ = 0;
  first_ = true;
  after_key_ = false;
  return text;
}

}  // namespace zelk
