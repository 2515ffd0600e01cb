/*
 * Checks lowercase_text and category_for_name against tables of input and expected output. The
 * cases cover the empty string, Greek final sigma, full mappings, U+FFFD and accented capitals.
 * They also cover names with no extension, a lone trailing dot or only a leading dot, which all
 * give "Other", and a name with two dots, where only the last extension counts.
 */
#include "engine/category.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(LowercaseText, FullUnicodeMappings) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Photo.JPG", "photo.jpg"},
      {"", ""},
      // Final sigma depends on what follows it.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u03A3\u039F", "\u03C3\u03BF"},
      // A full mapping: capital I with dot above becomes i and a combining dot.
      {"\u0130STANBUL", "i\u0307stanbul"},
      {"\u1E9E", "\u00DF"},
      {"\u00C9T\u00C9.PDF", "\u00E9t\u00E9.pdf"},
      {"\uFFFD.TXT", "\uFFFD.txt"},
  };
  // Streaming the input after each check names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(lowercase_text(c.text), c.expected) << c.text;
}

TEST(CategoryForName, ByLowerCasedExtension) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Photo.JPG", "Images"},
      {"archive.tar.gz", "Archives"},
      {"setup.MSIXBUNDLE", "Applications"},
      {"README", "Other"},
      {".bashrc", "Other"},
      {"notes.markdown", "Other"},
      {"report.", "Other"},
      {"clip.WebM", "Videos"},
      {"data.json", "Documents"},
      {"song.Opus", "Audio"},
      {"scan.avif", "Images"},
      {".pdf", "Other"},
      {"\u00C9T\u00C9.PDF", "Documents"},
  };
  // "archive.tar.gz" is an archive through "gz" alone, and ".pdf" is all stem, so it has no
  // extension.
  for (const Case& c : cases) EXPECT_EQ(category_for_name(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace zelk
