/*
 * Tests folder chains on scratch folders, checking open descriptor counts against the fixture's
 * baseline. It covers the root-first walk and path normalisation, refusal of links and non-folders
 * in both modes, creation order, messages for failures and invalid paths, the path-length limit,
 * and release. It also covers HeldChains reusing, renewing and evicting chains, whether asked by
 * whole path or from a parent descriptor.
 */
#include "platform/chain.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/path_text.h"
#include "support/long_path.h"
#include "support/open_fds.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::open_fd_count;
using testing::ScopedTempDir;

constexpr std::string_view links_refused = "Links and junctions are not supported in folder paths";

class ChainTest : public testing::NoLeakedHandles {
 protected:
  void make_folder(std::string_view name) { ASSERT_EQ(::mkdir(dir_.join(name).c_str(), 0755), 0); }
  void make_link(std::string_view target, std::string_view name) {
    ASSERT_EQ(::symlink(std::string(target).c_str(), dir_.join(name).c_str()), 0);
  }
  // Uses lstat, so a link to a folder does not count as a folder.
  static bool is_folder(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  ScopedTempDir dir_;
};

TEST_F(ChainTest, HoldsEveryFolderFromTheRootDown) {
  std::vector<Path> created;
  const auto root = secure_folder_chain("/", false, created);
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(root->size(), 1u);

  make_folder("a");
  make_folder("a/b");
  const std::string folder = dir_.join("a/b");
  const auto chain = secure_folder_chain(folder, false, created);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  // One handle per component plus the root, the root first: /x/y/a/b gives
  // five for a scratch folder two levels down.
  std::vector<std::string> expected = {"/"};
  std::string walked;
  // Rebuilds each ancestor's path from the folder's components, so each handle can be matched with
  // the folder it must be.
  for (const std::string_view component : path_components(folder)) {
    walked = join_path(walked.empty() ? "/" : walked, component);
    expected.push_back(walked);
  }
  ASSERT_EQ(chain->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    struct stat held{};
    struct stat named{};
    ASSERT_EQ(::fstat(chain->handles()[i].get(), &held), 0);
    ASSERT_EQ(::stat(expected[i].c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino) << expected[i];
  }
  EXPECT_TRUE(created.empty());
}

TEST_F(ChainTest, TrailingSeparatorsAndDotsAndHiddenFolders) {
  make_folder(".hidden");
  make_folder(".hidden/b");
  std::vector<Path> created;
  for (const std::string& path :
       {dir_.join(".hidden/b/"), dir_.join(".hidden/./b"), dir_.join(".hidden//b/.")}) {
    const auto chain = secure_folder_chain(path, false, created);
    ASSERT_TRUE(chain.has_value()) << path << ": " << chain.error();
    // The doubled separator, "." and the trailing slash all collapse. The chain is the root,
    // dir_'s components, .hidden and b: three more handles than dir_ has components.
    EXPECT_EQ(chain->size(), path_components(dir_.path()).size() + 3) << path;
  }
}

TEST_F(ChainTest, RefusesLinksAndNonFoldersAnywhere) {
  make_folder("real");
  make_folder("real/inner");
  make_link(dir_.join("real"), "to_real");
  make_link("real", "relative_to_real");
  make_link(dir_.join("missing"), "dangling");
  make_folder("real/inner/deep");
  make_link(dir_.join("real/inner/deep"), "real/inner/to_deep");
  testing::write_file(dir_.join("plain"), "x");
  struct Case {
    std::string_view path;
    std::string_view why;
  };
  const Case cases[] = {
      {"to_real", "a link to a valid folder, as the folder itself"},
      {"relative_to_real", "a relative link"},
      {"to_real/inner", "a link above the folder"},
      {"real/inner/to_deep", "a link at the end of a deeper chain"},
      {"dangling", "a dangling link"},
      {"plain", "a plain file where a folder should be"},
      {"plain/x", "a plain file above the folder"},
  };
  for (const Case& c : cases) {
    // Both modes give the same refusal and create nothing. With create, a link to a folder passes
    // the existence check, a dangling link ends in EEXIST, and "plain" is refused before x is ever
    // tried.
    for (const bool create : {false, true}) {
      std::vector<Path> created;
      const auto chain = secure_folder_chain(dir_.join(c.path), create, created);
      ASSERT_FALSE(chain.has_value()) << c.why;
      EXPECT_EQ(chain.error(), links_refused) << c.why << (create ? ", creating" : "");
      EXPECT_TRUE(created.empty()) << c.why;
    }
  }
  EXPECT_FALSE(is_folder(dir_.join("missing"))) << "nothing made through the dangling link";
}

TEST_F(ChainTest, MissingFolderWithoutCreate) {
  std::vector<Path> created;
  // The 0xFF byte is shown as U+FFFD. The message names "gone", the first missing folder, because
  // the walk stops there.
  const std::string missing = dir_.join("gone\xFF/deeper");
  const auto chain = secure_folder_chain(missing, false, created);
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error(), "Cannot secure folder " + dir_.join("gone\uFFFD") +
                               ": No such file or directory (os error 2)");
  EXPECT_TRUE(created.empty());
}

TEST_F(ChainTest, CreatesMissingFoldersOutermostFirst) {
  make_folder("a");
  // The pre-filled entry stays, because created is only appended to.
  std::vector<Path> created = {"/kept/from/before"};
  const auto chain = secure_folder_chain(dir_.join("a/b/c"), true, created);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  EXPECT_EQ(created,
            (std::vector<Path>{"/kept/from/before", dir_.join("a/b"), dir_.join("a/b/c")}));
  EXPECT_TRUE(is_folder(dir_.join("a/b/c")));

  // Securing it again makes nothing.
  std::vector<Path> again;
  EXPECT_TRUE(secure_folder_chain(dir_.join("a/b/c"), true, again).has_value());
  EXPECT_TRUE(again.empty());
}

// Drops the capabilities that let root write where the mode says no, so
// that a folder's mode refuses this process too.
void obey_folder_modes() {
  // Version 3 takes two 32-bit data words. Capability n sits at bit n % 32 of word n / 32. Only
  // the effective sets are changed.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  ::syscall(SYS_capset, &header, data);
}

// EXPECT_EXIT runs the block in a child process, so the umask and the dropped capabilities stay
// out of the other tests. A umask of 0277 turns mkdirat's 0777 into 0500. b gets no write bit, so
// making c fails with EACCES, which is reported as the system text alone.
TEST_F(ChainTest, FailedCreationKeepsTheFoldersMadeBefore) {
  make_folder("a");
  // In a child: the folders it makes come out read-only, so b is made and c
  // cannot be made inside it.
  EXPECT_EXIT(
      {
        obey_folder_modes();
        ::umask(0277);
        std::vector<Path> created;
        const auto chain = secure_folder_chain(dir_.join("a/b/c"), true, created);
        const bool as_expected = !chain && chain.error() == "Permission denied (os error 13)" &&
                                 created == std::vector<Path>{dir_.join("a/b")} &&
                                 is_folder(dir_.join("a/b"));
        if (!as_expected) ::fprintf(stderr, "%s\n", chain ? "secured" : chain.error().c_str());
        ::_exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Checked again in this process: b stayed on disk and c was never made.
  EXPECT_TRUE(is_folder(dir_.join("a/b")));
  EXPECT_FALSE(is_folder(dir_.join("a/b/c")));
}

TEST_F(ChainTest, InvalidPathGetsTheValidationMessage) {
  std::vector<Path> created;
  // A relative path, a double-slash start and a ".." component all fail validation the same way.
  // /proc/self instead gets the message about drives.
  for (const std::string_view path : {"relative/folder", "//server/share", "/a/../b"}) {
    const auto chain = secure_folder_chain(path, true, created);
    ASSERT_FALSE(chain.has_value()) << path;
    EXPECT_EQ(chain.error(), "Choose an absolute folder on a local drive") << path;
  }
  EXPECT_EQ(secure_folder_chain("/proc/self", false, created).error(),
            "Only local fixed or removable drives are supported");
  EXPECT_TRUE(created.empty());
}

// Fault caught: a chain of a folder past the system's path limit was
// secured step by step, and then every item inside failed by name.
TEST_F(ChainTest, FoldersUpToThePathLimitAndNotBeyond) {
  constexpr std::string_view too_long =
      "Path is longer than this system allows (4,095 bytes, 255 per name)";
  std::vector<Path> created;
  // A path of exactly 4095 bytes is made in full. Its chain is its components plus the root, and
  // its deepest folder is the last one created.
  const std::string longest = testing::path_of_length(dir_.join("deep"), 4095);
  auto chain = secure_folder_chain(longest, true, created);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  EXPECT_EQ(chain->size(), path_components(longest).size() + 1);
  EXPECT_EQ(created.back(), longest);
  release_folder_chain(std::move(*chain));

  created.clear();
  const std::string one_more = testing::path_of_length(dir_.join("more"), 4096);
  EXPECT_EQ(secure_folder_chain(one_more, true, created).error(), too_long);
  EXPECT_TRUE(created.empty()) << "refused before anything was made";
  EXPECT_FALSE(is_folder(dir_.join("more")));

  // A folder that exists beyond the limit (made one step at a time) is
  // refused the same way, once, before anything is opened.
  const std::string beyond = testing::path_of_length(dir_.join("beyond"), 5064);
  const std::string below = beyond.substr(dir_.path().size());
  const std::vector<std::string_view> names = path_components(below);
  std::vector<UniqueFd> folders;
  // The whole path is too long to hand to mkdir, so each folder is made and opened relative to the
  // descriptor of the one above it.
  folders.emplace_back(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string_view name : names) {
    const std::string entry(name);
    ASSERT_EQ(::mkdirat(folders.back().get(), entry.c_str(), 0755), 0);
    folders.emplace_back(
        ::openat(folders.back().get(), entry.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folders.back().valid());
  }
  EXPECT_EQ(secure_folder_chain(beyond, false, created).error(), too_long);
  // Removed the way it was made: no path to it is short enough.
  for (size_t i = names.size(); i > 0; --i) {
    // pop_back closes the deepest descriptor first. That folder is then removed through its
    // parent's descriptor, so each folder is already empty when it is removed.
    folders.pop_back();
    EXPECT_EQ(::unlinkat(folders.back().get(), std::string(names[i - 1]).c_str(), AT_REMOVEDIR), 0);
  }
}

TEST_F(ChainTest, ReleaseClosesEveryHandle) {
  make_folder("a");
  std::vector<Path> created;
  auto chain = secure_folder_chain(dir_.join("a"), false, created);
  ASSERT_TRUE(chain.has_value());
  // One descriptor per handle. Moving the chain opens nothing more, and release closes them all.
  EXPECT_EQ(open_fd_count(), baseline_ + chain->size());
  SecuredChain moved = std::move(*chain);
  EXPECT_EQ(open_fd_count(), baseline_ + moved.size());
  release_folder_chain(std::move(moved));
  EXPECT_EQ(open_fd_count(), baseline_);
}

// A run asks for the same few folders over and over: a kept chain is used
// again while its path leads to it, and only a bounded number are kept.
TEST_F(ChainTest, HeldChainsAreUsedAgainWhileTheirPathLeadsToThem) {
  {
    HeldChains chains;
    make_folder("a");
    make_folder("b");
    std::vector<Path> created;
    const auto first = chains.secure(dir_.join("a"), false, created);
    ASSERT_TRUE(first.has_value()) << first.error();
    const size_t holding = open_fd_count();
    ASSERT_TRUE(chains.secure(dir_.join("b"), false, created).has_value());
    const auto again = chains.secure(dir_.join("a"), false, created);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first) << "used again";
    // The count rises only by b's chain, which is the same size as a's because both sit directly
    // in dir_.
    EXPECT_EQ(open_fd_count(), holding + (*again)->chain.size())
        << "b's chain, and no second one for a";

    // Another folder under the same name is a new chain, and a link there
    // is refused, as when securing it the first time.
    ASSERT_EQ(::rename(dir_.join("a").c_str(), dir_.join("a-old").c_str()), 0);
    make_folder("a");
    const auto renewed = chains.secure(dir_.join("a"), false, created);
    ASSERT_TRUE(renewed.has_value());
    struct stat held{};
    struct stat named{};
    ASSERT_EQ(::fstat((*renewed)->chain.folder().get(), &held), 0);
    ASSERT_EQ(::stat(dir_.join("a").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    ASSERT_EQ(::rmdir(dir_.join("a").c_str()), 0);
    make_link(dir_.join("a-old"), "a");
    EXPECT_EQ(chains.secure(dir_.join("a"), false, created).error(), links_refused);

    // Many folders: the least recently used are given up.
    const size_t before = open_fd_count();
    // Forty folders against a limit of 16 kept chains. Each chain holds the root, dir_'s
    // components and its own manyN folder, which is per_chain.
    for (int i = 0; i < 40; ++i) {
      make_folder(fmt::format("many{}", i));
      ASSERT_TRUE(chains.secure(dir_.join(fmt::format("many{}", i)), false, created).has_value());
    }
    const size_t per_chain = path_components(dir_.path()).size() + 2;
    EXPECT_LE(open_fd_count(), before + 16 * per_chain);
    EXPECT_TRUE(created.empty());
  }
  // Leaving the scope destroys the HeldChains, and with it every chain it kept.
  EXPECT_EQ(open_fd_count(), baseline_) << "every kept chain is closed with them";
}

// Asked from the parent folder as just reached, a held chain answers as
// when asked by its whole path: used again while the name there leads to
// it, another folder under that name secured afresh, a link refused.
TEST_F(ChainTest, HeldChainsAskedFromTheParentAnswerAsByPath) {
  {
    HeldChains chains;
    make_folder("p");
    make_folder("p/a");
    const Path folder = dir_.join("p/a");
    auto reached_parent = open_folder_without_links(dir_.join("p"));
    ASSERT_TRUE(reached_parent.has_value());
    const ReachedFolder parent{std::move(*reached_parent), 0, 0};
    const auto inode_of = [](const Path& path) {
      struct stat named{};
      EXPECT_EQ(::stat(path.c_str(), &named), 0) << path;
      return named.st_ino;
    };

    std::vector<Path> created;
    const auto first = chains.secure(folder, false, created);
    ASSERT_TRUE(first.has_value()) << first.error();
    const size_t holding = open_fd_count();
    ReachedFolder reached;
    // The folder is held, the parent is valid and the path has a slash, so "a" is looked up from
    // parent.fd alone.
    const auto again = chains.secure_in(parent.fd, folder, &reached);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *first) << "used again";
    EXPECT_EQ(reached.inode, inode_of(folder));
    EXPECT_EQ(open_fd_count(), holding) << "the held folder serves; none is opened";
    EXPECT_EQ(reached.get(), (*first)->chain.folder().get());

    // After the rename, "a" in p is a different inode, so secure_in falls back to secure(), and
    // the new chain's folder matches what the path now names.
    ASSERT_EQ(::rename(folder.c_str(), dir_.join("p/a-old").c_str()), 0);
    make_folder("p/a");
    const auto renewed = chains.secure_in(parent.fd, folder, &reached);
    ASSERT_TRUE(renewed.has_value()) << renewed.error();
    EXPECT_EQ(reached.inode, inode_of(folder));
    struct stat held{};
    ASSERT_EQ(::fstat((*renewed)->chain.folder().get(), &held), 0);
    EXPECT_EQ(held.st_ino, inode_of(folder));

    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    make_link(dir_.join("p/a-old"), "p/a");
    // The lookup from the parent follows no link, so it sees the link's own inode. The shortcut
    // then fails, and secure() refuses the link.
    EXPECT_EQ(chains.secure_in(parent.fd, folder, &reached).error(), links_refused);
    EXPECT_TRUE(created.empty());
  }
  EXPECT_EQ(open_fd_count(), baseline_) << "every kept chain is closed with them";
}

}  // namespace
}  // namespace zelk
