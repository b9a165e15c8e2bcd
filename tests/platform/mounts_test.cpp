// Reading the mount table and the swap list the way the lock and the path check need them.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "mounts.h"

namespace {

// Each line has fixed fields, optional tagged fields, a lone "-", then file system type, source
// and options; three lines are dropped (no separator, nothing after it, a device number that is
// not numeric), leaving six of nine.
TEST(MountInfo, FieldsComeFromEitherSideOfTheSeparator) {
  const std::string text =
      "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "36 22 8:17 / /media/user/NO\\040NAME rw,nosuid shared:12 master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
      "37 22 8:18 /sub /mnt/tab\\011and\\134slash rw - exfat /dev/sdb2 rw\n"
      "38 22 0:45 / /mnt/btrfs rw - btrfs /dev/sdc1 rw\n"
      "39 22 179:1 / /mnt/card rw - vfat /dev/mmcblk0p1 rw\n"
      "garbage line without separator\n"
      "40 22 8:33 / /mnt/x rw -\n"
      "41 22 nine / /mnt/y rw - ext4 /dev/sdz rw\n"
      "42 22 8:49 / /mnt/no-newline rw - ext2 /dev/sdd1 rw";
  // The indices follow input order, so mounts[5] is the last line, which has no trailing newline
  // and is still parsed.
  const auto mounts = vplat::lnx::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 6u);
  EXPECT_EQ(mounts[0].dev, makedev(254, 1));
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[1].dev, makedev(8, 17));
  EXPECT_EQ(mounts[1].mount_point, "/media/user/NO NAME") << "optional fields skipped, blank decoded";
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  // The octal escapes \011 and \134 decode to a tab and a backslash, as \040 decodes to a blank.
  EXPECT_EQ(mounts[2].mount_point, "/mnt/tab\tand\\slash");
  EXPECT_EQ(mounts[3].dev, makedev(0, 45)) << "an anonymous number; the source names the disk";
  EXPECT_EQ(mounts[3].source, "/dev/sdc1");
  EXPECT_EQ(mounts[4].dev, makedev(179, 1));
  EXPECT_EQ(mounts[5].mount_point, "/mnt/no-newline");
}

TEST(MountInfo, SwapsListsFileNamesPastTheHeader) {
  const std::string text =
      "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
      "/dev/sda2                               partition\t8388604\t\t0\t\t-2\n"
      "/swap\\040file                           file\t\t1048572\t\t0\t\t-3\n";
  // The header line is skipped, only the first column of each entry is kept, and its \040 escape
  // is decoded.
  EXPECT_EQ(vplat::lnx::ParseSwaps(text), (std::vector<std::string>{"/dev/sda2", "/swap file"}));
  EXPECT_TRUE(vplat::lnx::ParseSwaps("Filename Type Size Used Priority\n").empty());
}

TEST(MountInfo, SystemMountPoints) {
  struct Case {
    const char* mount_point;
    bool system;
  } cases[] = {
      {"/", true},         {"/boot", true},         {"/boot/efi", true},
      {"/efi", true},      {"/usr", true},          {"/var", true},
      {"/var/log", true},  {"/bootleg", false},     {"/media/card", false},
      {"/mnt/usr", false}, {"/run/media/x", false}, {"/home", false},
  };
  // Matching goes by whole path components: /var/log counts under /var, while /bootleg is not
  // under /boot and /mnt/usr is not /usr.
  for (const Case& c : cases)
    EXPECT_EQ(vplat::lnx::IsSystemMountPoint(c.mount_point), c.system) << c.mount_point;
}

}  // namespace
