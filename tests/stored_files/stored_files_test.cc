// The stored files of a release read by this build: the journals and the
// settings file that make_stored_files wrote once, with the answers that
// release gave for them, compared byte for byte with the answers given now.
// A field written in another order, a word written otherwise or a file of
// an earlier release read differently fails here, where a round trip of one
// build passes.
#include "stored_files/stored_files.h"

#include <gtest/gtest.h>

#include <set>

namespace zelk::testing::stored {
namespace {

// Where two answers part, with a little of each around it: an answer runs to
// tens of kilobytes, of which one word may differ.
std::string first_difference(std::string_view now, std::string_view stored) {
  size_t at = 0;
  while (at < now.size() && at < stored.size() && now[at] == stored[at]) ++at;
  const size_t from = at < 60 ? 0 : at - 60;
  return "at byte " + std::to_string(at) + "\n  now:    ..." + std::string(now.substr(from, 140)) +
         "\n  stored: ..." + std::string(stored.substr(from, 140));
}

TEST(StoredFiles, TheAnswersForThisReleasesFilesAreTheOnesItGave) {
  const fs::path fixture = ZELK_STORED_FILES;
  testing::ScopedTempDir scratch;
  const std::map<std::string, std::string> answers = answers_for(fixture, fs::path(scratch.path()));
  ASSERT_FALSE(answers.empty());

  std::set<std::string> stored;
  for (const auto& file : fs::directory_iterator(fixture / "answers")) {
    stored.insert(file.path().filename().string());
  }
  for (const auto& [name, text] : answers) {
    EXPECT_TRUE(stored.contains(name)) << "no stored answer " << name << "; this build gives:\n"
                                       << text;
    if (stored.contains(name)) {
      const std::string kept = slurp(fixture / "answers" / name);
      EXPECT_TRUE(text == kept) << name << " differs " << first_difference(text, kept);
    }
    stored.erase(name);
  }
  for (const std::string& name : stored) ADD_FAILURE() << "this build gives no answer " << name;
}

}  // namespace
}  // namespace zelk::testing::stored
