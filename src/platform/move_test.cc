#include "platform/move.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "platform/chain.h"
#include "platform/resolve.h"
#include "support/open_fds.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::open_fd_count;
using testing::read_file;
using testing::write_file;

// A source folder holding report.pdf and an empty destination folder.
struct Scene {
  Scene() {
    EXPECT_EQ(::mkdir(dir.join("src").c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(dir.join("dst").c_str(), 0755), 0);
    write_file(dir.join("src/report.pdf"), "the report");
  }
  std::string path(std::string_view name) const { return dir.join(name); }
  bool exists(std::string_view name) const {
    struct stat status{};
    return ::lstat(path(name).c_str(), &status) == 0;
  }
  void rename_path(std::string_view from, std::string_view to) const {
    EXPECT_EQ(::rename(path(from).c_str(), path(to).c_str()), 0);
  }
  void link(std::string_view target, std::string_view name) const {
    EXPECT_EQ(::symlink(path(target).c_str(), path(name).c_str()), 0);
  }

  testing::ScopedTempDir dir;
};

using MoveTest = testing::NoLeakedHandles;

TEST_F(MoveTest, RenameMovesTheHeldItemAndFollowsIt) {
  Scene scene;
  auto handle = open_item(scene.path("src/report.pdf"), true, false);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  const auto moved = rename_by_handle(*handle, scene.path("dst/report (2).pdf"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_FALSE(scene.exists("src/report.pdf"));
  EXPECT_EQ(read_file(scene.path("dst/report (2).pdf")), "the report");
  // The handle now names the item in its new place.
  ASSERT_TRUE(delete_by_handle(*handle).has_value());
  EXPECT_FALSE(scene.exists("dst/report (2).pdf"));
  close_item(std::move(*handle));
}

// Every refused rename leaves both sides as they were: the held file where
// it was, and whatever stands at or behind the destination untouched.
TEST_F(MoveTest, RefusedRenamesChangeNothing) {
  struct Case {
    std::string_view why;
    std::function<void(const Scene&)> stage;  // after the open, before the rename
    std::string_view destination;
    std::string_view expected;
    std::string_view held_now = "src/report.pdf";  // where the held file is after staging
    bool with_delete = true;
  };

  const Case cases[] = {
      {"an existing file is never replaced",
       [](const Scene& s) { write_file(s.path("dst/report.pdf"), "another"); }, "dst/report.pdf",
       "Move refused by the system: File exists (os error 17)"},
      {"an existing folder is never replaced",
       [](const Scene& s) { EXPECT_EQ(::mkdir(s.path("dst/report.pdf").c_str(), 0755), 0); },
       "dst/report.pdf", "Move refused by the system: File exists (os error 17)"},
      {"a dangling link at the destination is never replaced",
       [](const Scene& s) { s.link("gone", "dst/report.pdf"); }, "dst/report.pdf",
       "Move refused by the system: File exists (os error 17)"},
      {"the destination folder is missing", [](const Scene&) {}, "nowhere/report.pdf",
       "Move refused by the system: No such file or directory (os error 2)"},
      {"the destination has no name", [](const Scene&) {}, "/",
       "Move refused by the system: Invalid argument (os error 22)"},
      {"the handle was opened without delete access", [](const Scene&) {}, "dst/report.pdf",
       "Move refused by the system: Bad file descriptor (os error 9)", "src/report.pdf", false},
      {"the file's name now holds another inode",
       [](const Scene& s) {
         s.rename_path("src/report.pdf", "src/report-old.pdf");
         write_file(s.path("src/report.pdf"), "an impostor");
       },
       "dst/report.pdf", "Move refused by the system: Stale file handle (os error 116)",
       "src/report-old.pdf"},
      {"the file's name is gone",
       [](const Scene& s) { s.rename_path("src/report.pdf", "src/report-old.pdf"); },
       "dst/report.pdf", "Move refused by the system: No such file or directory (os error 2)",
       "src/report-old.pdf"},
      {"a folder of the held destination chain was replaced by a link to a valid folder",
       [](const Scene& s) {
         s.rename_path("dst", "dst-real");
         EXPECT_EQ(::mkdir(s.path("elsewhere").c_str(), 0755), 0);
         s.link("elsewhere", "dst");
       },
       "dst/report.pdf",
       "Move refused by the system: Too many levels of symbolic links (os error 40)"},
      // The system's calls would have ended the path at the NUL and made
      // dst/nul, reporting the move done.
      {"the destination holds a NUL", [](const Scene&) {}, std::string_view("dst/nul\0tail", 12),
       "Choose an absolute folder on a local drive"},
      // Resolved from the working folder, which is the scene's.
      {"the destination is relative", [](const Scene&) {}, "./dst/nul",
       "Choose an absolute folder on a local drive"},
      {"a folder above the destination was replaced by a link",
       [](const Scene& s) {
         EXPECT_EQ(::mkdir(s.path("dst/inner").c_str(), 0755), 0);
         s.rename_path("dst", "dst-real");
         s.link("dst-real", "dst");
       },
       "dst/inner/report.pdf",
       "Move refused by the system: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    Scene scene;
    const testing::ScopedWorkingFolder here(scene.path(""));
    std::vector<Path> created;
    auto chain = secure_folder_chain(scene.path("dst"), false, created);
    ASSERT_TRUE(chain.has_value()) << c.why;
    auto handle = open_item(scene.path("src/report.pdf"), c.with_delete, false);
    ASSERT_TRUE(handle.has_value()) << c.why;
    c.stage(scene);
    const auto moved =
        rename_by_handle(*handle, c.destination.starts_with('/') || c.destination.starts_with("./")
                                      ? std::string(c.destination)
                                      : scene.path(c.destination));
    ASSERT_FALSE(moved.has_value()) << c.why;
    // A held file no longer under the name it was opened under is said to
    // be where it is.
    EXPECT_EQ(moved.error(),
              c.held_now == "src/report.pdf"
                  ? std::string(c.expected)
                  : fmt::format("{}; the item is now at {}", c.expected, scene.path(c.held_now)))
        << c.why;
    EXPECT_EQ(read_file(scene.path(c.held_now)), "the report") << c.why;
    EXPECT_FALSE(scene.exists("elsewhere/report.pdf")) << c.why << ": moved through the link";
    EXPECT_FALSE(scene.exists("dst-real/report.pdf")) << c.why;
    EXPECT_FALSE(scene.exists("dst/nul")) << c.why;
    struct stat occupant{};
    if (::lstat(scene.path("dst/report.pdf").c_str(), &occupant) == 0 &&
        S_ISREG(occupant.st_mode)) {
      EXPECT_EQ(read_file(scene.path("dst/report.pdf")), "another") << c.why;
    }
    if (c.held_now != "src/report.pdf" && scene.exists("src/report.pdf")) {
      EXPECT_EQ(read_file(scene.path("src/report.pdf")), "an impostor") << c.why;
    }
    close_item(std::move(*handle));
    release_folder_chain(std::move(*chain));
    EXPECT_EQ(open_fd_count(), baseline_) << c.why;
  }
}

// A destination folder reached a moment before the rename, as a run reaches
// it before its intent is flushed, that has left its path by the rename: the
// item lands in the folder reached, is seen not to be where its path leads,
// and goes back under its own name.
TEST_F(MoveTest, RenameIntoAReachedFolderThatLeftItsPathPutsTheItemBack) {
  struct Case {
    std::string_view why;
    std::string_view folder;                  // the destination's folder
    std::function<void(const Scene&)> stage;  // after it is reached
  };
  const Case cases[] = {
      {"the folder was replaced by a link", "dst",
       [](const Scene& s) {
         s.rename_path("dst", "dst-real");
         EXPECT_EQ(::mkdir(s.path("elsewhere").c_str(), 0755), 0);
         s.link("elsewhere", "dst");
       }},
      {"the folder was replaced by another folder", "dst",
       [](const Scene& s) {
         s.rename_path("dst", "dst-real");
         EXPECT_EQ(::mkdir(s.path("dst").c_str(), 0755), 0);
       }},
      {"the folder above it was replaced by a link to it", "dst/inner",
       [](const Scene& s) {
         s.rename_path("dst", "dst-real");
         s.link("dst-real", "dst");
       }},
  };
  for (const Case& c : cases) {
    Scene scene;
    if (c.folder == "dst/inner") {
      EXPECT_EQ(::mkdir(scene.path("dst/inner").c_str(), 0755), 0);
    }
    auto handle = open_item(scene.path("src/report.pdf"), true, false);
    ASSERT_TRUE(handle.has_value()) << c.why;
    auto folder = open_folder_without_links(scene.path(c.folder));
    ASSERT_TRUE(folder.has_value()) << c.why;
    struct stat reached{};
    ASSERT_EQ(::fstat(folder->get(), &reached), 0);
    c.stage(scene);

    const auto moved =
        rename_by_handle(*handle, scene.path(c.folder) + "/report.pdf",
                         ReachedFolder{std::move(*folder), reached.st_dev, reached.st_ino});
    ASSERT_FALSE(moved.has_value()) << c.why;
    EXPECT_EQ(moved.error(), "Move refused by the system: Stale file handle (os error 116)")
        << c.why;
    EXPECT_EQ(read_file(scene.path("src/report.pdf")), "the report") << c.why;
    for (const char* elsewhere : {"dst/report.pdf", "dst-real/report.pdf", "elsewhere/report.pdf",
                                  "dst-real/inner/report.pdf"}) {
      EXPECT_FALSE(scene.exists(elsewhere)) << c.why << ": " << elsewhere;
    }
    close_item(std::move(*handle));
  }
}

// The source folder swapped for a link after the open: the move still acts
// in the folder the file was found in, so the right file moves and nothing
// behind the link is touched.
TEST_F(MoveTest, SourceFolderReplacedByLinkMovesOnlyTheHeldFile) {
  Scene scene;
  auto handle = open_item(scene.path("src/report.pdf"), true, false);
  ASSERT_TRUE(handle.has_value());
  scene.rename_path("src", "src-real");
  EXPECT_EQ(::mkdir(scene.path("decoy").c_str(), 0755), 0);
  write_file(scene.path("decoy/report.pdf"), "the decoy");
  scene.link("decoy", "src");

  ASSERT_TRUE(rename_by_handle(*handle, scene.path("dst/report.pdf")).has_value());
  EXPECT_EQ(read_file(scene.path("dst/report.pdf")), "the report");
  EXPECT_EQ(read_file(scene.path("decoy/report.pdf")), "the decoy");
  EXPECT_FALSE(scene.exists("src-real/report.pdf"));
  close_item(std::move(*handle));
}

// A thread that comes to write a file: it runs `body` once started and tells
// one byte over `told`. A lease knows no owner, so a writer in this very
// process waits for it as any other would.
class Writer {
 public:
  explicit Writer(std::function<bool(int told)> body) {
    int go[2];
    int back[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(back), 0);
    go_ = go[1];
    back_ = back[0];
    thread_ = std::thread([this, body = std::move(body), wait = go[0], tell = back[1]] {
      char byte = 0;
      succeeded_ = ::read(wait, &byte, 1) == 1 && body(tell);
      ::close(wait);
      ::close(tell);
    });
  }
  ~Writer() {
    ::close(go_);
    if (thread_.joinable()) thread_.join();
    ::close(back_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void start_without_waiting() { EXPECT_EQ(::write(go_, "x", 1), 1); }
  // Starts the body and waits for the byte it tells.
  char start() {
    start_without_waiting();
    return told();
  }
  char told() {
    char byte = '?';
    EXPECT_EQ(::read(back_, &byte, 1), 1);
    return byte;
  }
  // Waits for the body: whether it succeeded.
  bool finished() {
    thread_.join();
    return succeeded_;
  }

 private:
  int go_ = -1;
  int back_ = -1;
  bool succeeded_ = false;
  std::thread thread_;
};

constexpr std::string_view in_use =
    "Unavailable or in use: Resource temporarily unavailable (os error 11)";

// The in-use check used to take its lease and drop it at once, so a writer
// that came after the open found the file free and it moved while written.
TEST_F(MoveTest, WriterArrivingAfterTheOpenMakesTheMoveRefuse) {
  Scene scene;
  const std::string path = scene.path("src/report.pdf");
  Writer writer([&](int told) {
    // A writer that does not wait only starts the lease's break; the one
    // after it waits until the lease is let go.
    const UniqueFd hasty(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
    const char state = !hasty && errno == EWOULDBLOCK ? 'b' : 'n';
    [[maybe_unused]] const ssize_t sent = ::write(told, &state, 1);
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    return fd && ::write(fd.get(), "+more", 5) == 5;
  });
  auto handle = open_item(path, true, false);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(writer.start(), 'b');

  const auto moved = rename_by_handle(*handle, scene.path("dst/report.pdf"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), in_use);
  close_item(std::move(*handle));
  EXPECT_TRUE(writer.finished()) << "the writer was not let go";
  EXPECT_EQ(read_file(path), "the report+more");
  EXPECT_FALSE(scene.exists("dst/report.pdf"));
}

// A writer set off at a different moment of the move each round: it either
// makes the move refuse, or its open returns only once the file has moved.
// It never holds the file open where it was while the move goes ahead.
TEST_F(MoveTest, WriterTimedIntoTheMoveNeverHasTheFileOpenAsItMoves) {
  std::map<std::string, int> outcomes;
  Scene scene;
  const std::string path = scene.path("src/report.pdf");
  for (int round = 0; round < 200; ++round) {
    Writer writer([&](int told) {
      const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      struct stat mine{};
      struct stat named{};
      // 'g': the name was gone; 's': it still held the file when the open
      // returned; 'm': the file had moved by then.
      char seen = 'g';
      if (fd) {
        seen = ::fstat(fd.get(), &mine) == 0 && ::stat(path.c_str(), &named) == 0 &&
                       mine.st_ino == named.st_ino
                   ? 's'
                   : 'm';
      }
      return ::write(told, &seen, 1) == 1;
    });
    auto handle = open_item(path, true, false);
    ASSERT_TRUE(handle.has_value()) << handle.error();
    writer.start_without_waiting();
    ::usleep(static_cast<useconds_t>(round * 5));
    const auto moved = rename_by_handle(*handle, scene.path("dst/report.pdf"));
    close_item(std::move(*handle));
    const char seen = writer.told();
    EXPECT_TRUE(writer.finished());
    if (!moved) {
      EXPECT_EQ(moved.error(), in_use);
      ++outcomes["refused as in use"];
    } else {
      EXPECT_NE(seen, 's') << "round " << round << ": moved while open for writing";
      ++outcomes[seen == 'g' ? "moved before the writer came" : "moved, the writer let in after"];
      scene.rename_path("dst/report.pdf", "src/report.pdf");
    }
  }
  std::string line = "writer timed into the move:";
  for (const auto& [outcome, count] : outcomes) line += fmt::format(" {} {};", count, outcome);
  std::printf("%s\n", line.c_str());
}

TEST_F(MoveTest, DeleteByHandle) {
  Scene scene;
  EXPECT_EQ(::mkdir(scene.path("dst/empty").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(scene.path("dst/full").c_str(), 0755), 0);
  write_file(scene.path("dst/full/kept.txt"), "kept");

  auto empty = open_item(scene.path("dst/empty"), true, true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(delete_by_handle(*empty).has_value());
  EXPECT_FALSE(scene.exists("dst/empty"));
  close_item(std::move(*empty));

  auto full = open_item(scene.path("dst/full"), true, true);
  ASSERT_TRUE(full.has_value());
  const auto refused = delete_by_handle(*full);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(read_file(scene.path("dst/full/kept.txt")), "kept");
  close_item(std::move(*full));

  // A folder replaced by another of the same name is not the one to delete.
  auto replaced = open_item(scene.path("dst/full"), true, true);
  ASSERT_TRUE(replaced.has_value());
  scene.rename_path("dst/full", "dst/full-old");
  EXPECT_EQ(::mkdir(scene.path("dst/full").c_str(), 0755), 0);
  EXPECT_EQ(delete_by_handle(*replaced).error(), "Stale file handle (os error 116)");
  EXPECT_TRUE(scene.exists("dst/full"));
  close_item(std::move(*replaced));

  auto file = open_item(scene.path("src/report.pdf"), true, false);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(delete_by_handle(*file).has_value());
  EXPECT_FALSE(scene.exists("src/report.pdf"));
  close_item(std::move(*file));

  auto without_delete = open_item(scene.path("dst/full-old"), false, true);
  ASSERT_TRUE(without_delete.has_value());
  EXPECT_EQ(delete_by_handle(*without_delete).error(), "Bad file descriptor (os error 9)");
  close_item(std::move(*without_delete));
}

// Fault caught: a folder left aside by a stopped removal, holding a file,
// stayed under its hidden removal name for good once its own name and
// "(2)" to "(99)" beside it were all taken.
TEST_F(MoveTest, AFolderLeftAsideGoesBackUnderAFreeNameHoweverManyAreTaken) {
  struct Case {
    int taken;  // "Documents", then "Documents (2)" on, this many in all
    std::string put_back;
  };
  const Case cases[] = {{0, "Documents"}, {1, "Documents (2)"}, {99, "Documents (100)"}};
  for (const Case& c : cases) {
    Scene scene;
    const std::string aside = scene.path("dst/.zelk-removing-00112233445566778899aabbccddeeff");
    ASSERT_EQ(::mkdir(aside.c_str(), 0755), 0);
    write_file(aside + "/kept.txt", "kept");
    for (int number = 1; number <= c.taken; ++number) {
      const std::string name =
          number == 1 ? "dst/Documents" : fmt::format("dst/Documents ({})", number);
      ASSERT_EQ(::mkdir(scene.path(name).c_str(), 0755), 0) << name;
    }
    UniqueFd held(::open(aside.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    auto information = read_file_information(held);
    ASSERT_TRUE(information.has_value()) << information.error();

    const auto finished =
        finish_interrupted_removal(scene.path("dst/Documents"), information->identity);
    ASSERT_FALSE(finished.has_value()) << c.put_back << ": removed although it holds a file";
    const std::string where = scene.path("dst/" + c.put_back);
    const std::string said = c.taken == 0 ? "Directory not empty (os error 39)"
                                          : "Directory not empty (os error 39); the item is "
                                            "now at " +
                                                where;
    EXPECT_EQ(finished.error(), said);
    EXPECT_EQ(read_file(where + "/kept.txt"), "kept") << c.put_back;
    EXPECT_FALSE(scene.exists("dst/.zelk-removing-00112233445566778899aabbccddeeff"))
        << c.put_back << ": still hidden";
  }
}

}  // namespace
}  // namespace zelk
