/*
 * Turns the kernel's mount table text into a list of volumes and finds which of them a path lies
 * on. MountedVolumes reads the text and hands it to VolumesOfMountTable, which splits lines and
 * fields, undoes the escapes and filters. VolumeRootOf then works on that list by comparing
 * strings alone, so no volume is touched.
 */
#include "recording/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zel {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash; otherwise the backslash is kept as it is.
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept, so empty text
// gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<MountedVolume> VolumesOfMountTable(std::string_view table) {
  std::vector<MountedVolume> volumes{{"/", {}}};
  static const std::vector<std::string_view> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs"};
  for (std::string_view line : Split(table, '\n')) {
    const std::vector<std::string_view> f = Split(line, ' ');
    if (f.size() < 3) continue;
    const std::string device = UnescapeMountField(f[0]), root = UnescapeMountField(f[1]);
    const std::string_view type = f[2];
    const bool real = StartsWith(device, "/") ||
                      std::find(network.begin(), network.end(), type) != network.end() ||
                      (StartsWith(type, "fuse.") && type != "fuse.gvfsd-fuse" && type != "fuse.portal");
    // The slash keeps "/development" from counting as under "/dev".
    auto under = [&root](const std::string& top) { return root == top || StartsWith(root, top + '/'); };
    if (!real || under("/proc") || under("/sys") || under("/dev") || under("/snap") || under("/boot") ||
        (under("/run") && !under("/run/media")))
      continue;
    auto same = std::find_if(volumes.begin(), volumes.end(),
                             [&](const MountedVolume& v) { return v.root == root; });
    // The line for "/" lands here too, filling in the device of the entry the list began with.
    if (same != volumes.end())
      same->device = device;
    else
      volumes.push_back({root, device});
  }
  return volumes;
}

std::vector<MountedVolume> MountedVolumes() {
  std::ifstream in("/proc/self/mounts", std::ios::binary);
  if (!in) return {{"/", {}}};
  std::ostringstream text;
  text << in.rdbuf();
  return VolumesOfMountTable(text.str());
}

std::string VolumeRootOf(const std::string& path, const std::vector<MountedVolume>& volumes) {
  std::string best = "/";
  for (const MountedVolume& v : volumes) {
    // With the slash added, "/mnt/a" does not claim "/mnt/ab/x". A path under no listed root
    // yields "/".
    const std::string top = !v.root.empty() && v.root.back() == '/' ? v.root : v.root + '/';
    if ((path == v.root || StartsWith(path, top)) && v.root.size() > best.size()) best = v.root;
  }
  return best;
}

}  // namespace zel
