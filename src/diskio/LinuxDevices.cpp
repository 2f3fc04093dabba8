// Finds the machine's whole disks and floppy drives.
#include "diskio/LinuxDevices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/Log.h"
#include "diskio/DeviceOpener.h"
#include "diskio/MappedImage.h"

namespace {

// False when nothing is left from `from` on, so a bare "loop" or "nvme0n" without its number is no
// disk; the check also keeps the start iterator inside the string.
bool AllDigits(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<long>(from), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Demanding letters up to the very end is what keeps partitions out: from position 2, "sda" passes
// and "sda1" fails at the digit.
bool AllLower(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<long>(from), text.end(),
                     [](unsigned char c) { return c >= 'a' && c <= 'z'; });
}

// The position of a /sys/block name among the kinds of whole disk, or -1 when
// it is none of them. "nvme0n1" qualifies, "nvme0c0n1" (a hidden path) does not.
int DiskKind(const std::string& name) {
  if (name.size() > 2 && name.compare(0, 2, "sd") == 0 && AllLower(name, 2)) return 0;
  if (name.size() > 2 && name.compare(0, 2, "vd") == 0 && AllLower(name, 2)) return 1;
  if (name.compare(0, 4, "nvme") == 0) {
    // In "nvme0n1" the search finds the 'n' at 5, leaving "0" before it and "1" after it.
    // "nvme0c0n1" fails on the 'c' in "0c0", and the partition "nvme0n1p1" on the 'p' in "1p1".
    size_t n = name.find('n', 4);
    if (n != std::string::npos && n > 4 &&
        name.substr(4, n - 4).find_first_not_of("0123456789") == std::string::npos &&
        AllDigits(name, n + 1))
      return 2;
    return -1;
  }
  if (name.compare(0, 6, "mmcblk") == 0 && AllDigits(name, 6)) return 3;
  if (name.size() > 3 && name.compare(0, 3, "xvd") == 0 && AllLower(name, 3)) return 4;
  if (name.size() > 2 && name.compare(0, 2, "hd") == 0 && AllLower(name, 2)) return 5;
  if (name.compare(0, 4, "loop") == 0 && AllDigits(name, 4)) return 6;
  return -1;
}

// Natural order: runs of digits compare by value, runs of letters shorter first
// (so sdz comes before sdaa, as the kernel names them).
bool NaturalLess(const std::string& a, const std::string& b) {
  // Both names are walked run by run, and the first differing run decides. "loop2" and "loop10"
  // share "loop", then "2" is the shorter run and comes first.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    size_t ei = i, ej = j;
    while (ei < a.size() && (std::isdigit(static_cast<unsigned char>(a[ei])) != 0) == da) ++ei;
    while (ej < b.size() && (std::isdigit(static_cast<unsigned char>(b[ej])) != 0) == db) ++ej;
    std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
    if (da && db) {
      // Without leading zeros, a longer run of digits is a larger number, so the length test below
      // holds for numbers of any size. The limit of size - 1 keeps one digit of a run of zeros:
      // "000" becomes "0".
      ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size() - 1));
      rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size() - 1));
    }
    if (da != db) return da;
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
    i = ei;
    j = ej;
  }
  // One name is used up here: the one with nothing left comes first, and equal remainders of zero
  // give false, as std::sort needs for equal names.
  return a.size() - i < b.size() - j;
}

}  // namespace

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* p = field.c_str() + i + 1;
      // A first digit of at most 3 keeps the value within one byte (\377 is 255). "\040" gives 0 *
      // 64 + 4 * 8 + 0 = 32, a blank. Anything else after a backslash is copied as it stands.
      if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
        out += static_cast<char>((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0'));
        // With the loop's own step this passes all four characters, so a decoded backslash never
        // starts another escape.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> ListWholeDisks(const std::string& sysBlock) {
  std::vector<std::pair<int, std::string>> found;
  // Errors go to `ec` instead of being thrown: a folder that cannot be opened gives an empty list,
  // and a failure midway keeps the disks found so far.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sysBlock, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    int kind = DiskKind(name);
    if (kind < 0) continue;
    std::string dir = sysBlock + "/" + name;
    // A missing attribute reads as "", which counts as not hidden.
    if (FirstLine(dir + "/hidden") == "1") continue;
    // A loop device without a backing file is an unused slot.
    if (kind == 6 && access((dir + "/loop/backing_file").c_str(), F_OK) != 0) continue;
    found.emplace_back(kind, name);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return NaturalLess(a.second, b.second);
  });
  std::vector<std::string> paths;
  for (const auto& entry : found) paths.push_back("/dev/" + entry.second);
  return paths;
}

std::vector<std::string> ListFloppies(const std::string& devDir) {
  std::vector<std::string> paths;
  for (const char* name : {"fd0", "fd1"}) {
    std::string path = devDir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) paths.push_back(path);
  }
  return paths;
}

std::string PhysicalDevicePath(uint8_t device) {
  if (device == 0) return "/dev/fd0";
  if (device == 1) return "/dev/fd1";
  if (device < 0x80) return {};
  // The list is read afresh on each call, so a number can mean another disk once one is added or
  // removed. 0x81 gives index 1, the second entry.
  std::vector<std::string> disks = ListWholeDisks();
  size_t index = device - 0x80u;
  return index < disks.size() ? disks[index] : std::string();
}

std::unique_ptr<TSectorSource> OpenDeviceSource(const std::string& path, std::string& error) {
  std::unique_ptr<TSectorSource> source = OpenSectorSource(path, error);
  // A block device refused for lack of permission: the desktop's service may open
  // it for us. Image files are no business of that service.
  struct stat st {};
  // The order counts: `access` comes last before the errno tests, so they see its result and not
  // that of an earlier call.
  if (!source && DeviceOpener() != nullptr && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
      access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    std::string openerError;
    const int fd = DeviceOpener()->OpenReadOnly(path, openerError);
    // A failure here also lands in `openerError`, and so replaces the first error below. When the
    // user declined, it is empty and the first error stays.
    if (fd >= 0) source = OpenSectorSourceFromFd(fd, path, openerError);
    if (source) {
      LogMessage("opened " + path + " read-only through the device opener", 1);
      error.clear();
    } else if (!openerError.empty()) {
      error = openerError;
    }
  }
  // An image copied from a failing medium knows its unreadable sectors by its map.
  if (source && source->ImageFileDescriptor() >= 0)
    source = WithImageMap(std::move(source), path, error);
  // Logged only after the map step, which can itself turn an opened image into null with `error`
  // set.
  if (!source) LogMessage(error, 1);
  return source;
}
