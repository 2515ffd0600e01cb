// What a power loss leaves of the program's own files and of the user's:
// the probe runs and undoes a folder's tidy-up over and over, with a
// settings save before each, on a small ext4 of its own (a loop device),
// mounted with a commit interval far longer than the test, so that nothing
// reaches the disk but what is flushed. Beside it, another program writes
// and flushes a file of its own, one flush after another, as other programs
// do: each of its flushes commits the file system's pending changes of names
// (renames included) without writing anyone else's unflushed data.
//
// At a random moment the probe is stopped, and the image, which holds only
// what the kernel has sent to the device, is copied: that copy is the disk
// after a power loss at that moment, since the page cache and the file
// system's uncommitted changes are not in it. The copy is then mounted where
// the original was (the file system replays its own journal), and read as
// the program reads it at its next start: every file must be whole and
// exactly once where the session journals, replayed, say it is, every
// journal must read, and the settings must be one whole save.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/replay.h"
#include "platform/path_text.h"
#include "records/settings_file.h"
#include "support/record_words.h"
#include "support/scoped_mount.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// How many power losses: fewer in the sanitizer build (CMake says).
constexpr int k_points = ZELK_POWER_LOSS_POINTS;
constexpr int k_files = 24;
constexpr auto k_deadline = std::chrono::seconds(60);

// The user's files of the scene: name and content.
std::map<std::string, std::string> scene_files() {
  static const char* const extensions[] = {"pdf", "jpg", "mp3", "zip", "txt", "mkv"};
  std::map<std::string, std::string> files;
  for (int i = 0; i < k_files; ++i) {
    files[fmt::format("file-{:02}.{}", i, extensions[i % 6])] =
        fmt::format("the content of file {}\n", i);
  }
  return files;
}

// Runs a command to its end; its exit status, or -1 when it could not be
// started or did not exit.
int run_command(const std::vector<std::string>& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An image file attached to a free loop device, which lets go of it when it
// is unmounted (or, never mounted, when this object dies).
class LoopDevice {
 public:
  // The device's path, or why none could be had.
  static std::expected<LoopDevice, std::string> attach(const std::string& image) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return std::unexpected(fmt::format("no /dev/loop-control: {}", errno));
    std::string failure = "no free loop device";
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        failure = fmt::format("no free loop device: {}", std::strerror(errno));
        break;
      }
      LoopDevice device;
      device.path_ = fmt::format("/dev/loop{}", number);
      device.fd_ = ::open(device.path_.c_str(), O_RDWR | O_CLOEXEC);
      if (device.fd_ < 0) {
        failure = fmt::format("cannot open {}: {}", device.path_, std::strerror(errno));
        break;
      }
      const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
      loop_config config{};
      config.fd = static_cast<uint32_t>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      const int configured = ::ioctl(device.fd_, LOOP_CONFIGURE, &config);
      const int error = errno;
      ::close(backing);
      if (configured == 0) {
        ::close(control);
        return device;
      }
      failure = fmt::format("cannot attach {}: {}", device.path_, std::strerror(error));
      if (error != EBUSY) break;  // taken by another program meanwhile: try the next
    }
    ::close(control);
    return std::unexpected(failure);
  }

  LoopDevice() = default;
  LoopDevice(LoopDevice&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  LoopDevice& operator=(LoopDevice&&) = delete;
  ~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// `image` mounted at `where` with a commit interval longer than any test;
// why not, when it cannot be.
std::optional<std::string> mount_image(const std::string& image, const std::string& where) {
  auto device = LoopDevice::attach(image);
  if (!device) return device.error();
  if (::mount(device->path().c_str(), where.c_str(), "ext4", 0, "commit=3600") != 0) {
    return fmt::format("cannot mount {} at {}: {}", device->path(), where, std::strerror(errno));
  }
  return std::nullopt;
}

void unmount(const std::string& where) {
  if (::umount2(where.c_str(), 0) != 0) ::umount2(where.c_str(), MNT_DETACH);
}

// The file that another program keeps writing and flushing on the same file
// system, one flush after another. While its lock is held, it writes
// nothing.
class Neighbour {
 public:
  explicit Neighbour(std::string path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        commit();
        std::this_thread::yield();
      }
    });
  }
  ~Neighbour() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::mutex& lock() { return lock_; }

  // One write and flush, which commits every change of names made so far.
  void commit() {
    std::lock_guard hold(lock_);
    if (fd_ >= 0 && ::write(fd_, "x", 1) == 1) (void)::fsync(fd_);
  }

 private:
  const int fd_;
  std::mutex lock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A session's journal id "{pid}-{nanoseconds}": the order in which the
// sessions ran.
std::pair<uint64_t, uint64_t> run_order(const std::string& id) {
  const size_t hyphen = id.find('-');
  if (hyphen == std::string::npos) return {0, 0};
  return {std::strtoull(id.c_str() + hyphen + 1, nullptr, 10),
          std::strtoull(id.c_str(), nullptr, 10)};
}

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (auto refused = testing::enter_private_mounts()) GTEST_SKIP() << *refused;
    fs::create_directory(mnt_);
    const int made = run_command({"mkfs.ext4", "-q", "-F", "-E",
                                  "lazy_itable_init=0,lazy_journal_init=0", pristine_, "32M"});
    if (made == 127 || made == -1) GTEST_SKIP() << "mkfs.ext4 cannot be run here";
    ASSERT_EQ(made, 0) << "mkfs.ext4 failed";
    if (auto refused = mount_image(pristine_, mnt_)) GTEST_SKIP() << *refused;
    fs::create_directory(source_);
    fs::create_directory(data_);
    for (const auto& [name, content] : scene_files()) {
      const std::string path = source_ + "/" + name;
      write_file(path, content);
      // Older than the few seconds in which a file counts as still being written.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    unmount(mnt_);
  }

  // Where each file of the scene is under the source folder, by name.
  std::map<std::string, std::vector<std::string>> found_files(std::vector<std::string>& faults) {
    const auto files = scene_files();
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& item : fs::recursive_directory_iterator(source_)) {
      if (!item.is_regular_file()) continue;
      const std::string name = item.path().filename();
      const auto known = files.find(name);
      if (known == files.end()) {
        faults.push_back("a file that was never there: " + item.path().string());
      } else if (read_file(item.path()) != known->second) {
        faults.push_back("not whole: " + item.path().string());
      }
      found[name].push_back(item.path());
    }
    return found;
  }

  // Reads the copy as the next start of the program would; what is wrong.
  std::vector<std::string> check_what_was_left() {
    std::vector<std::string> faults;
    auto settings = load_settings(data_);
    if (!settings) {
      faults.push_back("settings: " + settings.error());
    } else if (fs::exists(data_ + "/settings.json") &&
               (settings->recent.size() != 1 || !settings->recent[0].starts_with("/cycle/"))) {
      faults.push_back("settings are not one whole save: " + read_file(data_ + "/settings.json"));
    }

    auto sessions = list_sessions(data_ + "/history");
    if (!sessions) {
      faults.push_back("history: " + sessions.error());
      return faults;
    }
    std::sort(sessions->begin(), sessions->end(),
              [](const auto& a, const auto& b) { return run_order(a.id) < run_order(b.id); });
    // Where each file must be: at its source, or where the last session
    // that names it says it moved.
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : scene_files()) expected[name] = source_ + "/" + name;
    for (const SessionSummary& session : *sessions) {
      if (session.failed > 0) {
        // A journal whose plan line had not reached the disk: its run had
        // not yet begun to move anything, which the files then show.
        if (word_text(session.state).find("Incomplete journal header") == std::string::npos) {
          faults.push_back(fmt::format("journal {}: {}", session.id, session.state));
        }
        continue;
      }
      for (const Entry& entry : session.entries) {
        const bool moved =
            entry.status == EntryStatus::moved || entry.status == EntryStatus::undo_skipped;
        expected[entry.name] = moved && entry.destination ? *entry.destination : entry.source;
      }
    }
    const auto found = found_files(faults);
    for (const auto& [name, at] : found) {
      if (at.size() == 1 && at.front() != source_ + "/" + name) ++files_found_moved_;
    }
    for (const SessionSummary& session : *sessions) {
      for (const Entry& entry : session.entries)
        entries_restored_ += entry.status == EntryStatus::undone;
    }
    for (const auto& [name, at] : expected) {
      const auto where = found.find(name);
      if (where == found.end()) {
        faults.push_back(fmt::format("{} is lost (expected at {})", name, at));
      } else if (where->second != std::vector<std::string>{at}) {
        faults.push_back(fmt::format("{} is at {} where the journals say {}", name,
                                     fmt::join(where->second, " and "), at));
      }
    }
    return faults;
  }

  // How many files were found moved, and restored by an undo, over all
  // points: what the points reached.
  int files_found_moved_ = 0;
  int entries_restored_ = 0;
  ScopedTempDir dir_;
  const std::string pristine_ = dir_.join("pristine.img");
  const std::string image_ = dir_.join("running.img");
  const std::string left_ = dir_.join("left.img");
  const std::string mnt_ = dir_.join("mnt");
  const std::string source_ = mnt_ + "/Downloads";
  const std::string data_ = mnt_ + "/data";
};

TEST_F(PowerLoss, WhatReachedTheDiskIsEnoughToFindEveryFile) {
  std::mt19937 random(std::random_device{}());
  int unsynced_lost = 0;
  int sessions_seen = 0;
  for (int point = 0; point < k_points; ++point) {
    SCOPED_TRACE(fmt::format("power loss {}", point));
    fs::copy_file(pristine_, image_, fs::copy_options::overwrite_existing);
    if (auto refused = mount_image(image_, mnt_)) FAIL() << *refused;
    const std::string said = dir_.join("probe.err");
    std::optional<Neighbour> neighbour(std::in_place, mnt_ + "/neighbour");
    const pid_t probe = ::fork();
    if (probe == 0) {
      const int errors = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (errors >= 0) ::dup2(errors, 2);
      ::execl(ZELK_SAVE_PROBE, ZELK_SAVE_PROBE, "repeat", data_.c_str(), source_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A moment anywhere in the next cycles once the first journal is there,
    // or, at two points of three, a moment soon or very soon after a run
    // began to move files, where the journal matters most.
    const int timing = point % 3;
    const bool anywhere = timing == 0;
    const std::string awaited = anywhere ? data_ + "/history" : source_ + "/Documents";
    const auto deadline = std::chrono::steady_clock::now() + k_deadline;
    int status = 0;
    std::error_code ignored;
    while (!fs::exists(awaited, ignored) && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(probe, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (anywhere      ? 4'000'000
                                                                      : timing == 1 ? 100'000
                                                                                    : 1'000)));

    // A line the test writes and never flushes, and one it flushes: only
    // the second may be on the disk.
    write_file(mnt_ + "/flushed", "flushed");
    {
      const int fd = ::open((mnt_ + "/flushed").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    }
    write_file(mnt_ + "/never-flushed", "never flushed");

    ::kill(probe, SIGSTOP);
    const pid_t stopped = ::waitpid(probe, &status, WUNTRACED);
    ASSERT_TRUE(stopped == probe && WIFSTOPPED(status))
        << "the probe ended: " << status << " " << read_file(said);
    // At every other point the file system commits once more before the
    // power goes, as its own timer would have: both are states a power loss
    // can leave.
    if (point % 2 == 0) neighbour->commit();
    {
      std::lock_guard quiet(neighbour->lock());
      fs::copy_file(image_, left_, fs::copy_options::overwrite_existing);
    }
    ::kill(probe, SIGKILL);
    ::waitpid(probe, &status, 0);
    neighbour.reset();
    unmount(mnt_);

    if (auto refused = mount_image(left_, mnt_)) FAIL() << "what was left: " << *refused;
    EXPECT_EQ(read_file(mnt_ + "/flushed"), "flushed") << "a flushed file was lost";
    if (fs::file_size(mnt_ + "/never-flushed", ignored) != strlen("never flushed")) {
      ++unsynced_lost;
    }
    auto history = list_sessions(data_ + "/history");
    if (history) sessions_seen += static_cast<int>(history->size());
    const std::vector<std::string> faults = check_what_was_left();
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    unmount(mnt_);
  }
  std::printf(
      "power-loss points: %d, sessions on the disks: %d, files found at their destination: %d, "
      "entries restored by an undo: %d, "
      "unflushed data lost at %d\n",
      k_points, sessions_seen, files_found_moved_, entries_restored_, unsynced_lost);
  // The copy must be what a power loss leaves, not what the page cache
  // holds: data never flushed is gone (the kernel may write some back on its
  // own, so not at every point).
  EXPECT_GT(unsynced_lost, 0) << "every copy held data that was never flushed";
}

}  // namespace
}  // namespace zelk
