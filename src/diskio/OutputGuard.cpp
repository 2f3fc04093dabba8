// Whether an output path lies on the source, from stat, sysfs and mountinfo.
#include "diskio/OutputGuard.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "diskio/LinuxDevices.h"

namespace {

/// "8:17" -> the device number; false for anything else.
bool ParseDeviceNumber(const std::string& text, dev_t& device) {
  unsigned major = 0;
  unsigned minor = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &tail) != 2) return false;
  device = makedev(major, minor);
  return true;
}

std::string SysDirOf(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

/// The devices named by the "dev" attributes of the entries of `folder` that
/// `keep` accepts (an entry's folder path is passed).
template <typename TKeep>
std::vector<dev_t> DevicesIn(const std::string& folder, TKeep keep) {
  std::vector<dev_t> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    dev_t device = 0;
    if (keep(path) && ParseDeviceNumber(FirstLine(path + "/dev"), device)) found.push_back(device);
  }
  ::closedir(dir);
  return found;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

struct TMount {
  dev_t Device = 0;  ///< st_dev of files on it
  std::string Source;
  std::string MountPoint;
};

std::vector<TMount> ReadMounts() {
  std::vector<TMount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    size_t dash = 0;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    TMount mount;
    if (parts.size() < 5 || dash + 2 >= parts.size() || !ParseDeviceNumber(parts[2], mount.Device))
      continue;
    mount.MountPoint = UnescapeMountField(parts[4]);
    mount.Source = UnescapeMountField(parts[dash + 2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

/// A loop device's backing file as sysfs gives it; the kernel marks a file that
/// was removed since with " (deleted)".
std::string BackingFile(const std::string& loopDir) {
  std::string path = FirstLine(loopDir + "/loop/backing_file");
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

void TOutputGuard::AddDevice(dev_t device) {
  if (!Devices.insert(device).second) return;
  const std::string dir = SysDirOf(device);
  // Its partitions, and what is built on it (device mapper, md).
  for (dev_t part :
       DevicesIn(dir, [](const std::string& path) { return Exists(path + "/partition"); }))
    AddDevice(part);
  for (dev_t holder : DevicesIn(dir + "/holders", [](const std::string&) { return true; }))
    AddDevice(holder);
}

bool TOutputGuard::IsSourceFile(const struct stat& info) const {
  if (HasFile && !S_ISBLK(info.st_mode))
    return info.st_dev == FileDevice && info.st_ino == FileInode;
  return false;
}

TOutputGuard TOutputGuard::ForSource(const std::string& path, int fd) {
  TOutputGuard guard;
  struct stat info {};
  if ((fd >= 0 ? ::fstat(fd, &info) : ::stat(path.c_str(), &info)) != 0) return guard;
  if (S_ISBLK(info.st_mode)) {
    guard.HasDevice = true;
    guard.SourceDevice = info.st_rdev;
    guard.AddDevice(info.st_rdev);
    // A partition's whole disk holds it too.
    const std::string dir = SysDirOf(info.st_rdev);
    dev_t disk = 0;
    if (Exists(dir + "/partition") && ParseDeviceNumber(FirstLine(dir + "/../dev"), disk))
      guard.Devices.insert(disk);
    // A loop device's data live in its backing file (or device): that is the source too.
    struct stat backing {};
    if (::stat(BackingFile(dir).c_str(), &backing) == 0) {
      if (S_ISBLK(backing.st_mode)) {
        guard.AddDevice(backing.st_rdev);
      } else if (S_ISREG(backing.st_mode)) {
        guard.HasFile = true;
        guard.FileDevice = backing.st_dev;
        guard.FileInode = backing.st_ino;
      }
    }
  } else {
    guard.HasFile = true;
    guard.FileDevice = info.st_dev;
    guard.FileInode = info.st_ino;
  }

  // Loop devices over the source, or over a file on a file system of it, and the
  // mounts of any of these: repeated until nothing new turns up.
  const std::vector<TMount> mounts = ReadMounts();
  for (int round = 0; round < 16; ++round) {
    for (const TMount& mount : mounts) {
      struct stat from {};
      const bool stated = ::stat(mount.Source.c_str(), &from) == 0;
      if (guard.Devices.count(mount.Device) ||
          (stated && S_ISBLK(from.st_mode) && guard.Devices.count(from.st_rdev)) ||
          (stated && guard.IsSourceFile(from)))
        guard.FileSystems.emplace(mount.Device, mount.Source + " at " + mount.MountPoint);
    }
    bool grown = false;
    for (dev_t loop : DevicesIn("/sys/class/block", [](const std::string& p) {
           return Exists(p + "/loop/backing_file");
         })) {
      if (guard.Devices.count(loop)) continue;
      struct stat backing {};
      if (::stat(BackingFile(SysDirOf(loop)).c_str(), &backing) != 0) continue;
      const bool onSource = S_ISBLK(backing.st_mode) ? guard.Devices.count(backing.st_rdev) > 0
                                                     : guard.IsSourceFile(backing) ||
                                                           guard.Devices.count(backing.st_dev) ||
                                                           guard.FileSystems.count(backing.st_dev);
      if (onSource) {
        guard.AddDevice(loop);
        grown = true;
      }
    }
    if (!grown) break;
  }
  return guard;
}

std::string TOutputGuard::CheckFileSystem(dev_t device) const {
  if (const auto found = FileSystems.find(device); found != FileSystems.end())
    return "it lies on a file system of the source (" + found->second + ")";
  if (Devices.count(device)) return "it lies on a file system of the source device";
  return "";
}

std::string TOutputGuard::CheckExisting(const struct stat& info) const {
  if (IsSourceFile(info)) return "it is the source";
  if (S_ISBLK(info.st_mode)) {
    if (HasDevice && info.st_rdev == SourceDevice) return "it is the source";
    if (Devices.count(info.st_rdev)) return "it is a block device that holds the source";
    return "it is a block device";
  }
  return CheckFileSystem(info.st_dev);
}

std::string TOutputGuard::CheckFolder(int dirFd) const {
  struct stat info {};
  if (dirFd < 0 || ::fstat(dirFd, &info) != 0) return "";
  return CheckFileSystem(info.st_dev);
}

std::string TOutputGuard::CheckPath(const std::string& path) const {
  std::filesystem::path at =
      path.empty() ? std::filesystem::path(".") : std::filesystem::path(path);
  // A path not made yet is judged by the folder it would be made in.
  for (int guard = 0; guard < 4096; ++guard) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) return CheckExisting(info);
    if (errno != ENOENT && errno != ENOTDIR) return "";
    std::filesystem::path up = at.parent_path();
    if (up.empty()) up = ".";
    if (up == at) return "";
    at = up;
  }
  return "";
}
