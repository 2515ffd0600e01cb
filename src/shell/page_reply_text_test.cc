#include "shell/page_reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

std::string text_of(const InvokeReply& answer) {
  GBytes* bytes = page_reply_bytes(answer);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

TEST(PageReplyBytes, WritesEveryCharacterOutsideAsciiAsItsEscape) {
  struct Case {
    std::string json;
    std::string sent;
  };
  const Case cases[] = {
      {"{\"a\":[1,null,\"x\"]}", "+{\"a\":[1,null,\"x\"]}"},
      {"", "+"},
      {"\"Quick tidy \xC2\xB7 Images\"", "+\"Quick tidy \\u00b7 Images\""},
      {"\"a \xE2\x86\x92 b\xE2\x80\xA6\"", "+\"a \\u2192 b\\u2026\""},
      {"\"\xF0\x9F\x98\x80\"", "+\"\\ud83d\\ude00\""},
      {"\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\"", "+\"\\udbff\\udfff\\uffff\""},
      // Escapes the writer made stay as they were.
      {"\"\\\"\\u0001\\\\\"", "+\"\\\"\\u0001\\\\\""},
      // Bytes that begin no well-formed sequence: a lone continuation, a cut
      // sequence, an overlong form, a surrogate, a lead byte beyond U+10FFFF.
      {"\"\x80\"", "+\"\\ufffd\""},
      {"\"\xE2\x86\"", "+\"\\ufffd\\ufffd\""},
      {"\"\xC0\xAF\"", "+\"\\ufffd\\ufffd\""},
      {"\"\xED\xA0\x80\"", "+\"\\ufffd\\ufffd\\ufffd\""},
      {"\"\xF5\x80\x80\x80\"", "+\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"\xE2\x86", "+\\ufffd\\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.json), c.sent) << c.json;
}

TEST(PageReplyBytes, SendsARefusalAsItIs) {
  EXPECT_EQ(text_of(std::unexpected(std::string("Wait for the current operation to finish"))),
            "!Wait for the current operation to finish");
  EXPECT_EQ(text_of(std::unexpected(std::string("Caf\xC3\xA9 \xE2\x86\x92 gone"))),
            "!Caf\xC3\xA9 \xE2\x86\x92 gone");
  EXPECT_EQ(text_of(std::unexpected(std::string())), "!");
}

TEST(EscapedJsonBytes, PutsTheEscapedTextBetweenItsTwoEnds) {
  struct Case {
    std::string_view json, before, after, written;
  };
  const Case cases[] = {
      {"{\"a\":\"\xC2\xB7\"}", "f({\"n\":1,\"a\":", "})", "f({\"n\":1,\"a\":{\"a\":\"\\u00b7\"}})"},
      {"[]", "", "", "[]"},
      {"", "(", ")", "()"},
      {"\"\xE2\x80\xA8\"", "x=", ";", "x=\"\\u2028\";"},
  };
  for (const Case& c : cases) {
    GBytes* bytes = escaped_json_bytes(c.json, c.before, c.after);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    EXPECT_EQ(std::string(data, size), c.written) << c.json;
    g_bytes_unref(bytes);
  }
}

TEST(PageReplyBytes, WritesALargeAnswerWhole) {
  // Past the size at which the text gets memory of its own, with characters
  // to escape at both ends and across every alignment of the ASCII runs.
  std::string json = "[\"\xC2\xB7";
  std::string sent = "+[\"\\u00b7";
  for (int i = 0; json.size() < 5 * 1024 * 1024; ++i) {
    const std::string run(static_cast<size_t>(i % 19), 'a');
    json += run + "\xE2\x86\x92";
    sent += run + "\\u2192";
  }
  json += "\"]";
  sent += "\"]";
  EXPECT_EQ(text_of(json), sent);
}

}  // namespace
}  // namespace zelk
