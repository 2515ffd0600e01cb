#include "platform/path_text.h"

#include <gtest/gtest.h>

#include "platform/system_error.h"

namespace zelk {
namespace {

TEST(LossyText, OneReplacementPerMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A truncated four-byte sequence is one maximal subpart.
      {"a\xF0\x9F\x98"
       "b",
       "a\uFFFD"
       "b"},
      // Bytes that can never start or continue a sequence each count alone.
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xFF\xFE", "\uFFFD\uFFFD"},
      // A surrogate's second byte is out of range for ED, so three parts.
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A lone continuation byte, then a lead byte cut off by the end.
      {"\x80x\xE2\x82", "\uFFFDx\uFFFD"},
      // The replacement character itself is valid text.
      {"\uFFFD", "\uFFFD"},
      // ASCII is skipped eight bytes at a time: faults met on either side of
      // a word's edge, and a sequence that straddles one.
      {"1234567\xFF", "1234567\uFFFD"},
      {"12345678\xFF", "12345678\uFFFD"},
      {"123456789012345\xC3\xA9x\x80", "123456789012345\xC3\xA9x\uFFFD"},
      {"1234567\xF0\x9F\x98\x80"
       "abcdefgh\xE2\x82",
       "1234567\xF0\x9F\x98\x80"
       "abcdefgh\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_text(c.bytes), c.expected) << c.expected;
    EXPECT_EQ(is_valid_unicode(c.bytes), c.bytes == c.expected) << c.expected;
  }
}

TEST(PathComponents, RootSeparatorsAndDots) {
  struct Case {
    std::string_view path;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"/", {}},
      {"", {}},
      {"/a//./b/", {"a", "b"}},
      {"a/../b", {"a", "..", "b"}},
      {"/a/.../b", {"a", "...", "b"}},
      {"./a", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_components(c.path), c.expected) << c.path;
}

TEST(ParentAndName, OfPaths) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"/a/b", "/a", "b"},
      {"/a/b/", "/a", "b"},
      {"/a/b/.", "/a", "b"},
      {"/a//b", "/a", "b"},
      {"/a/./b", "/a", "b"},
      {"/a", "/", "a"},
      {"/", std::nullopt, std::nullopt},
      {"/.", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"a", "", "a"},
      {"a/b", "a", "b"},
      {"/a/..", "/a", std::nullopt},
      {"/a/\xFF", "/a", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
  }
}

TEST(JoinPath, OneSeparator) {
  struct Case {
    std::string_view base;
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"},    {"/", "b", "/b"},          {"", "b", "b"},
      {"/a", "/c", "/c"},  {"/a", "b/c", "/a/b/c"}, {"/a", "\xFF", "/a/\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.base, c.name), c.expected) << c.expected;
}

TEST(SystemErrorText, MessageAndNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EEXIST), "File exists (os error 17)");
  EXPECT_EQ(system_error_text(99999), "Unknown error 99999 (os error 99999)");
}

// The one extension rule of the planner's categories and rules and of the
// history's journal names: a dot that begins the name starts no extension,
// and the extension keeps its case for the caller to compare as it must.
TEST(NameExtension, LastDotRules) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz"}, {"README", std::nullopt}, {".gitignore", std::nullopt},
      {".jsonl", std::nullopt}, {"..", std::nullopt},     {".", std::nullopt},
      {"report.", ""},          {"..foo", "foo"},         {"...", ""},
      {".env.local", "local"},  {"Photo.JPG", "JPG"},     {"22267-1.JSONL", "JSONL"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_extension(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace zelk
