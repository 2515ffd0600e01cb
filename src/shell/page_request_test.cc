/*
 * Tests read_page_request on messages built by hand around one fixed key, covering accepted
 * requests, key refusals and malformed input, and checks the exact error texts. It also checks
 * that make_invoke_key gives distinct 64-digit lower-case hex keys and that is_plugin_command
 * matches only the exact prefix.
 */
#include "shell/page_request.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zelk {
namespace {

// Has the shape make_invoke_key produces: 64 lower-case hex digits.
constexpr std::string_view k_key =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ReadPageRequest, PassesTheArgsTextAsSent) {
  struct Case {
    std::string message;
    std::string command;
    std::string args;
  };
  // The key member is placed first, last or in between across the cases, to show that member order
  // does not matter.
  const std::string key = "\"key\":\"" + std::string(k_key) + "\"";
  // The cases keep an args object byte for byte, drop the spaces around an args value, give "null"
  // when args is absent, and accept space around the whole object.
  const Case cases[] = {
      {"{\"command\":\"preview\",\"args\":{\"source\":\"/home/a\",\"preset\":null}," + key + "}",
       "preview", "{\"source\":\"/home/a\",\"preset\":null}"},
      {"{" + key + ",\"args\": [1, 2] ,\"command\":\"execute\"}", "execute", "[1, 2]"},
      {"{\"command\":\"progress\"," + key + "}", "progress", "null"},
      {" {\"command\":\"plugin:dialog|open\",\"args\":{\"options\":{}}," + key + "} ",
       "plugin:dialog|open", "{\"options\":{}}"},
  };
  for (const Case& c : cases) {
    const auto request = read_page_request(c.message, k_key);
    ASSERT_TRUE(request) << c.message << ": " << request.error();
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->args_json, c.args);
  }
}

TEST(ReadPageRequest, RefusesAWrongOrMissingKey) {
  // This differs from k_key only in its last digit, so a comparison that stopped early would pass
  // it.
  const std::string wrong = std::string(k_key.substr(0, 63)) + "0";
  // The cases are a missing key, a wrong last digit, one digit too many, an empty key, and a bad
  // key with no command. All must give the same refusal, since the key is judged first.
  const std::string messages[] = {
      "{\"command\":\"bootstrap\",\"args\":{}}",
      "{\"command\":\"bootstrap\",\"args\":{},\"key\":\"" + wrong + "\"}",
      "{\"command\":\"bootstrap\",\"args\":{},\"key\":\"" + std::string(k_key) + "0\"}",
      "{\"command\":\"bootstrap\",\"args\":{},\"key\":\"\"}",
      "{\"args\":{},\"key\":\"" + wrong + "\"}",
  };
  for (const std::string& message : messages) {
    const auto request = read_page_request(message, k_key);
    ASSERT_FALSE(request) << message;
    EXPECT_EQ(request.error(), invoke_key_refusal) << message;
  }
}

TEST(ReadPageRequest, RefusesMalformedMessages) {
  const std::string key = "\"key\":\"" + std::string(k_key) + "\"";
  struct Case {
    std::string message;
    std::string error;
  };
  // Each error comes from a different stage: the first character, the member's type, a repeat, an
  // unknown name, and a missing command after the key passed.
  const Case cases[] = {
      {"[]", "Malformed request: not an object"},
      {"{\"command\":7," + key + "}", "Malformed request: command is not a text"},
      {"{\"command\":\"a\",\"command\":\"b\"," + key + "}",
       "Malformed request: repeated member command"},
      {"{\"command\":\"a\",\"frame\":1," + key + "}", "Malformed request: unknown member frame"},
      {"{" + key + "}", "Malformed request: no command"},
  };
  for (const Case& c : cases) {
    const auto request = read_page_request(c.message, k_key);
    ASSERT_FALSE(request) << c.message;
    EXPECT_EQ(request.error(), c.error);
  }
  // Only the prefix is fixed, since the rest of the trailing-text message comes from JsonReader.
  EXPECT_TRUE(read_page_request("{\"command\":\"a\"," + key + "} x", k_key)
                  .error()
                  .starts_with("Malformed request: trailing characters"));
}

TEST(MakeInvokeKey, IsFreshHexEachTime) {
  std::set<std::string> seen;
  // Eight keys must be eight different values, each of them 64 lower-case hex digits.
  for (int i = 0; i < 8; ++i) {
    const std::string key = make_invoke_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(IsPluginCommand, TakesEveryPluginPrefixedName) {
  EXPECT_TRUE(is_plugin_command("plugin:dialog|open"));
  EXPECT_TRUE(is_plugin_command("plugin:nonsense"));
  EXPECT_FALSE(is_plugin_command("preview"));
  // Only the exact lower-case prefix counts.
  EXPECT_FALSE(is_plugin_command("Plugin:dialog|open"));
}

}  // namespace
}  // namespace zelk
