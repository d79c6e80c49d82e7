#pragma once
// The mounted volumes the recorder's folder choosers offer, from the kernel's mount table: read
// without asking any file system, since a statfs of a dead network mount would hang the window
// and the schedule behind it.

#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct MountedVolume {
  std::string root;    // mount point
  std::string device;  // empty for "/" when the table does not list it
  bool operator==(const MountedVolume&) const = default;
};

// The volumes of a mount table's text (the lines of /proc/self/mounts, fields escaped as
// octal "\ooo"): "/" first, then each disk, network or user file system in the table's order.
// System mounts stay out (/proc, /sys, /dev, /snap, /boot, /run but for removable media under
// /run/media); a mount point listed again takes the later device.
std::vector<MountedVolume> VolumesOfMountTable(std::string_view table);
// The same of /proc/self/mounts; "/" alone when it cannot be read.
std::vector<MountedVolume> MountedVolumes();
// The root of the volume that holds `path`: the longest mount point it lies under.
std::string VolumeRootOf(const std::string& path, const std::vector<MountedVolume>& volumes);

}  // namespace zel
