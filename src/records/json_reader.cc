/*
 * Reads JSON text token by token, either from one string or from a JsonTextSource that hands out
 * more text as the bytes already read are dropped. Every failure is a message followed by " at
 * line L column C". Strings are scanned eight bytes at a time for quotes, backslashes and control
 * bytes, and only runs holding high bytes are checked as UTF-8. Escapes are decoded, surrogate
 * pairs included. Numbers become u64, i64 or double according to their form and size. skip_value
 * walks a whole value with a stack of open brackets rather than recursion, and the describe_* and
 * *_message helpers build the "invalid type" and "invalid value" texts.
 */
#include "records/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/path_text.h"

namespace zelk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any character that is not a hex digit; read_hex4 treats a negative result as a
// bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 encoding in one to four bytes. For example U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 =
// 0xA9. read_escape never passes a surrogate here.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The shortest digits that read back as `value`, laid out as a plain decimal
// for moderate exponents and in scientific form beyond them ("1.5",
// "100.0", "1e16", "1.8446744073709552e19", "0.0001", "1e-7").
std::string shortest_double_text(double value) {
  char buffer[64];
  // Scientific form gives the shortest digits that round-trip, as d.ddde±XX: 100.0 becomes "1e+02"
  // and 0.0001 becomes "1e-04".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // Checked after the sign is removed, so -0.0 comes out as "-0.0".
  if (value == 0) return out + "0.0";
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int k = exponent - length + 1;  // value = digits * 10^k
  const int kk = length + k;            // 10^(kk-1) <= value < 10^kk
  // Trace for 100.0: digits "1", exponent 2, length 1, so k=2 and kk=3, giving "1"+"00"+".0". For
  // 1.5 the digits are "15" and the exponent is 0, so k=-1 and kk=1, which takes the next branch:
  // "1"+"."+"5".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // kk-1 is the exponent of the leading digit, written without a plus sign or padding. For
    // example 1e16 has kk=17 and becomes "1e16".
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// Whether a number text that from_chars found out of range lies beyond the
// largest double (as opposed to below the smallest one, which reads as 0).
bool is_overflow(std::string_view number) {
  // Only given lexemes that read_number has already accepted, so the grammar holds. magnitude is
  // the integer digit count after leading zeros, or minus the zeros after the point, plus the
  // exponent. "1e400" gives 1+400; "0.001e-400" gives -2-400.
  if (number.front() == '-') number.remove_prefix(1);
  size_t i = 0;
  int64_t magnitude = 0;  // the decimal exponent of the leading digit, plus one
  while (i < number.size() && number[i] == '0') ++i;
  size_t integer_digits = 0;
  while (i < number.size() && is_digit(number[i])) {
    ++integer_digits;
    ++i;
  }
  if (integer_digits > 0) {
    // Capped at 10^9, like the zero count and the exponent below, so the int64 sum cannot
    // overflow.
    magnitude = static_cast<int64_t>(std::min<size_t>(integer_digits, 1'000'000'000));
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  } else {
    if (i < number.size() && number[i] == '.') ++i;
    int64_t zeros = 0;
    while (i < number.size() && number[i] == '0') {
      if (zeros < 1'000'000'000) ++zeros;
      ++i;
    }
    magnitude = -zeros;
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  }
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  // A number of at least 1 that is out of range can only be too large; anything below 1 is an
  // underflow.
  return magnitude > 0;
}

}  // namespace

// The floating case breaks out of the switch and shares the return below it.
std::string describe_json_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return fmt::format("integer `{}`", number.u);
    case JsonNumber::Kind::signed_integer:
      return fmt::format("integer `{}`", number.i);
    case JsonNumber::Kind::floating:
      break;
  }
  return fmt::format("floating point `{}`", shortest_double_text(number.f));
}

std::string describe_json_string(std::string_view raw) {
  const std::string text = lossy_text(raw);
  std::string out = "string \"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 control characters (U+0080 to U+009F) are escaped like C0 ones.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_json_bool(bool value) {
  return fmt::format("boolean `{}`", value ? "true" : "false");
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// A negative integer is a wrong value: "-1" gives "invalid value: integer `-1`, expected u64". A
// floating number is a wrong type.
std::expected<uint64_t, std::string> u64_from_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return number.u;
    case JsonNumber::Kind::signed_integer:
      return std::unexpected(invalid_value_message(describe_json_number(number), "u64"));
    case JsonNumber::Kind::floating:
      break;
  }
  return std::unexpected(invalid_type_message(describe_json_number(number), "u64"));
}

std::expected<uint32_t, std::string> u32_from_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      // Anything above 4294967295 falls through to the same "invalid value" text as a negative
      // number.
      if (number.u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(number.u);
      [[fallthrough]];
    case JsonNumber::Kind::signed_integer:
      return std::unexpected(invalid_value_message(describe_json_number(number), "u32"));
    case JsonNumber::Kind::floating:
      break;
  }
  return std::unexpected(invalid_type_message(describe_json_number(number), "u32"));
}

bool is_valid_utf8(std::string_view bytes) { return is_valid_unicode(bytes); }

JsonReader::JsonReader(std::string_view text) : text_(text) {}

// Asks the source for its first text with nothing yet to drop.
JsonReader::JsonReader(JsonTextSource& source) : text_(source.more(0)), source_(&source) {}

// Hands back to the source the bytes before index_, or before *mark when that is smaller, and
// shifts every position down by that count. dropped_ keeps the count for columns. For example,
// with index_ 100 and *mark 40: keep is 40, index_ becomes 60, *mark becomes 0. The result is true
// when no text remains at index_.
bool JsonReader::ends_held(size_t* mark) {
  if (source_ == nullptr) return true;
  const size_t keep = mark != nullptr ? std::min(*mark, index_) : index_;
  text_ = source_->more(keep);
  dropped_ += keep;
  index_ -= keep;
  if (mark != nullptr) *mark -= keep;
  return index_ >= text_.size();
}

// Consumes JSON whitespace and returns the next character without consuming it; nullopt at the end
// of the text.
std::optional<char> JsonReader::peek() {
  while (!at_end()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

std::string JsonReader::position_text(size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  // A source's text has no line feed: its one line began in what was dropped.
  return fmt::format(" at line {} column {}", line, dropped_ + index - line_start);
}

std::unexpected<std::string> JsonReader::fail(std::string_view message) const {
  return std::unexpected(std::string(message) + position_text(index_));
}

std::unexpected<std::string> JsonReader::fail_peek(std::string_view message) const {
  // Counts the peeked, unconsumed character as read, clamped to the text's size, so the column
  // points at it.
  return std::unexpected(std::string(message) + position_text(std::min(index_ + 1, text_.size())));
}

JsonStatus JsonReader::enter() {
  // Each nested container spends one level; the failure comes when the count reaches zero.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return {};
}

size_t JsonReader::plain_run_end(size_t at, bool& wide) const {
  // Eight bytes at a time: most strings are long runs of plain ASCII. Each
  // test below flags exactly the first byte it is after (bytes above it may
  // be flagged wrongly), so the lowest flag of the three is a true one.
  constexpr uint64_t ones = 0x0101010101010101u;
  constexpr uint64_t highs = 0x8080808080808080u;
  // Flags the high bit of each byte of `v` that is zero.
  const auto zero_bytes = [](uint64_t v) { return (v - ones) & ~v & highs; };
  while (at + 8 <= text_.size()) {
    uint64_t word;
    std::memcpy(&word, text_.data() + at, 8);
    // Subtracting 0x20 from each byte flags bytes below 0x20, and `& ~word` drops bytes of 0x80
    // and above. XOR with a repeated quote or backslash turns that character into a zero byte,
    // which zero_bytes then flags.
    const uint64_t special = ((word - ones * 0x20) & ~word & highs) |
                             zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\'));
    if (special == 0) {
      wide = wide || (word & highs) != 0;
      at += 8;
      continue;
    }
    // countr_zero finds the lowest flagged bit, and & ~7 rounds it down to its byte. A flag in
    // byte 3 is bit 31, so before is 24 and the result is at+3.
    const int before = std::countr_zero(special) & ~7;
    // Only the bytes before the stop count for `wide`: with before 24, the mask covers bytes 0 to
    // 2.
    if (before != 0) wide = wide || (word & highs & ((uint64_t{1} << before) - 1)) != 0;
    return at + static_cast<size_t>(before / 8);
  }
  // The last one to seven bytes get the same three tests, one byte at a time.
  for (; at < text_.size(); ++at) {
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    wide = wide || c >= 0x80;
  }
  return at;
}

JsonStatus JsonReader::read_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

JsonStatus JsonReader::check_string() { return scan_string(nullptr); }

// With `out` null the string is only checked, not copied.
JsonStatus JsonReader::scan_string(std::string* out) {
  ++index_;  // the opening quote
  size_t run = index_;
  bool plain = true;  // the run so far is ASCII
  // Copies the bytes since the last escape; a run cannot cut a valid
  // sequence, since quotes and backslashes are never part of one.
  auto take_run = [&]() {
    // `run` is the first byte after the opening quote or the last escape. `plain` lets runs of
    // pure ASCII skip the UTF-8 check.
    const std::string_view bytes = text_.substr(run, index_ - run);
    if (!plain && !is_valid_unicode(bytes)) return false;
    if (out != nullptr) out->append(bytes);
    return true;
  };
  while (true) {
    bool wide = false;
    index_ = plain_run_end(index_, wide);
    if (wide) plain = false;
    // Passing &run as the mark keeps the run's bytes held while more text is fetched, so take_run
    // still sees them.
    if (index_ >= text_.size()) {
      if (at_end(&run)) return fail("EOF while parsing a string");
      continue;
    }
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      const bool valid = take_run();
      ++index_;
      if (!valid) return fail("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      if (!take_run()) return fail("invalid unicode code point");
      ++index_;
      if (auto status = read_escape(out); !status) return status;
      // The escape's output was written directly, so the next run starts after it and is treated
      // as ASCII until shown otherwise.
      run = index_;
      plain = true;
      continue;
    }
    // The only other stop is a byte below 0x20; index_ moves past it so that the column points at
    // it.
    ++index_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

std::expected<uint16_t, std::string> JsonReader::read_hex4() {
  uint16_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fail("EOF while parsing a string");
    const int digit = hex_value(text_[index_]);
    if (digit < 0) return fail_peek("unexpected end of hex escape");
    // For example "00e9" gives 0xE9.
    value = static_cast<uint16_t>(value << 4 | digit);
    ++index_;
  }
  return value;
}

JsonStatus JsonReader::read_escape(std::string* out) {
  if (at_end()) return fail("EOF while parsing a string");
  const char c = text_[index_++];
  const auto put = [&](char resolved) {
    if (out != nullptr) out->push_back(resolved);
  };
  switch (c) {
    case '"':
      put('"');
      return {};
    case '\\':
      put('\\');
      return {};
    case '/':
      put('/');
      return {};
    case 'b':
      put('\b');
      return {};
    case 'f':
      put('\f');
      return {};
    case 'n':
      put('\n');
      return {};
    case 'r':
      put('\r');
      return {};
    case 't':
      put('\t');
      return {};
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  auto first = read_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  const uint32_t lead = *first;
  // A trailing surrogate cannot come first.
  if (lead >= 0xDC00 && lead <= 0xDFFF) return fail("invalid unicode code point");
  if (lead < 0xD800 || lead > 0xDBFF) {
    if (out != nullptr) append_code_point(*out, lead);
    return {};
  }
  // A leading surrogate must be followed at once by the escape of a trailing one.
  if (at_end()) return fail("EOF while parsing a string");
  if (text_[index_] != '\\') return fail("lone leading surrogate in hex escape");
  ++index_;
  if (at_end()) return fail("EOF while parsing a string");
  if (text_[index_] != 'u') return fail("lone leading surrogate in hex escape");
  ++index_;
  auto second = read_hex4();
  if (!second) return std::unexpected(std::move(second.error()));
  const uint32_t trail = *second;
  if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (out != nullptr) append_code_point(*out, 0x10000 + ((lead - 0xD800) << 10 | (trail - 0xDC00)));
  return {};
}

std::expected<JsonNumber, std::string> JsonReader::read_number() {
  // `start` is the mark passed to at_end, which keeps the whole lexeme held for from_chars when
  // more text arrives.
  size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  if (at_end(&start)) return fail("EOF while parsing a value");
  JsonNumber number;
  bool floating = false;
  uint64_t significand = 0;
  const char lead = text_[index_];
  if (lead == '0') {
    ++index_;
    // A leading zero may not be followed by a digit, so "01" is refused.
    if (!at_end(&start) && is_digit(text_[index_])) return fail_peek("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    // Past this, one more digit may not fit: compared rather than divided
    // out for every digit.
    constexpr uint64_t last_safe = std::numeric_limits<uint64_t>::max() / 10;
    constexpr uint64_t last_digit = std::numeric_limits<uint64_t>::max() % 10;
    while (!at_end(&start) && is_digit(text_[index_])) {
      const uint64_t digit = static_cast<uint64_t>(text_[index_] - '0');
      // last_safe is 1844674407370955161 and last_digit is 5. A digit that would pass
      // 18446744073709551615 marks the number as floating. After that, the wrapped significand is
      // no longer used, since from_chars reads the lexeme instead.
      if (significand > last_safe || (significand == last_safe && digit > last_digit)) {
        floating = true;
      }
      significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    // For example "-x", where no digit follows the minus sign.
    ++index_;
    return fail("invalid number");
  }
  if (!at_end(&start) && text_[index_] == '.') {
    floating = true;
    ++index_;
    if (at_end(&start)) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[index_])) return fail_peek("invalid number");
    while (!at_end(&start) && is_digit(text_[index_])) ++index_;
  }
  if (!at_end(&start) && (text_[index_] == 'e' || text_[index_] == 'E')) {
    floating = true;
    ++index_;
    if (!at_end(&start) && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (at_end(&start)) return fail("EOF while parsing a value");
    if (!is_digit(text_[index_])) {
      ++index_;
      return fail("invalid number");
    }
    while (!at_end(&start) && is_digit(text_[index_])) ++index_;
  }
  if (!floating) {
    if (!negative) {
      number.kind = JsonNumber::Kind::unsigned_integer;
      number.u = significand;
      return number;
    }
    // "-0" and integers below the i64 range read as floating point.
    if (significand != 0 && significand <= uint64_t{1} << 63) {
      number.kind = JsonNumber::Kind::signed_integer;
      number.i = static_cast<int64_t>(0 - significand);
      return number;
    }
  }
  const std::string_view lexeme = text_.substr(start, index_ - start);
  number.kind = JsonNumber::Kind::floating;
  auto result = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), number.f);
  // from_chars leaves the value unset when out of range, so an underflow is set here to a zero of
  // the number's sign.
  if (result.ec == std::errc::result_out_of_range) {
    if (is_overflow(lexeme)) return fail("number out of range");
    number.f = negative ? -0.0 : 0.0;
  }
  return number;
}

JsonStatus JsonReader::read_word(std::string_view word) {
  // The caller has already matched the first letter, so only the rest of `word` is compared.
  ++index_;  // the first letter, already looked at by the caller
  for (char expected : word.substr(1)) {
    if (at_end()) return fail("EOF while parsing a value");
    if (text_[index_++] != expected) return fail("expected ident");
  }
  return {};
}

// `first` records whether the container has had an element yet. Returns false at the closing
// bracket without consuming it, or true with index_ at the next value. "[1 2]" gives "expected `,`
// or `]`".
std::expected<bool, std::string> JsonReader::next_in_container(bool& first, char close,
                                                               std::string_view end_message,
                                                               std::string_view separator_message) {
  auto c = peek();
  if (!c) return fail_peek(end_message);
  if (*c == close) return false;
  if (*c == ',' && !first) {
    ++index_;
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return fail_peek(separator_message);
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == close) return fail_peek("trailing comma");
  return true;
}

std::expected<bool, std::string> JsonReader::next_element(bool& first) {
  return next_in_container(first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

std::expected<std::optional<std::string_view>, std::string> JsonReader::next_key(bool& first) {
  auto more = next_in_container(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string_view>();
  // The earlier peek left index_ at a non-whitespace character, so this index is in range.
  if (text_[index_] != '"') return fail_peek("key must be a string");
  // A key of plain ASCII without escapes is its own text: nothing to copy.
  bool wide = false;
  const size_t end = plain_run_end(index_ + 1, wide);
  // The fast path applies only when the run ends at a quote and has no high bytes, so there are no
  // escapes and no UTF-8 to check.
  if (!wide && end < text_.size() && text_[end] == '"') {
    const std::string_view key = text_.substr(index_ + 1, end - index_ - 1);
    index_ = end + 1;
    // Text given in pieces may be gone before the key is done with.
    if (source_ == nullptr) return std::optional<std::string_view>(key);
    key_.assign(key);
    return std::optional<std::string_view>(key_);
  }
  if (auto status = read_string(key_); !status) return std::unexpected(std::move(status.error()));
  return std::optional<std::string_view>(key_);
}

JsonStatus JsonReader::read_colon() {
  auto c = peek();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c != ':') return fail_peek("expected `:`");
  ++index_;
  return {};
}

// Only ']' may follow the expected elements of a fixed-length array. "[1,]" past its last element
// is a trailing comma; "[1,2,3]" read as two elements gives "trailing characters".
JsonStatus JsonReader::end_array_form() {
  auto c = peek();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    ++index_;
    return {};
  }
  if (*c == ',') {
    ++index_;
    if (peek() == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

JsonStatus JsonReader::skip_value() {
  // One byte per open container: its bracket, upper-cased once it has an
  // element, so that the next one needs a comma.
  std::string open;
  // Each pass reads one scalar or opens one bracket, then closes every container that ends at that
  // point.
  while (true) {
    auto c = peek();
    if (!c) return fail_peek("EOF while parsing a value");
    switch (*c) {
      case 'n':
        if (auto s = read_word("null"); !s) return s;
        break;
      case 't':
        if (auto s = read_word("true"); !s) return s;
        break;
      case 'f':
        if (auto s = read_word("false"); !s) return s;
        break;
      case '"':
        if (auto s = check_string(); !s) return s;
        break;
      case '[':
      case '{':
        open.push_back(*c);
        ++index_;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto n = read_number(); !n) return std::unexpected(std::move(n.error()));
          break;
        }
        return fail_peek("expected value");
    }
    // Close every container that ends here, then move to the next value.
    while (true) {
      if (open.empty()) return {};
      char& top = open.back();
      // '[' or '{' still has no element; 'A' and 'O' have had one and need a comma before the
      // next. For "[1,[]]", the inner '[' closes at once, then the outer 'A' closes.
      bool first = top == '[' || top == '{';
      if (top == '[' || top == 'A') {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) {
          top = 'A';
          break;
        }
      } else {
        auto key = next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (*key) {
          top = 'O';
          if (auto s = read_colon(); !s) return s;
          break;
        }
      }
      // next_in_container stopped with index_ on the closing bracket.
      ++index_;  // the closing bracket
      open.pop_back();
    }
  }
}

// Consumes the offending scalar so that it can be described, then fails at the position after it.
// A bracket is only named, not consumed. A `"abc"` where u64 is expected gives 'invalid type:
// string "abc", expected u64'.
std::unexpected<std::string> JsonReader::invalid_type(std::string_view expected) {
  auto c = peek();
  if (!c) return fail_peek("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n':
      if (auto s = read_word("null"); !s) return std::unexpected(std::move(s.error()));
      found = "null";
      break;
    case 't':
    case 'f': {
      const bool value = *c == 't';
      if (auto s = read_word(value ? "true" : "false"); !s) {
        return std::unexpected(std::move(s.error()));
      }
      found = describe_json_bool(value);
      break;
    }
    case '"': {
      std::string text;
      if (auto s = read_string(text); !s) return std::unexpected(std::move(s.error()));
      found = describe_json_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (*c != '-' && !is_digit(*c)) return fail_peek("expected value");
      auto number = read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      found = describe_json_number(*number);
    }
  }
  return fail(invalid_type_message(found, expected));
}

JsonStatus JsonReader::end_of_text() {
  // Only whitespace may follow the top-level value.
  if (peek()) return fail_peek("trailing characters");
  return {};
}

}  // namespace zelk
