#include "platform/drive_type.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/scoped_mount.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

// Lines as the kernel writes them, one per file-system kind, with and
// without optional fields.
constexpr std::string_view mountinfo =
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "40 28 0:45 / /home rw,relatime shared:20 - btrfs /dev/nvme0n1p3 rw,ssd,subvolid=257\n"
    "41 28 259:1 / /boot/efi rw,relatime shared:21 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "42 28 0:52 / /var/lib/docker/overlay2/merged rw,relatime - overlay overlay "
    "rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
    "43 28 0:53 / /mnt/nas rw,relatime shared:30 - nfs4 nas:/export rw,vers=4.2\n"
    "44 28 0:54 / /mnt/win rw,relatime shared:31 - cifs //server/share rw,vers=3.1.1\n"
    "45 28 0:55 / /home/u/remote rw,nosuid,nodev,relatime shared:32 - fuse.sshfs u@host:/ "
    "rw,user_id=1000\n"
    "46 28 8:17 / /media/u/USB\\040DISK rw,nosuid,nodev,relatime shared:33 - fuseblk /dev/sdb1 "
    "rw,user_id=0,allow_other\n"
    "47 28 0:26 / /tmp rw,nosuid,nodev shared:34 - tmpfs tmpfs rw,size=8g\n"
    "48 28 11:0 / /media/u/CDROM ro,nosuid,nodev,relatime shared:35 - iso9660 /dev/sr0 "
    "ro,uid=1000\n"
    "49 28 0:57 / /home/u/Drive rw,nosuid,nodev,relatime shared:36 - fuse.rclone gdrive: "
    "rw,user_id=1000\n";

TEST(DriveClassification, FromMountinfoFixtures) {
  struct Case {
    unsigned major;
    unsigned minor;
    uint64_t statfs_type;
    std::string_view mount_type;
    DriveType expected;
  };
  const Case cases[] = {
      {254, 0, 0xEF53, "ext4", DriveType::fixed},
      {0, 45, 0x9123683E, "btrfs", DriveType::fixed},
      {259, 1, 0x4D44, "vfat", DriveType::fixed},
      {0, 52, 0x794C7630, "overlay", DriveType::fixed},
      {0, 53, 0x6969, "nfs4", DriveType::remote},
      {0, 54, 0xFF534D42, "cifs", DriveType::remote},
      {0, 55, 0x65735546, "fuse.sshfs", DriveType::remote},
      {8, 17, 0x65735546, "fuseblk", DriveType::fixed},
      {0, 26, 0x01021994, "tmpfs", DriveType::ramdisk},
      {11, 0, 0x9660, "iso9660", DriveType::cdrom},
      {0, 57, 0x65735546, "fuse.rclone", DriveType::remote},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> type = mount_type_of(mountinfo, c.major, c.minor);
    ASSERT_EQ(type, std::string(c.mount_type)) << c.major << ":" << c.minor;
    EXPECT_EQ(classify_filesystem(c.statfs_type, *type), c.expected) << c.mount_type;
  }
}

TEST(DriveClassification, UnknownAndUnlisted) {
  EXPECT_EQ(mount_type_of(mountinfo, 0, 99), std::nullopt);
  EXPECT_EQ(mount_type_of(mountinfo, 25, 40), std::nullopt) << "254:0 is not 25:40";
  EXPECT_EQ(mount_type_of("", 254, 0), std::nullopt);
  EXPECT_EQ(mount_type_of("28 1 254:0 / / rw\n", 254, 0), std::nullopt) << "no type field";
  // A FUSE mount whose type cannot be found is not taken for a local disk.
  EXPECT_EQ(classify_filesystem(0x65735546, ""), DriveType::remote);
  EXPECT_EQ(classify_filesystem(0x65735546, "fuse"), DriveType::remote);
  // proc, sysfs and anything never heard of are refused.
  EXPECT_EQ(classify_filesystem(0x9FA0, "proc"), DriveType::unknown);
  EXPECT_EQ(classify_filesystem(0x62656572, "sysfs"), DriveType::unknown);
  EXPECT_EQ(classify_filesystem(0x12345678, "ext4"), DriveType::unknown)
      << "the magic number decides, not the name";
}

// Fault caught: a link at the asked path was followed, so a local folder
// holding a link to /proc (or a network mount) was taken for that drive.
TEST(SystemDriveType, ALinkLiesOnTheDriveOfItsFolder) {
  testing::ScopedTempDir dir;
  const DriveType here = system_drive_type(dir.path());
  ASSERT_EQ(::symlink("/proc/self", dir.join("to-proc").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/none", dir.join("dangling").c_str()), 0);
  for (const char* name : {"to-proc", "dangling", "to-proc/missing"}) {
    EXPECT_EQ(system_drive_type(dir.join(name)), here) << name;
  }
  EXPECT_EQ(system_drive_type("/proc/self/status"), DriveType::unknown)
      << "a real path on /proc is still refused";
}

// The planner takes "absent" as a name's existence test: a name said absent
// that holds anything, a dangling link included, would be planned over it.
TEST(FolderDrive, ANameIsAbsentOnlyWhenItsLookupFindsNothingThere) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(::mkdir(dir.join("held").c_str(), 0755), 0);
  ASSERT_EQ(::close(::open(dir.join("held/file.pdf").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
  ASSERT_EQ(::mkdir(dir.join("held/folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/proc/none", dir.join("held/dangling").c_str()), 0);
  struct Case {
    std::string folder;
    std::string_view name;
    bool absent;
  };
  const Case cases[] = {
      {dir.join("held"), "missing.pdf", true},
      {dir.join("held"), "file.pdf", false},
      {dir.join("held"), "folder", false},
      {dir.join("held"), "dangling", false},
      // Not reached whole: no lookup is made in it, so nothing is known.
      {dir.join("held/missing"), "x.pdf", false},
      {dir.join("held/file.pdf"), "x.pdf", false},
  };
  const DriveType here = system_drive_type(dir.path());
  for (const Case& c : cases) {
    const FolderDrive drive(c.folder);
    bool absent = !c.absent;
    EXPECT_EQ(drive.type_of_name(c.name, &absent), here) << c.folder << " " << c.name;
    EXPECT_EQ(absent, c.absent) << c.folder << " " << c.name;
  }
}

TEST(MountTypeById, FindsTheLineOfThatMount) {
  EXPECT_EQ(mount_type_by_id(mountinfo, 45), "fuse.sshfs");
  EXPECT_EQ(mount_type_by_id(mountinfo, 46), "fuseblk");
  EXPECT_EQ(mount_type_by_id(mountinfo, 28), "ext4");
  EXPECT_EQ(mount_type_by_id(mountinfo, 4), std::nullopt) << "not a prefix of 45";
  EXPECT_EQ(mount_type_by_id(mountinfo, 99), std::nullopt);
}

bool accepted(DriveType type) { return type == DriveType::fixed || type == DriveType::removable; }

dev_t device_of(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Fault caught: the device was read by one lookup of the path and the type
// by another, so a folder swapped between a tmpfs and a link to a local
// folder in between passed as local, and the cached answer went on passing.
TEST(SystemDriveType, AFolderSwappedBetweenTmpfsAndALinkIsNeverTakenForLocal) {
  if (auto reason = testing::enter_private_mounts()) GTEST_SKIP() << *reason;
  testing::ScopedTempDir dir;
  // X/A/p is a tmpfs, X/B/p a link to a local folder; the swapper exchanges
  // A and B (a mount point itself cannot be renamed), so the asked path
  // X/A/p keeps turning from the one into the other.
  const std::string x = dir.join("X");
  for (const std::string& folder : {x, x + "/A", x + "/A/p", x + "/B", dir.join("local")}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
  }
  ASSERT_EQ(::symlink(dir.join("local").c_str(), (x + "/B/p").c_str()), 0);
  ASSERT_TRUE(accepted(system_drive_type(dir.join("local"))));
  const std::string asked = x + "/A/p";

  constexpr int rounds = 300;
  constexpr int queries = 40;
  int tmpfs_refused = 0;
  int link_accepted = 0;
  int tmpfs_accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    testing::ScopedMount tmpfs = testing::ScopedMount::tmpfs(asked);
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.failure();
    const dev_t tmpfs_device = device_of(asked);
    ASSERT_NE(tmpfs_device, device_of(dir.join("local")));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      while (!stop) {
        if (::renameat2(AT_FDCWD, (x + "/A").c_str(), AT_FDCWD, (x + "/B").c_str(),
                        RENAME_EXCHANGE) == 0) {
          ++swaps;
        }
      }
    });
    for (int i = 0; i < queries; ++i) {
      const DriveAnswer answer = nearest_drive(asked);
      if (answer.device == tmpfs_device) {
        accepted(answer.type) ? ++tmpfs_accepted : ++tmpfs_refused;
      } else if (accepted(answer.type)) {
        ++link_accepted;
      }
    }
    stop = true;
    swapper.join();
    if (swaps % 2 != 0) {
      ASSERT_EQ(
          ::renameat2(AT_FDCWD, (x + "/A").c_str(), AT_FDCWD, (x + "/B").c_str(), RENAME_EXCHANGE),
          0);
    }
    // Settled on the tmpfs again: whatever was seen during the race, it is
    // refused now.
    ASSERT_EQ(device_of(asked), tmpfs_device);
    EXPECT_EQ(system_drive_type(asked), DriveType::ramdisk) << "round " << round;
  }
  ::printf("%d rounds: tmpfs refused %d, link's folder accepted %d, tmpfs accepted %d\n", rounds,
           tmpfs_refused, link_accepted, tmpfs_accepted);
  EXPECT_EQ(tmpfs_accepted, 0);
  EXPECT_GT(tmpfs_refused, 0) << "the race never showed the tmpfs";
}

}  // namespace
}  // namespace zelk
