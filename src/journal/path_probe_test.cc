#include "journal/path_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

// Every kind of item a destination name can hold, and the ways its folder
// can be missing or not a folder at all.
TEST(PathOccupied, AnswersForEveryKindOfItem) {
  testing::ScopedTempDir dir;
  testing::write_file(dir.join("file"), "x");
  ASSERT_EQ(::mkdir(dir.join("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.join("file").c_str(), dir.join("to_file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("nowhere").c_str(), dir.join("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("loop").c_str(), dir.join("loop").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.join("fifo").c_str(), 0644), 0);

  struct Case {
    std::string name;
    bool occupied;
  };
  const Case cases[] = {
      {"missing", false}, {"missing/below", false}, {"file", true},
      {"folder", true},   {"to_file", true},        {"dangling", true},
      {"loop", true},     {"fifo", true},           {"folder/", true},
  };
  for (const Case& c : cases) {
    const auto occupied = path_occupied(dir.join(c.name));
    ASSERT_TRUE(occupied.has_value()) << c.name << ": " << occupied.error();
    EXPECT_EQ(*occupied, c.occupied) << c.name;
  }
  EXPECT_EQ(path_occupied(dir.join("file/x")).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zelk
