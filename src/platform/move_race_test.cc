// Moves and deletes while another thread changes the names they act on, the
// way a program with write access to the user's folders could. Each round
// lets the other thread run only while the one move or delete runs, then
// looks at the folders. Whatever the other thread does, success is reported
// only for the held item, nothing is replaced or lost, and no link is moved.
// The outcomes are counted and printed.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/move.h"
#include "platform/path_text.h"
#include "platform/resolve.h"
#include "support/open_fds.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::ScopedTempDir;
using testing::write_file;

constexpr int rounds = 2000;

// A thread that repeats one action, held still between two actions while the
// test stages a round or looks at the outcome.
class Racer {
 public:
  explicit Racer(std::function<void()> action)
      : action_(std::move(action)), thread_([this] { run(); }) {
    hold();
  }
  ~Racer() {
    stop_ = true;
    thread_.join();
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

  void release() { held_ = false; }
  // Returns once the thread is between two actions.
  void hold() {
    held_ = true;
    while (!parked_) std::this_thread::yield();
  }

 private:
  void run() {
    while (!stop_) {
      if (held_) {
        parked_ = true;
        while (held_ && !stop_) std::this_thread::yield();
        parked_ = false;
        continue;
      }
      action_();
    }
  }

  std::function<void()> action_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{true};
  std::atomic<bool> parked_{false};
  std::thread thread_;
};

std::optional<ino_t> inode_at(const std::string& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_ino;
}

bool is_link(const std::string& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

ino_t held_inode(const ItemHandle& handle) {
  struct stat status{};
  EXPECT_EQ(::fstat(handle.fd().get(), &status), 0);
  return status.st_ino;
}

void exchange(const std::string& a, const std::string& b) {
  ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

void rename_back(const std::string& from, const std::string& to) {
  EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// Names of items left in `folder` under the delete's temporary names.
std::vector<std::string> removal_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.starts_with(".zelk-removing-")) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// How the rounds of one scenario ended, and what must never happen.
class Tally {
 public:
  explicit Tally(std::string scenario) : scenario_(std::move(scenario)) {}
  ~Tally() {
    std::string line = scenario_ + ":";
    for (const auto& [outcome, count] : outcomes_)
      line += " " + std::to_string(count) + " " + outcome + ";";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    EXPECT_TRUE(faults_.empty()) << scenario_ << ": " << faults_.size()
                                 << " faults, first: " << (faults_.empty() ? "" : faults_.front());
  }
  void count(const std::expected<void, std::string>& result) {
    if (result) return count("succeeded");
    // A reason that says where an item now is names a path that differs
    // from round to round.
    const std::string& text = result.error();
    const size_t where = text.find(" is now at ");
    ++outcomes_[where == std::string::npos ? text : text.substr(0, where) + " is now at …"];
  }
  void count(const std::string& outcome) { ++outcomes_[outcome]; }
  void fault(const std::string& what) { faults_.push_back(what); }

 private:
  std::string scenario_;
  std::map<std::string, int> outcomes_;
  std::vector<std::string> faults_;
};

// One round's move or delete, run while the racer runs: the item at `path`
// opened, `act` on its handle, the handle closed; the racer is held again
// before it returns. `held` is the opened inode, none when the open failed.
struct Attempt {
  std::optional<ino_t> held;
  std::expected<void, std::string> result;
};

Attempt attempt(Racer& racer, const std::string& path, bool folder,
                const std::function<std::expected<void, std::string>(ItemHandle&)>& act) {
  racer.release();
  auto handle = open_item(path, true, folder);
  Attempt out{std::nullopt,
              std::unexpected("open refused: " + (handle ? std::string() : handle.error()))};
  if (handle) {
    out.held = held_inode(*handle);
    out.result = act(*handle);
    close_item(std::move(*handle));
  }
  racer.hold();
  return out;
}

// A source folder with the file to move, f, and beside it another item that
// a second thread swaps with f under f's name; an empty destination folder.
class SourceNameSwap {
 public:
  SourceNameSwap(bool other_is_link, bool folders) : folders_(folders) {
    EXPECT_EQ(::mkdir(path("src").c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(path("dst").c_str(), 0755), 0);
    make_item("src/f");
    if (other_is_link) {
      write_file(path("target"), "behind the link");
      EXPECT_EQ(::symlink(path("target").c_str(), path("src/other").c_str()), 0);
    } else {
      make_item("src/other");
    }
  }
  std::string path(std::string_view name) const { return dir_.join(name); }
  void make_item(std::string_view name) const {
    if (folders_) {
      EXPECT_EQ(::mkdir(path(name).c_str(), 0755), 0);
    } else {
      write_file(path(name), std::string(name));
    }
  }
  // The items the two source names hold now.
  std::vector<ino_t> items() const {
    std::vector<ino_t> found;
    for (const char* name : {"src/f", "src/other"}) {
      if (auto inode = inode_at(path(name))) found.push_back(*inode);
    }
    return found;
  }
  void swap() const { exchange(path("src/f"), path("src/other")); }
  bool folders() const { return folders_; }

 private:
  ScopedTempDir dir_;
  bool folders_;
};

void move_while_the_source_name_is_swapped(bool other_is_link, const std::string& scenario) {
  SourceNameSwap scene(other_is_link, false);
  Tally tally(scenario);
  Racer swapper([&] { scene.swap(); });
  const std::string destination = scene.path("dst/f");
  for (int round = 0; round < rounds; ++round) {
    const std::vector<ino_t> before = scene.items();
    const auto [held, moved] = attempt(swapper, scene.path("src/f"), false, [&](ItemHandle& h) {
      return rename_by_handle(h, destination);
    });
    tally.count(moved);
    if (!held) continue;
    const std::optional<ino_t> landed = inode_at(destination);
    if (is_link(destination))
      tally.fault(moved ? "a link was moved, reported as moved" : "a link was moved");
    if (moved && landed != held) tally.fault("another item moved, reported as moved");
    if (!moved && landed && moved.error().find(" is now at ") == std::string::npos) {
      tally.fault("an item left at the destination unsaid: " + moved.error());
    }
    std::vector<ino_t> after = scene.items();
    if (landed) after.push_back(*landed);
    if (!std::is_permutation(before.begin(), before.end(), after.begin(), after.end())) {
      tally.fault("an item was lost or replaced");
    }
    if (landed) {
      rename_back(destination, scene.path(inode_at(scene.path("src/f")) ? "src/other" : "src/f"));
    }
  }
}

TEST(MoveRaceTest, SourceNameSwappedWithAnotherFile) {
  move_while_the_source_name_is_swapped(false, "move, source name swapped with another file");
}

TEST(MoveRaceTest, SourceNameSwappedWithALink) {
  move_while_the_source_name_is_swapped(true, "move, source name swapped with a link");
}

void delete_while_the_source_name_is_swapped(bool folders, bool swap_removal_name,
                                             const std::string& scenario) {
  SourceNameSwap scene(false, folders);
  Tally tally(scenario);
  const std::string source = scene.path("src");
  // Either the name the item was opened under is swapped, or, once the
  // delete has moved the item to a name of its own, that name.
  Racer swapper([&] {
    if (!swap_removal_name) return scene.swap();
    for (const std::string& name : removal_names(source)) {
      exchange(source + "/" + name, scene.path("src/other"));
    }
  });
  // Swapping two folders rewrites the parent entry of both and keeps their
  // folder locked far longer than swapping files; half the rounds are as
  // many swaps met.
  const int count = folders ? rounds / 2 : rounds;
  for (int round = 0; round < count; ++round) {
    const std::vector<ino_t> before = scene.items();
    const auto [held, deleted] = attempt(swapper, scene.path("src/f"), folders,
                                         [](ItemHandle& h) { return delete_by_handle(h); });
    tally.count(deleted);
    if (!held) continue;
    const std::vector<std::string> left = removal_names(source);
    if (!left.empty() && (deleted || deleted.error().find(" is now at ") == std::string::npos)) {
      tally.fault("an item left under a removal name unsaid");
    }
    std::vector<ino_t> after = scene.items();
    for (const std::string& name : left) after.push_back(*inode_at(source + "/" + name));
    // The one loss that cannot be ruled out: the removal name swapped in the
    // instant between its check and its removal. It must be told as it is.
    // (The swapper could have removed that item itself: it writes the folder.)
    const bool removed_instead =
        !deleted && deleted.error().find("was removed instead") != std::string::npos;
    std::vector<ino_t> expected = before;
    if (deleted) std::erase(expected, *held);
    if (removed_instead) std::erase_if(expected, [&](ino_t item) { return item != *held; });
    if (!std::is_permutation(expected.begin(), expected.end(), after.begin(), after.end())) {
      tally.fault(deleted ? "another item deleted, or the held one kept, reported as deleted"
                          : "an item was lost on a refused delete: " + deleted.error());
    }
    for (const std::string& name : left) {
      rename_back(source + "/" + name,
                  scene.path(inode_at(scene.path("src/f")) ? "src/other" : "src/f"));
    }
    for (const char* name : {"src/f", "src/other"}) {
      if (!inode_at(scene.path(name))) scene.make_item(name);
    }
  }
}

TEST(MoveRaceTest, DeleteWhileTheNameIsSwappedWithAnotherFile) {
  delete_while_the_source_name_is_swapped(false, false, "delete, name swapped with another file");
}

TEST(MoveRaceTest, DeleteWhileTheNameIsSwappedWithAnotherFolder) {
  delete_while_the_source_name_is_swapped(true, false,
                                          "delete, name swapped with another empty folder");
}

TEST(MoveRaceTest, DeleteWhileTheRemovalNameIsSwapped) {
  delete_while_the_source_name_is_swapped(false, true,
                                          "delete, removal name swapped with another file");
}

// A folder being deleted, into which another program saves a file through a
// descriptor it holds as soon as the folder leaves its name, and which then
// makes a folder of that name: the deleted folder is never left under the
// hidden name it was moved to, and a refusal says where it went when that is
// not its own name.
TEST(MoveRaceTest, DeleteWhileAProgramSavesIntoTheFolderAndTakesItsName) {
  ScopedTempDir dir;
  std::atomic<int> parent_fd{-1};
  std::atomic<int> folder_fd{-1};
  std::atomic<ino_t> folder_inode{0};
  Racer saver([&] {
    const int parent = parent_fd;
    const int folder = folder_fd;
    if (parent < 0 || folder < 0) return;
    struct stat named{};
    if (::fstatat(parent, "f", &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == folder_inode) {
      return;
    }
    const int saved = ::openat(folder, "saved.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (saved >= 0) ::close(saved);
    ::mkdirat(parent, "f", 0755);
  });

  Tally tally("delete, a file saved into the folder and its name taken");
  int kept_with_the_file = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string folder = dir.join(std::to_string(round));
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir((folder + "/f").c_str(), 0755), 0);
    const UniqueFd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd held(::open((folder + "/f").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder_inode = *inode_at(folder + "/f");
    parent_fd = parent.get();
    folder_fd = held.get();
    const auto deleted = attempt(saver, folder + "/f", true, [](ItemHandle& h) {
                           return delete_by_handle(h);
                         }).result;
    parent_fd = -1;
    folder_fd = -1;
    tally.count(deleted);
    if (!removal_names(folder).empty()) tally.fault("a folder left under a hidden name");
    std::optional<std::string> found;
    DIR* listing = ::opendir(folder.c_str());
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
      if (inode_at(folder + "/" + entry->d_name) == folder_inode.load()) found = entry->d_name;
    }
    if (listing != nullptr) ::closedir(listing);
    if (deleted && found) tally.fault("reported deleted, still there");
    if (!deleted && !found) tally.fault("refused, yet gone");
    if (!deleted && found && *found != "f" &&
        deleted.error().find("; the item is now at " + folder + "/" + *found) ==
            std::string::npos) {
      tally.fault("kept elsewhere unsaid: " + deleted.error());
    }
    if (found && inode_at(folder + "/" + *found + "/saved.txt")) ++kept_with_the_file;
  }
  std::printf("rounds in which the folder was kept with the saved file: %d\n", kept_with_the_file);
  if (kept_with_the_file == 0) GTEST_SKIP() << "the saving program never came in time";
}

// The file moves into a folder that a second thread swaps with a link to a
// decoy folder: either the folder on the destination's path itself, or a
// folder above it. With `reached_first`, the mover reaches the destination
// folder itself a moment before the rename, as a run does before its intent
// is flushed, and hands that folder to the rename.
void move_while_a_destination_folder_is_swapped(const std::string& swapped,
                                                const std::string& destination_name,
                                                bool reached_first, const std::string& scenario) {
  ScopedTempDir dir;
  const auto path = [&](std::string_view name) { return dir.join(name); };
  EXPECT_EQ(::mkdir(path("src").c_str(), 0755), 0);
  write_file(path("src/f"), "the file");
  EXPECT_EQ(::mkdir(path("top").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("top/dst").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("decoy").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("decoy/dst").c_str(), 0755), 0);
  const std::string real = path(swapped);
  const std::string link = real + "-link";
  EXPECT_EQ(::symlink(path(swapped == "top" ? "decoy" : "decoy/dst").c_str(), link.c_str()), 0);
  // Where the file is when it is in the real destination folder, whichever
  // of the two names that folder or its parent has now.
  const auto landed_in = [&]() -> std::optional<std::string> {
    for (const std::string& folder : {real, link}) {
      std::string inside = swapped == "top" ? folder + "/dst/f" : folder + "/f";
      if (!is_link(folder) && inode_at(inside)) return inside;
    }
    return std::nullopt;
  };

  Tally tally(scenario);
  Racer swapper([&] { exchange(real, link); });
  const ino_t file = *inode_at(path("src/f"));
  const std::string destination = path(destination_name);
  const auto move = [&](ItemHandle& h) -> std::expected<void, std::string> {
    if (!reached_first) return rename_by_handle(h, destination);
    auto folder = open_folder_without_links(*parent_path(destination));
    if (!folder) return std::unexpected("folder not reached");
    struct stat status{};
    EXPECT_EQ(::fstat(folder->get(), &status), 0);
    return rename_by_handle(h, destination,
                            ReachedFolder{std::move(*folder), status.st_dev, status.st_ino});
  };
  for (int round = 0; round < rounds; ++round) {
    const auto moved = attempt(swapper, path("src/f"), false, move).result;
    tally.count(moved);
    if (inode_at(path("decoy/dst/f"))) tally.fault("moved through a link");
    const std::optional<std::string> landed = landed_in();
    const bool at_source = inode_at(path("src/f")) == file;
    if (moved && (!landed || at_source)) tally.fault("reported moved, not in the folder");
    if (!moved && !at_source &&
        !(landed && moved.error().find(" is now at ") != std::string::npos)) {
      tally.fault("left elsewhere unsaid: " + moved.error());
    }
    if (landed) rename_back(*landed, path("src/f"));
  }
}

TEST(MoveRaceTest, DestinationFolderSwappedWithALink) {
  move_while_a_destination_folder_is_swapped("top/dst", "top/dst/f", false,
                                             "move, destination folder swapped with a link");
  move_while_a_destination_folder_is_swapped(
      "top/dst", "top/dst/f", true, "move into a reached folder, that folder swapped with a link");
}

TEST(MoveRaceTest, ParentFolderSwappedWithALink) {
  move_while_a_destination_folder_is_swapped("top", "top/dst/f", false,
                                             "move, a parent folder swapped with a link");
  move_while_a_destination_folder_is_swapped(
      "top", "top/dst/f", true, "move into a reached folder, its parent swapped with a link");
}

// The file lands in the destination folder, where a second thread keeps
// exchanging its new name with another item already there, a file or a link:
// the held file then sits under the other item's name and the other item
// under the file's. A refused move puts back only the held file, never the
// item the destination name holds instead, and says where the file is.
void move_while_the_destination_name_is_exchanged(bool decoy_is_link, const std::string& scenario) {
  ScopedTempDir dir;
  const auto path = [&](std::string_view name) { return dir.join(name); };
  EXPECT_EQ(::mkdir(path("src").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("dst").c_str(), 0755), 0);
  write_file(path("src/f"), "the file");
  const std::string decoy = path("dst/decoy");
  if (decoy_is_link) {
    write_file(path("target"), "behind the link");
    EXPECT_EQ(::symlink(path("target").c_str(), decoy.c_str()), 0);
  } else {
    write_file(decoy, "another file");
  }
  const std::string destination = path("dst/f");
  const ino_t file = *inode_at(path("src/f"));
  const ino_t other = *inode_at(decoy);

  Tally tally(scenario);
  Racer exchanger([&] { exchange(destination, decoy); });
  for (int round = 0; round < rounds; ++round) {
    const auto moved = attempt(exchanger, path("src/f"), false, [&](ItemHandle& h) {
                         return rename_by_handle(h, destination);
                       }).result;
    tally.count(moved);
    const std::optional<ino_t> at_source = inode_at(path("src/f"));
    if (at_source && *at_source != file) {
      tally.fault(is_link(path("src/f")) ? "a link moved" : "another item moved");
    }
    const bool held_at_source = at_source == file;
    const bool held_in_destination = inode_at(destination) == file || inode_at(decoy) == file;
    if (moved ? !held_in_destination
              : !held_at_source &&
                    (!held_in_destination ||
                     moved.error().find("; the item is now at ") == std::string::npos)) {
      tally.fault("outcome untrue: " + (moved ? std::string("moved") : moved.error()));
    }
    // The next round starts as this one did: the file in the source folder,
    // the other item under its own name in the destination folder.
    const auto stage = [&](ino_t item, const std::string& home) {
      for (const std::string& place : {path("src/f"), destination, decoy}) {
        if (inode_at(place) == item) {
          rename_back(place, path("staged"));
          rename_back(path("staged"), home);
          return true;
        }
      }
      return false;
    };
    if (!stage(file, path("held")) || !stage(other, path("other"))) {
      tally.fault("an item was lost");
      break;
    }
    rename_back(path("held"), path("src/f"));
    rename_back(path("other"), decoy);
  }
}

TEST(MoveRaceTest, DestinationNameExchangedWithAnotherFile) {
  move_while_the_destination_name_is_exchanged(false,
                                               "move, destination name exchanged with a file");
}

TEST(MoveRaceTest, DestinationNameExchangedWithALink) {
  move_while_the_destination_name_is_exchanged(true,
                                               "move, destination name exchanged with a link");
}

// A second thread keeps creating the destination name, as a file or as a
// link to a decoy, and removing what it made: the move either finds the name
// taken or takes it, and never replaces what the other thread made.
TEST(MoveRaceTest, DestinationNameCreatedConcurrently) {
  ScopedTempDir dir;
  const auto path = [&](std::string_view name) { return dir.join(name); };
  EXPECT_EQ(::mkdir(path("src").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("dst").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(path("decoy").c_str(), 0755), 0);
  write_file(path("src/f"), "the file");
  const std::string destination = path("dst/f");
  std::atomic<int> replaced{0};
  bool as_link = false;
  Racer creator([&] {
    as_link = !as_link;
    std::optional<ino_t> made;
    if (as_link) {
      if (::symlink(path("decoy/f").c_str(), destination.c_str()) != 0) return;
      if (is_link(destination)) made = inode_at(destination);
    } else {
      const int fd = ::open(destination.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return;
      struct stat status{};
      if (::fstat(fd, &status) == 0) made = status.st_ino;
      ::close(fd);
    }
    // Nothing but this thread may take the name away from what it made.
    if (!made || inode_at(destination) != made) ++replaced;
    ::unlink(destination.c_str());
  });

  Tally tally("move, destination name created concurrently");
  const ino_t file = *inode_at(path("src/f"));
  for (int round = 0; round < rounds; ++round) {
    const auto moved = attempt(creator, path("src/f"), false, [&](ItemHandle& h) {
                         return rename_by_handle(h, destination);
                       }).result;
    tally.count(moved);
    if (inode_at(path("decoy/f"))) tally.fault("moved through a link");
    if (moved.has_value() != (inode_at(destination) == file))
      tally.fault("outcome and folders disagree");
    if (moved) rename_back(destination, path("src/f"));
    if (!inode_at(path("src/f"))) {
      tally.fault("the file was lost");
      break;
    }
  }
  EXPECT_EQ(replaced, 0) << "the move replaced what the other thread made";
}

}  // namespace
}  // namespace zelk
