/*
 * Checks read_user_dir against a table of user-dirs.dirs texts, each looked up for
 * XDG_DOWNLOAD_DIR with "/home/u" as the home: "$HOME" expansion, blanks around key and "=",
 * backslash escapes, the last assignment winning, and lines the lookup ignores.
 */
#include "lib/known_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk {
namespace {

TEST(ReadUserDirTest, FollowsTheXdgLookupRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  // An expected path is the value after unescaping; std::nullopt means no line qualifies, as with
  // the empty text.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"/a/with \\\"quote\\\" and \\\\\"\n", "/a/with \"quote\" and \\"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
      // Not absolute, not quoted, commented out or another key: ignored.
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=/srv/dl\n", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/u"), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zelk
