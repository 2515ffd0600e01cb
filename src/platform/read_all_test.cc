// Reading the program's own files: whatever stands at the path is refused
// with a text, never waited on or read without bound.
#include "platform/read_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// 1 MiB, the limit most tests read against; the refusal text "larger than 1 MiB" is this value in
// whole MiB.
constexpr uint64_t limit = 1 << 20;

class ReadWholeFile : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  // Declared after dir_, since members are built in declaration order; the item at this path does
  // not exist until a test makes it.
  Path path_ = dir_.join("file");
};

TEST_F(ReadWholeFile, ReadsARegularFileWholeUpToTheLimit) {
  // Boundary: exactly 1048576 bytes are read back whole, while 1048577 bytes are refused.
  const std::string exact(limit, 'x');
  write_file(path_, exact);
  EXPECT_EQ(read_whole_file(path_, limit, LinkPolicy::refuse).value(), exact);
  write_file(path_, exact + "y");
  auto refused = read_whole_file(path_, limit, LinkPolicy::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileFailure::refused);
  EXPECT_EQ(refused.error().text, "larger than 1 MiB");
}

// The largest limit used to wrap the read's room around to nothing, so the
// file read as empty.
TEST_F(ReadWholeFile, TheLargestLimitReadsTheWholeFile) {
  write_file(path_, "journal line\n");
  EXPECT_EQ(read_whole_file(path_, UINT64_MAX, LinkPolicy::refuse).value(), "journal line\n");
}

TEST_F(ReadWholeFile, ALinkIsFollowedOnlyWhenAsked) {
  write_file(dir_.join("target"), "text");
  // The link's target is relative, so it resolves inside the same temporary folder.
  std::filesystem::create_symlink("target", path_);
  EXPECT_EQ(read_whole_file(path_, limit, LinkPolicy::follow).value(), "text");
  auto refused = read_whole_file(path_, limit, LinkPolicy::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileFailure::refused);
  EXPECT_EQ(refused.error().text, "a symbolic link, not followed");
}

// Each of these once hung the reader for ever or aborted it with bad_alloc.
TEST_F(ReadWholeFile, WhatIsNotAnOrdinaryFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<void(const Path&)> make;
    LinkPolicy links;
    bool refused;
    std::string text;
  };
  // `refused` true means kind FileFailure::refused with one of the refusal texts; false means a
  // failed system call with the system's text.
  const Case cases[] = {
      {"FIFO without a writer", [](const Path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       LinkPolicy::refuse, true, "not a regular file"},
      {"link to /dev/zero", [](const Path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       LinkPolicy::follow, true, "not a regular file"},
      {"1 TiB sparse file",
       [](const Path& p) {
         write_file(p, "");
         // Sets the size to 2^40 bytes without writing data, so only the size check keeps the
         // reader from trying to hold it.
         ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 40), 0);
       },
       LinkPolicy::refuse, true, "larger than 1 MiB"},
      {"dangling link", [](const Path& p) { std::filesystem::create_symlink("gone", p); },
       LinkPolicy::refuse, true, "a symbolic link, not followed"},
      {"folder", [](const Path& p) { std::filesystem::create_directory(p); }, LinkPolicy::refuse,
       false, "Is a directory (os error 21)"},
      {"nothing", [](const Path&) {}, LinkPolicy::follow, false,
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // Clears whatever the previous case made, including an empty folder, so each `make` starts
    // from nothing.
    std::filesystem::remove(path_);
    c.make(path_);
    auto read = read_whole_file(path_, limit, c.links);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().kind == FileFailure::refused, c.refused) << c.what;
    EXPECT_EQ(read.error().text, c.text) << c.what;
  }
}

TEST_F(ReadWholeFile, OpeningForWritingRefusesLinksAndFifos) {
  write_file(dir_.join("target"), "keep");
  std::filesystem::create_symlink("target", path_);
  // A link is refused before anything is opened for writing, so the target still holds only "keep"
  // when checked below.
  auto link = open_regular_file(path_, O_WRONLY | O_APPEND, LinkPolicy::refuse);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text, "a symbolic link, not followed");

  const Path fifo = dir_.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no reader the open itself fails at once instead of waiting for one.
  auto opened = open_regular_file(fifo, O_WRONLY, LinkPolicy::refuse);
  ASSERT_FALSE(opened);
  // A FIFO opened write-only without blocking and with no reader fails with ENXIO.
  EXPECT_EQ(opened.error().text, "No such device or address (os error 6)");

  auto file = open_regular_file(dir_.join("target"), O_WRONLY | O_APPEND, LinkPolicy::refuse);
  ASSERT_TRUE(file) << file.error().text;
  // Opened with O_APPEND, so the byte lands after the existing "keep".
  ASSERT_EQ(::write(file->get(), "+", 1), 1);
  EXPECT_EQ(read_file(dir_.join("target")), "keep+");
}

}  // namespace
}  // namespace zelk
