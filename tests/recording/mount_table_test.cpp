// The volumes the folder choosers offer, from mount tables as the kernel writes them.
#include "recording/mount_table.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using V = std::vector<MountedVolume>;

// `volumes` is compared as a vector, so a row fixes the order of the volumes as well as their
// content.
struct TableCase {
  const char* name;
  const char* table;
  V volumes;
};

class MountTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(MountTable, OffersTheVolumesAUserCanRecordTo) {
  EXPECT_EQ(VolumesOfMountTable(GetParam().table), GetParam().volumes);
}

// The root comes first in each expected list, with an empty device when the table has no line for
// "/"; the others follow in table order. The doubled backslashes are C++ escapes: the parser sees
// \040, a backslash and three octal digits, and makes it a space, so "USB\040STICK" becomes "USB
// STICK". \011 is a tab and \134 a backslash, while \08 and a final \04 are no full octal escape
// and stay as written.
const TableCase kTables[] = {
    {"Empty", "", {{"/", ""}}},
    {"RootTakesItsDevice",
     "/dev/sda2 / ext4 rw,relatime 0 0\n"
     "proc /proc proc rw 0 0\n"
     "sysfs /sys sysfs rw 0 0\n"
     "tmpfs /run tmpfs rw 0 0\n"
     "/dev/sda1 /boot/efi vfat rw 0 0\n"
     "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
     "devpts /dev/pts devpts rw 0 0\n",
     {{"/", "/dev/sda2"}}},
    {"DisksNetworkAndUserFileSystems",
     "/dev/sdb1 /media/rec ext4 rw 0 0\n"
     "nas:/export /mnt/nas nfs4 rw 0 0\n"
     "//srv/share /mnt/share cifs rw 0 0\n"
     "sshfs#me@host /home/me/remote fuse.sshfs rw 0 0\n"
     "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
     "portal /run/user/1000/doc fuse.portal rw 0 0\n"
     "tmpfs /tmp tmpfs rw 0 0\n",
     {{"/", ""}, {"/media/rec", "/dev/sdb1"}, {"/mnt/nas", "nas:/export"},
      {"/mnt/share", "//srv/share"}, {"/home/me/remote", "sshfs#me@host"}}},
    {"RemovableMediaUnderRunStay",
     "/dev/sdc1 /run/media/me/USB\\040STICK vfat rw 0 0\n"
     "/dev/sdd1 /run/mount/x ext4 rw 0 0\n"
     "/dev/sde1 /running ext4 rw 0 0\n",
     {{"/", ""}, {"/run/media/me/USB STICK", "/dev/sdc1"}, {"/running", "/dev/sde1"}}},
    {"EscapesOfTheKernel",
     "/dev/sdb1 /mnt/a\\011tab\\134back ext4 rw 0 0\n"
     "/dev/sdb2 /mnt/not\\08escape ext4 rw 0 0\n"
     "/dev/sdb3 /mnt/end\\04 ext4 rw 0 0\n",
     {{"/", ""}, {"/mnt/a\ttab\\back", "/dev/sdb1"}, {"/mnt/not\\08escape", "/dev/sdb2"},
      {"/mnt/end\\04", "/dev/sdb3"}}},
    {"AMountPointAgainTakesTheLaterDevice",
     "/dev/sdb1 /mnt/x ext4 rw 0 0\n"
     "/dev/sdb2 /mnt/x ext4 rw 0 0\n"
     "short line\n",
     {{"/", ""}, {"/mnt/x", "/dev/sdb2"}}},
};

// The names become part of the test names, so googletest needs them unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tables, MountTable, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

// A mount point counts only at a whole path component: "/mnt/recordings" begins with the text
// "/mnt/rec" but is not below it, so its root is "/mnt".
TEST(MountTable, TheRootOfAPathIsTheLongestMountPointAboveIt) {
  const V volumes = {{"/", ""}, {"/mnt", "a"}, {"/mnt/rec", "b"}, {"/mnt/recordings2", "c"}};
  struct {
    const char* path;
    const char* root;
  } cases[] = {{"/", "/"},
               {"/home/me", "/"},
               {"/mnt", "/mnt"},
               {"/mnt/rec", "/mnt/rec"},
               {"/mnt/rec/2024", "/mnt/rec"},
               {"/mnt/recordings", "/mnt"},
               {"/mnt/recordings2/x", "/mnt/recordings2"}};
  for (const auto& c : cases) EXPECT_EQ(VolumeRootOf(c.path, volumes), c.root) << c.path;
}

// This reads the mounts of the machine the test runs on, so only the root can be relied on.
TEST(MountTable, TheRunningSystemOffersItsRootFirst) {
  const V volumes = MountedVolumes();
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front().root, "/");
}

}  // namespace
}  // namespace zel
