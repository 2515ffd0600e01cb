#include "platform/item.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/chain.h"
#include "support/open_fds.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::open_fd_count;
using testing::ScopedTempDir;

constexpr std::string_view protected_item = "Protected, linked, or unavailable cloud item";
constexpr std::string_view type_changed = "Item type changed";

// In a forked child: end when the test process ends, however it ends.
void die_with_parent() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(1);
}

// A child process that holds a file open for writing until it is stopped.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      die_with_parent();
      const int fd = ::open(path.c_str(), O_WRONLY);
      const char state = fd >= 0 ? 'y' : 'n';
      [[maybe_unused]] const ssize_t sent = ::write(ready[1], &state, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char state = 'n';
    opened_ = ::read(ready[0], &state, 1) == 1 && state == 'y';
    ::close(ready[0]);
  }
  ~Writer() { stop(); }
  bool opened() const { return opened_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool opened_ = false;
};

// Sets inode flags (chattr) and clears them again, so the scratch folder can
// be removed. Root needs CAP_LINUX_IMMUTABLE and a file system that keeps
// the flags; where either is missing the flag is simply not set.
class InodeFlags {
 public:
  InodeFlags(const std::string& path, int flags) : fd_(::open(path.c_str(), O_RDONLY)) {
    int current = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &current) != 0) return;
    const int wanted = current | flags;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &wanted) == 0;
    original_ = current;
  }
  ~InodeFlags() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &original_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_;
  int original_ = 0;
  bool set_ = false;
};

class ItemTest : public testing::NoLeakedHandles {
 protected:
  ScopedTempDir dir_;
};

TEST_F(ItemTest, AttributesBeforeKind) {
  testing::write_file(dir_.join("file.txt"), "data");
  ASSERT_EQ(::mkdir(dir_.join("folder").c_str(), 0755), 0);
  testing::write_file(dir_.join(".hidden"), "x");
  ASSERT_EQ(::mkdir(dir_.join(".hidden_folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir_.join("file.txt").c_str(), dir_.join("to_file").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.join("folder").c_str(), dir_.join("to_folder").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.join("nowhere").c_str(), dir_.join("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound by its name inside the folder: the folder's own path may be
  // longer than a socket address holds (a checkout at a long path).
  std::memcpy(address.sun_path, "socket", sizeof "socket");
  {
    testing::ScopedWorkingFolder here(dir_.path());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ::close(listener);
  const bool have_device =
      ::mknod(dir_.join("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  ASSERT_EQ(::mkdir(dir_.join("real").c_str(), 0755), 0);
  testing::write_file(dir_.join("real/inside.txt"), "x");
  ASSERT_EQ(::symlink(dir_.join("real").c_str(), dir_.join("linked_folder").c_str()), 0);

  struct Case {
    std::string_view name;
    bool expect_directory;
    std::string_view expected;  // empty: opens
  };
  const Case cases[] = {
      {"file.txt", false, ""},
      {"file.txt", true, type_changed},
      {"folder", true, ""},
      {"folder", false, type_changed},
      {".hidden", false, protected_item},
      {".hidden", true, protected_item},
      {".hidden_folder", true, protected_item},
      {".hidden_folder", false, protected_item},
      {"to_file", false, protected_item},
      {"to_folder", true, protected_item},
      {"dangling", false, protected_item},
      // Opening a FIFO must neither block nor succeed.
      {"fifo", false, protected_item},
      {"socket", false, protected_item},
      {"device", false, protected_item},
      {"missing", false, "Unavailable or in use: No such file or directory (os error 2)"},
      {"file.txt/x", false, "Unavailable or in use: Not a directory (os error 20)"},
      // No link is followed on the way to the item either.
      {"linked_folder/inside.txt", false,
       "Unavailable or in use: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    if (c.name == "device" && !have_device) continue;
    for (const bool with_delete : {false, true}) {
      auto handle = open_item(dir_.join(c.name), with_delete, c.expect_directory);
      if (c.expected.empty()) {
        ASSERT_TRUE(handle.has_value()) << c.name << ": " << handle.error();
        close_item(std::move(*handle));
      } else {
        ASSERT_FALSE(handle.has_value()) << c.name;
        EXPECT_EQ(handle.error(), c.expected) << c.name;
      }
      EXPECT_EQ(open_fd_count(), baseline_) << c.name;

      // The same answers when the folder was reached beforehand.
      if (c.name.find('/') != std::string_view::npos) continue;
      auto in_folder = open_item_in(UniqueFd(::open(dir_.path().c_str(), O_PATH | O_CLOEXEC)),
                                    dir_.join(c.name), with_delete, c.expect_directory);
      if (c.expected.empty()) {
        ASSERT_TRUE(in_folder.has_value()) << c.name << ": " << in_folder.error();
        EXPECT_EQ(in_folder->information_at_open().identity, *file_identity(in_folder->fd()))
            << c.name;
        close_item(std::move(*in_folder));
      } else {
        ASSERT_FALSE(in_folder.has_value()) << c.name;
        EXPECT_EQ(in_folder.error(), c.expected) << c.name;
      }
      EXPECT_EQ(open_fd_count(), baseline_) << c.name;
    }
  }

  // The quick probe of a name the listing gave as a regular file: by the
  // time it opens, the name may hold any of these instead. Only the plain
  // file is read; the rest are left to the general probe, and the FIFO is
  // neither waited on nor read. The same with the descriptor folder held,
  // as a build holds it.
  std::vector<Path> created;
  auto chain = secure_folder_chain(dir_.path(), false, created);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  for (const bool held : {false, true}) {
    const UniqueFd descriptors = held ? open_descriptor_folder() : UniqueFd();
    ASSERT_EQ(static_cast<bool>(descriptors), held);
    for (const Case& c : cases) {
      if (c.expect_directory || c.name.find('/') != std::string_view::npos) continue;
      if (c.name == "device" && !have_device) continue;
      const auto plain = held ? probe_plain_file(chain->folder(), c.name, descriptors)
                              : probe_plain_file(chain->folder(), c.name);
      EXPECT_EQ(plain.has_value(), c.expected.empty()) << c.name << (held ? " (held)" : "");
      if (plain) {
        EXPECT_EQ(plain->identity, probe_identity(dir_.join(c.name))) << c.name;
      }
    }
  }
  release_folder_chain(std::move(*chain));
  EXPECT_EQ(open_fd_count(), baseline_);
}

// A NUL used to end the path where the system saw it, and a relative path
// was taken from the working folder: both opened a file other than the one
// named.
TEST_F(ItemTest, PathsHoldingANulOrNotAbsoluteAreRefusedBeforeAnyOpen) {
  testing::write_file(dir_.join("f.txt"), "data");
  ASSERT_EQ(::mkdir(dir_.join("made").c_str(), 0755), 0);
  const testing::ScopedWorkingFolder here(dir_.path());
  using namespace std::string_literals;
  const std::string paths[] = {
      dir_.join("f.txt\0evil"s), dir_.join("made\0evil"s), "f.txt", "made", "./f.txt", ""};
  constexpr std::string_view refused = "Choose an absolute folder on a local drive";
  for (const std::string& path : paths) {
    for (const bool folder : {false, true}) {
      const auto handle = open_item(path, true, folder);
      ASSERT_FALSE(handle.has_value()) << path;
      EXPECT_EQ(handle.error(), refused) << path;
    }
    EXPECT_EQ(open_created_folder(path).error(), refused) << path;
    EXPECT_EQ(probe_identity(path).error(), refused) << path;
  }
}

TEST_F(ItemTest, ImmutableAndAppendOnlyAreProtected) {
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    const std::string path = dir_.join(flag == FS_IMMUTABLE_FL ? "immutable" : "append_only");
    testing::write_file(path, "x");
    InodeFlags flags(path, flag);
    if (!flags.set()) GTEST_SKIP() << "cannot set inode flags here";
    const auto handle = open_item(path, true, false);
    ASSERT_FALSE(handle.has_value()) << path;
    EXPECT_EQ(handle.error(), protected_item) << path;
    EXPECT_FALSE(probe_plain_file(UniqueFd(::open(dir_.path().c_str(), O_PATH)),
                                  flag == FS_IMMUTABLE_FL ? "immutable" : "append_only"))
        << path;
  }
}

TEST_F(ItemTest, FileHeldOpenForWritingIsInUse) {
  const std::string path = dir_.join("downloading.bin");
  testing::write_file(path, "partial");
  const UniqueFd folder(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  {
    Writer writer(path);
    ASSERT_TRUE(writer.opened());
    const auto identity = probe_identity(path);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(),
              "Unavailable or in use: Resource temporarily unavailable (os error 11)");
    EXPECT_FALSE(probe_plain_file(folder, "downloading.bin"))
        << "a file with a writer is not plain";
    EXPECT_FALSE(probe_plain_file(folder, "downloading.bin", open_descriptor_folder()))
        << "a file with a writer is not plain";
    EXPECT_EQ(open_fd_count(), baseline_ + 1);
  }
  EXPECT_TRUE(probe_identity(path).has_value()) << "the writer has gone";
  EXPECT_TRUE(probe_plain_file(folder, "downloading.bin")) << "the writer has gone";
}

// A name the listing gave as a regular file may hold a FIFO by the time the
// quick probe looks, with a program waiting to write into it. Opening it for
// reading would let that writer go, and it would then lose its data to a
// reader that never reads.
TEST_F(ItemTest, QuickProbeNeverOpensAFifoAWriterWaitsOn) {
  const std::string fifo = dir_.join("report.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int released[2];
  ASSERT_EQ(::pipe(released), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    die_with_parent();
    ::signal(SIGPIPE, SIG_IGN);
    // Blocks until some process opens the FIFO for reading.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const char state = fd >= 0 ? 'y' : 'n';
    [[maybe_unused]] const ssize_t sent = ::write(released[1], &state, 1);
    ::_exit(0);
  }
  ::close(released[1]);
  // Long enough for the writer to be waiting in its open.
  ::usleep(200'000);
  {
    const UniqueFd folder(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(probe_plain_file(folder, "report.pdf"));
    EXPECT_FALSE(probe_plain_file(folder, "report.pdf", open_descriptor_folder()));
  }
  pollfd watch{released[0], POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 300), 0) << "the waiting writer was let go";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(released[0]);
}

TEST_F(ItemTest, IdentityFromTheHandle) {
  const std::string path = dir_.join("photo.jpg");
  testing::write_file(path, "12345");
  // 2024-05-01T00:00:00.123456789Z; the last two digits fall below 100 ns.
  const timespec times[2] = {{0, UTIME_OMIT}, {1714521600, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat status{};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);

  const auto identity = probe_identity(path);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->index, status.st_ino);
  EXPECT_EQ(identity->size, 5u);
  EXPECT_EQ(identity->modified, 133589952001234567u);
  const uint32_t major_number = ::major(status.st_dev);
  const uint32_t minor_number = ::minor(status.st_dev);
  EXPECT_EQ(identity->volume,
            (minor_number & 0xFF) | (major_number << 8) | ((minor_number & ~0xFFu) << 12));

  const timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), epoch, 0), 0);
  EXPECT_EQ(probe_identity(path)->modified, 116444736000000000u);

  // The same numbers from an open handle and from a chain's folder.
  auto handle = open_item(path, false, false);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(file_identity(*handle), probe_identity(path));
  const auto information = read_file_information(*handle);
  ASSERT_TRUE(information.has_value());
  EXPECT_FALSE(information->directory);
  EXPECT_EQ(information->links, 1u);
  close_item(std::move(*handle));

  std::vector<Path> created;
  const auto chain = secure_folder_chain(dir_.path(), false, created);
  ASSERT_TRUE(chain.has_value());
  const auto folder = read_file_information(chain->folder());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->directory);
  EXPECT_EQ(folder->identity.volume, identity->volume);
}

TEST_F(ItemTest, ProbeRefusesFolders) {
  ASSERT_EQ(::mkdir(dir_.join("folder").c_str(), 0755), 0);
  EXPECT_EQ(probe_identity(dir_.join("folder")).error(), type_changed);
  EXPECT_EQ(probe_identity("/").error(), "Unavailable or in use: Invalid argument (os error 22)");
}

// A writer opening the file during the probe's instant of lease used to
// end this process with SIGIO.
TEST_F(ItemTest, WriterArrivingDuringTheProbeDoesNotEndTheProcess) {
  const std::string path = dir_.join("busy.log");
  testing::write_file(path, "x");
  const pid_t opener = ::fork();
  if (opener == 0) {
    die_with_parent();
    for (;;) ::close(::open(path.c_str(), O_WRONLY));
  }
  int refused = 0;
  for (int i = 0; i < 20000; ++i) refused += probe_identity(path).has_value() ? 0 : 1;
  ::kill(opener, SIGKILL);
  ::waitpid(opener, nullptr, 0);
  EXPECT_GT(refused, 0) << "the writer was never seen";
}

}  // namespace
}  // namespace zelk
