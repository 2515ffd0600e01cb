#include "platform/folder_path.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/drive_type.h"
#include "support/long_path.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

constexpr std::string_view not_absolute = "Choose an absolute folder on a local drive";
constexpr std::string_view reserved = "Unsupported or reserved Windows path";
constexpr std::string_view not_local = "Only local fixed or removable drives are supported";
constexpr std::string_view too_long =
    "Path is longer than this system allows (4,095 bytes, 255 per name)";
constexpr std::string_view ok = "";

// A drive query that answers from a table and remembers what it was asked:
// Windows drive roots by letter (a letter not listed has no root), POSIX
// paths under /net on a network mount and all others on a fixed disk.
struct FakeDrives {
  std::map<std::string, DriveType, std::less<>> roots = {
      {"C:\\", DriveType::fixed},  {"c:\\", DriveType::fixed}, {"E:\\", DriveType::removable},
      {"D:\\", DriveType::remote}, {"R:\\", DriveType::cdrom}, {"M:\\", DriveType::ramdisk},
      {"//\\", DriveType::fixed}};
  std::vector<std::string> asked;

  DriveQuery query(PathStyle style) {
    return [this, style](std::string_view where) {
      asked.emplace_back(where);
      if (style == PathStyle::posix) {
        return where.starts_with("/net/") ? DriveType::remote : DriveType::fixed;
      }
      const auto found = roots.find(where);
      return found == roots.end() ? DriveType::no_root_dir : found->second;
    };
  }
};

struct Case {
  std::string_view path;
  std::string_view expected;    // empty: accepted
  std::string_view asked = "";  // the drive root the query must get; empty: not asked
};

void check(PathStyle style, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    FakeDrives drives;
    const auto result = validate_folder_path(c.path, style, drives.query(style));
    if (c.expected.empty()) {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
      EXPECT_EQ(*result, c.path) << "comes back byte for byte";
    } else {
      ASSERT_FALSE(result.has_value()) << c.path;
      EXPECT_EQ(result.error(), c.expected) << c.path;
    }
    if (c.asked.empty()) {
      EXPECT_TRUE(drives.asked.empty()) << c.path << ": the drive is asked last";
    } else {
      EXPECT_EQ(drives.asked, std::vector<std::string>{std::string(c.asked)}) << c.path;
    }
  }
}

TEST(WindowsPathStyle, RulesInOrder) {
  check(PathStyle::windows,
        {
            // Rule 1: a prefix and a root.
            {"C:\\", ok, "C:\\"},
            {"C:\\x", ok, "C:\\"},
            {"C:/Users/x", ok, "C:\\"},
            {"c:\\x", ok, "c:\\"},
            {"E:\\photos", ok, "E:\\"},
            {"C:", not_absolute},
            {"C:x", not_absolute},
            {"\\x", not_absolute},
            {"/x", not_absolute},
            {"name", not_absolute},
            {"", not_absolute},
            {"1:\\x", not_absolute},
            // Rule 2: UNC, verbatim and device forms written with backslashes.
            {"\\\\server\\share\\x", not_absolute},
            {"\\\\?\\C:\\x", not_absolute},
            {"\\\\?\\UNC\\server\\share", not_absolute},
            {"\\\\.\\COM1", not_absolute},
            {"\\\\server", not_absolute},
            // With forward slashes a UNC path is absolute and passes rule 2;
            // the drive is then asked about its first two characters.
            {"//server/share/folder", ok, "//\\"},
            // Rule 3: a stream colon.
            {"C:\\report.txt:meta", not_absolute},
            {"C:\\a\\b:", not_absolute},
            // Rule 4 looks at every component before rule 5 looks at any.
            {"C:/a/../b", not_absolute},
            {"C:\\con\\..\\x", not_absolute},
            {"C:\\a\\..", not_absolute},
            {"C:\\a\\.\\b", ok, "C:\\"},
            {"C:\\a\\...", reserved},
            // Rule 5: reserved device names, whatever the letter case.
            {"C:\\Users\\con.txt\\x", reserved},
            {"C:\\nul", reserved},
            {"C:\\Lpt1.log", reserved},
            {"C:\\conout$", reserved},
            {"C:\\CONIN$", reserved},
            {"C:\\aux.tar.gz", reserved},
            {"C:\\PRN", reserved},
            {"C:\\COM0", reserved},
            {"C:\\COMX", reserved},
            {"C:\\lpt9", reserved},
            {"C:\\console", ok, "C:\\"},
            {"C:\\com", ok, "C:\\"},
            {"C:\\COM10", ok, "C:\\"},
            {"C:\\.con", ok, "C:\\"},
            // Unicode upper-casing: dotless i and long s become ASCII, sharp s
            // becomes two letters.
            {"C:\\com\xC4\xB1", reserved},
            {"C:\\lpt\xC5\xBF.txt", reserved},
            {"C:\\con\xC4\xB1n$", reserved},
            {"C:\\com\xC3\x9F", ok, "C:\\"},
            {"C:\\com\xC2\xB9", ok, "C:\\"},
            // Trailing space or dot, refused characters; control characters pass.
            {"C:\\a ", reserved},
            {"C:\\a.\\b", reserved},
            {"C:\\a<b", reserved},
            {"C:\\a>b", reserved},
            {"C:\\a?b", reserved},
            {"C:\\a*b", reserved},
            {"C:\\a|b", reserved},
            {"C:\\a\"b", reserved},
            {"C:\\a\x01", ok, "C:\\"},
            // Rule 6 comes last: a reserved name on a network drive gets rule 5's
            // message.
            {"D:\\con", reserved},
            {"D:\\x", not_local, "D:\\"},
            {"R:\\x", not_local, "R:\\"},
            {"M:\\x", not_local, "M:\\"},
            {"Q:\\x", not_local, "Q:\\"},
            // Judged on the lossy text; the replacement character is never refused.
            {"C:\\\xFF\xFE", ok, "C:\\"},
            {"C:\\\xEF\xBF\xBD", ok, "C:\\"},
            {"C:\\a\xFF:", not_absolute},
        });
}

TEST(PosixPathStyle, RulesInOrder) {
  check(PathStyle::posix, {
                              {"/", ok, "/"},
                              {"/home/user/Downloads", ok, "/home/user/Downloads"},
                              {"/home/user/Downloads/", ok, "/home/user/Downloads/"},
                              {"", not_absolute},
                              {"home/user", not_absolute},
                              {"./x", not_absolute},
                              {"C:\\x", not_absolute},
                              {"//server/share", not_absolute},
                              {"/a/../b", not_absolute},
                              {"/a/..", not_absolute},
                              {"/a/..b", ok, "/a/..b"},
                              // A NUL would cut the path short in every system call.
                              {std::string_view("/a/b\0/c", 7), not_absolute},
                              {std::string_view("/a\0", 3), not_absolute},
                              // The Windows-only rules do not apply.
                              {"/con", ok, "/con"},
                              {"/a:b", ok, "/a:b"},
                              {"/a ", ok, "/a "},
                              {"/a<b", ok, "/a<b"},
                              // The query gets the path's own bytes, not its lossy text.
                              {"/\xFF", ok, "/\xFF"},
                              {"/net/share", not_local, "/net/share"},
                          });
}

TEST(PosixPathStyle, TheSystemsLengthLimits) {
  const std::string longest = testing::path_of_length("", 4095);
  const std::string one_more = testing::path_of_length("", 4096);
  const std::string longest_name = "/a/" + std::string(255, 'n');
  const std::string name_too_long = "/a/" + std::string(256, 'n') + "/b";
  const std::string megabyte = testing::path_of_length("", 1 << 20);
  const std::string megabyte_up = megabyte + "/..";
  check(PathStyle::posix, {
                              {longest, ok, longest},
                              {longest_name, ok, longest_name},
                              {one_more, too_long},
                              {name_too_long, too_long},
                              {megabyte, too_long},
                              // The earlier rules still come first.
                              {megabyte_up, not_absolute},
                          });
}

// The product's own query on this machine's mounts.
TEST(SystemDriveCheck, LocalFoldersPassVirtualOnesDoNot) {
  testing::ScopedTempDir dir;
  EXPECT_TRUE(validate_folder_path(dir.path()).has_value());
  // Folders that do not exist yet are judged by their nearest existing ancestor.
  EXPECT_TRUE(validate_folder_path(dir.join("not/yet/there")).has_value());
  EXPECT_EQ(system_drive_type(dir.path()), DriveType::fixed);
  EXPECT_EQ(validate_folder_path("/proc/self").error(), not_local);
  EXPECT_EQ(validate_folder_path("/sys/kernel").error(), not_local);
  if (system_drive_type("/dev/shm") == DriveType::ramdisk) {
    EXPECT_EQ(validate_folder_path("/dev/shm/x").error(), not_local);
  }
}

}  // namespace
}  // namespace zelk
