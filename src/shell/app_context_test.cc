/*
 * Tests the semantic-version parser on a table of valid and invalid texts, then the context built
 * from the compiled-in configuration: its identity and window values, the policy header for the
 * start page, and which plugin commands it allows. The last test changes one setting of the
 * compiled-in text at a time to check that build_app_context names that fault.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/embedded_interface.h"

namespace zelk {
namespace {

TEST(SemanticVersion, ReadsTheGrammar) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Each invalid case breaks one rule: a leading zero in the core or in a numeric pre-release,
  // only two numbers, an empty pre-release or build, an empty identifier, an underscore, or parts
  // that are not numbers.
  const Case cases[] = {
      {"0.1.0-rc.2", true}, {"1.2.3", true},       {"1.2.3+build.7", true}, {"1.0.0-0.a-b", true},
      {"01.2.3", false},    {"1.2", false},        {"1.2.3-", false},       {"1.2.3-rc..2", false},
      {"1.2.3-01", false},  {"1.2.3-rc_2", false}, {"1.2.3+", false},       {"a.b.c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(parse_semantic_version("1.2").error(), "invalid version `1.2`");
}

TEST(SemanticVersion, SplitsTheReleaseCandidate) {
  const auto version = parse_semantic_version("0.1.0-rc.2");
  ASSERT_TRUE(version);
  // "rc.2" splits at the dot into two identifiers, and no build is recorded.
  EXPECT_EQ(*version, (SemanticVersion{0, 1, 0, {"rc", "2"}, {}}));
}

class BuiltContext : public ::testing::Test {
 protected:
  // Each test gets a fresh context from the compiled-in configuration; a build failure stops the
  // test and shows its message.
  void SetUp() override {
    auto made = build_app_context(embedded_interface());
    ASSERT_TRUE(made) << made.error();
    context_ = std::move(*made);
  }
  AppContext context_;
};

TEST_F(BuiltContext, CarriesTheIdentityAndTheWindow) {
  EXPECT_EQ(context_.package.product_name, "Zelk");
  EXPECT_EQ(context_.package.version, "0.1.0-rc.2");
  EXPECT_EQ(context_.package.identifier, "app.brindlewick.zelk");
  EXPECT_EQ(context_.package.description, "A local, reversible folder organizer");
  EXPECT_EQ(context_.package.package_name, "zelk");
  EXPECT_EQ(context_.package.authors, "");
  const WindowConfig& window = context_.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Zelk");
  EXPECT_EQ(window.width, 640);
  EXPECT_EQ(window.height, 540);
  EXPECT_EQ(window.min_width, 560);
  EXPECT_EQ(window.min_height, 480);
  EXPECT_EQ(window.background[0], 244);
  EXPECT_EQ(window.background[1], 240);
  EXPECT_EQ(window.background[2], 231);
  EXPECT_EQ(window.background[3], 255);
  EXPECT_EQ(context_.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
}

TEST_F(BuiltContext, PolicyAddsTheScriptHashToScriptSrcOnly) {
  // The compiled-in interface has one shared script hash of 53 characters. It is added after
  // 'self' in script-src and nowhere else, and the expected header shows no other hash for
  // /index.html.
  ASSERT_EQ(embedded_interface().script_hashes.size(), 1u);
  const std::string hash(embedded_interface().script_hashes[0]);
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(content_security_policy(context_, "/index.html"),
            "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' " +
                hash + "; connect-src ipc:; font-src 'self'; object-src 'none'; base-uri 'self'");
}

TEST_F(BuiltContext, AllowsOnlyTheFolderPickerAndOnlyForMain) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool allowed;
  };
  // Only the exact command for the main window passes; a trailing space, a different case or
  // another dialog command is refused.
  const Case cases[] = {
      {"plugin:dialog|open", "main", true},
      {"plugin:dialog|open", "other", false},
      {"plugin:dialog|message", "main", false},
      {"plugin:dialog|confirm", "main", false},
      {"plugin:dialog|ask", "main", false},
      {"plugin:dialog|save", "main", false},
      {"plugin:dialog|open ", "main", false},
      {"plugin:Dialog|open", "main", false},
      {"preview", "main", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin_command_allowed(context_, c.command, c.window), c.allowed)
        << c.command << " on " << c.window;
  }
}

TEST(BuildAppContext, NamesTheFirstBadSetting) {
  const std::string good(app_config_text());
  struct Case {
    std::string from;
    std::string to;
    std::string message;
  };
  // Each case swaps one exact piece of the good text so only that setting is wrong; removing the
  // label together with its comma keeps the JSON valid.
  const Case cases[] = {
      {"\"version\": \"0.1.0-rc.2\"", "\"version\": \"0.1\"", "invalid version `0.1`"},
      {"\"width\": 640", "\"width\": \"wide\"",
       "configuration setting `window.width` is not a number from 0 to 16384"},
      {"\"label\": \"main\",", "", "configuration setting `window.label` is missing"},
      {"\"url\": \"index.html\"", "\"url\": \"start.html\"",
       "the embedded interface has no start page /start.html"},
      {"[244, 240, 231, 255]", "[244, 240, 231]",
       "configuration setting `window.background` is not four numbers"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const auto made = build_app_context(text, embedded_interface());
    ASSERT_FALSE(made) << c.from;
    EXPECT_EQ(made.error(), c.message);
  }
  // A text that is not JSON fails in the parser, and its message carries the configuration prefix.
  EXPECT_TRUE(build_app_context("{", embedded_interface()).error().starts_with("configuration: "));
}

}  // namespace
}  // namespace zelk
