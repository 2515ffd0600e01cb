// The JSON text rules every record reader shares: messages, their positions,
// numbers, string escapes, nesting, skipped values.
#include "records/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "records/json_value.h"
#include "records/record_json.h"
#include "support/record_words.h"

namespace zelk {
namespace {

// A text paired with the whole failure expected from it, position ending included, so a case
// checks the message and where it points together.
struct TextCase {
  std::string text;
  std::string message;
};

// Each message of the JSON text, reached through the event reader of a
// journal line.
TEST(JsonReader, TextMessagesEndWithTheirPosition) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"kind":"sta)", "EOF while parsing a string at line 1 column 12"},
      {R"({"kind" "start"})", "expected `:` at line 1 column 9"},
      {R"(["start" null])", "expected `,` or `]` at line 1 column 10"},
      {R"({"kind":"start" "message":""})", "expected `,` or `}` at line 1 column 17"},
      {R"(["start",nul])", "expected ident at line 1 column 13"},
      {R"({"kind":"start","index":tru})", "expected ident at line 1 column 28"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({kind:"start"})", "key must be a string at line 1 column 2"},
      {R"({"kind":"\q"})", "invalid escape at line 1 column 11"},
      {R"({"kind":"start","index":01})", "invalid number at line 1 column 26"},
      {R"({"kind":"start","index":-x})", "invalid number at line 1 column 26"},
      {R"({"kind":"start","index":1.})", "invalid number at line 1 column 27"},
      {R"({"kind":"start","index":1e})", "invalid number at line 1 column 27"},
      {R"({"kind":"start","index":1e400})", "number out of range at line 1 column 29"},
      {"{\"kind\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string"
       " at line 1 column 11"},
      {R"({"kind":"\u12"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"kind":"\uD800"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"kind":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"kind":"\uDC00"})", "invalid unicode code point at line 1 column 15"},
      {"{\"kind\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 12"},
      {R"(["start",null,"",[],1])", "trailing characters at line 1 column 21"},
      {R"(["start",null,"",[],])", "trailing comma at line 1 column 21"},
      {R"(["start",null,"",])", "trailing comma at line 1 column 18"},
      {R"({"kind":"start","message":"",})", "trailing comma at line 1 column 30"},
      {R"({"kind":"start","message":""} x)", "trailing characters at line 1 column 31"},
      {R"({"kind":"start","message":""}{})", "trailing characters at line 1 column 30"},
  };
  // read_event_json reads the text as one whole event record, so each case must fail and give
  // exactly its message.
  for (const TextCase& c : cases) {
    auto event = read_event_json(c.text);
    ASSERT_FALSE(event) << c.text;
    EXPECT_EQ(event.error(), c.message) << c.text;
  }
}

TEST(JsonReader, PositionCountsLinesFromOneAndBytesWithinTheLine) {
  auto event = read_event_json("{\n  \"kind\": 5,\n  \"message\": \"\"\n}");
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "invalid type: integer `5`, expected a string at line 2 column 11");
  // Columns count bytes, not characters: "é" is two.
  event = read_event_json("{\"kind\":\"é\",\"index\":true}");
  // `true` occupies bytes 21 to 24 once "é" takes bytes 9 and 10, so the error behind it lands at
  // column 25.
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "invalid type: boolean `true`, expected u64 at line 1 column 25");
}

TEST(JsonReader, EscapesResolveToUtf8) {
  auto event = read_event_json(
      R"({"kind":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000","message":""})");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(word_text(event->kind),
            std::string("\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0", 19));
}

// A number text paired with how describe_json_number names what was read.
struct NumberCase {
  std::string text;
  std::string found;  // the description of the number as it was read
};

// Integers within u64 stay exact; beyond it, and with a fraction or an
// exponent, a number is floating point, named by its shortest digits.
TEST(JsonReader, NumbersAreReadExactlyAndNamedByShortestDigits) {
  // The boundaries are u64's maximum and i64's minimum: one past either becomes floating point, as
  // does "-0"; 9007199254740993 has no double and rounds to 9007199254740992, and these cases show
  // 1e15 written out in full where 1e16 keeps its exponent.
  const NumberCase cases[] = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-1", "integer `-1`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"1.5", "floating point `1.5`"},
      {"100.0", "floating point `100.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.25e17", "floating point `1.25e17`"},
      {"0.0001", "floating point `0.0001`"},
      {"1E-7", "floating point `1e-7`"},
      {"0.1", "floating point `0.1`"},
      {"2.5e-3", "floating point `0.0025`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"0e99999", "floating point `0.0`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {"9007199254740993.0", "floating point `9007199254740992.0`"},
  };
  for (const NumberCase& c : cases) {
    JsonReader in(c.text);
    ASSERT_TRUE(in.peek());
    auto number = in.read_number();
    ASSERT_TRUE(number) << c.text << ": " << number.error();
    EXPECT_EQ(describe_json_number(*number), c.found) << c.text;
    // The reader stops exactly at the end, so every byte of each text belongs to the number.
    EXPECT_EQ(in.index(), c.text.size()) << c.text;
  }
}

TEST(JsonReader, FoundStringsAreQuotedWithEscapes) {
  EXPECT_EQ(describe_json_string("a\"b\\c\td\n\x01\x7F"
                                 "é"),
            R"(string "a\"b\\c\td\n\u{1}\u{7f}é")");
  // Built with length 1, since a literal taken as a C string would end before the NUL.
  EXPECT_EQ(describe_json_string(std::string("\0", 1)), R"(string "\0")");
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 levels is the deepest accepted; the 128th '[' sits at index 127, and the failure points
  // just behind it, at column 128.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value(deepest_allowed));
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto value = parse_json_value(too_deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 128");
}

// A dropped value is not held to the nesting limit, and its syntax is still
// checked.
TEST(JsonReader, SkippedValuesMayNestDeeplyButMustBeWellFormed) {
  // 100000 levels is far past the limit, but the field is unknown to the record and skip_value
  // holds only one byte per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto event = read_event_json(R"({"kind":"start","extra":)" + deep + R"(,"message":""})");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->kind, "start");

  event = read_event_json(
      R"({"kind":"start","extra":{"a":[1,{"b":null,"c":"\u0041"},true,false,-2.5e3]},"message":""})");
  ASSERT_TRUE(event) << event.error();

  // None of these records holds its required fields, yet the syntax error wins, since missing
  // fields are checked only after the object closes; in the first, the `2` at index 12 gives
  // column 13.
  const TextCase broken[] = {
      {R"({"extra":[1 2]})", "expected `,` or `]` at line 1 column 13"},
      {R"({"extra":{"a" 1}})", "expected `:` at line 1 column 15"},
      {R"({"extra":{"a":1,}})", "trailing comma at line 1 column 17"},
      {R"({"extra":[[[]])", "EOF while parsing a list at line 1 column 14"},
      {R"({"extra":{1:2}})", "key must be a string at line 1 column 11"},
      {R"({"extra":"\x"})", "invalid escape at line 1 column 12"},
  };
  for (const TextCase& c : broken) {
    auto read = read_event_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(JsonReader, ValidUtf8) {
  // Accepts two-, three- and four-byte sequences; each refused case breaks a different rule.
  EXPECT_TRUE(is_valid_utf8("plain é € \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

}  // namespace
}  // namespace zelk
