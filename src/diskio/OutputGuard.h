// Outputs never land on the source: what the source is on this machine (its own
// file, the block devices whose data come from it, the file systems they hold),
// and whether a path about to be written lies on it. Only looks; writes nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>

/// What a save, a report or an image written from a source must never touch.
/// A default guard knows no source and lets everything pass.
class TOutputGuard {
 public:
  TOutputGuard() = default;

  /// The guard of the source at `path` (an image file or a block device), opened
  /// as `fd` when `fd` >= 0 (then the open file is what counts, not the name).
  /// Reads /sys/class/block and /proc/self/mountinfo once, now: the block device
  /// and its partitions and whole disk, loop devices backed by the source (or by
  /// a file on a file system of the source), devices built on any of them, and
  /// the mounts of all these.
  static TOutputGuard ForSource(const std::string& path, int fd = -1);

  /// Whether a source is known (a default guard knows none).
  bool Known() const { return HasFile || HasDevice; }

  /// "" when `path` may be written as an output file or folder (made new, or an
  /// existing one replaced or filled); else why not, in words that follow
  /// "cannot write PATH: ", e.g. "it is the source". A path that does not exist
  /// is judged by the nearest folder above it that does. Symbolic links are
  /// followed, as opening the path would.
  std::string CheckPath(const std::string& path) const;
  /// "" when the existing object `info` (from stat or fstatat) may be replaced or
  /// written: it is neither the source nor any block device, and not on a file
  /// system of the source.
  std::string CheckExisting(const struct stat& info) const;
  /// "" when a file system whose device number is `device` (a folder's st_dev)
  /// holds no data of the source.
  std::string CheckFileSystem(dev_t device) const;
  /// `CheckFileSystem` of the open folder `dirFd`.
  std::string CheckFolder(int dirFd) const;

 private:
  void AddDevice(dev_t device);
  bool IsSourceFile(const struct stat& info) const;

  bool HasFile = false;
  dev_t FileDevice = 0;
  ino_t FileInode = 0;
  bool HasDevice = false;
  dev_t SourceDevice = 0;
  /// Block devices that hold data of the source.
  std::set<dev_t> Devices;
  /// File systems (mountinfo major:minor) on those devices: device -> "SOURCE at MOUNTPOINT".
  std::map<dev_t, std::string> FileSystems;
};
