// Real exFAT media made at test time: `mkfs.exfat` images, and files written
// into them through `mount.exfat-fuse` on a loop device where the machine
// allows it (root, /dev/fuse, loop devices).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Files.h"

class TExfatMedia {
 public:
  /// Makes a private temporary folder; the destructor unmounts and detaches
  /// before the folder goes.
  TExfatMedia() = default;
  ~TExfatMedia();
  TExfatMedia(const TExfatMedia&) = delete;
  TExfatMedia& operator=(const TExfatMedia&) = delete;

  /// True when mkfs.exfat can be run.
  static bool MkfsAvailable();
  /// Why files cannot be written through FUSE here, or empty when they can.
  static std::string MountUnavailableReason();

  /// A sparse image of `sizeBytes` formatted by `mkfs.exfat [args...]`. Sectors of
  /// 4096 bytes need a loop device of that sector size to format through.
  bool Create(uint64_t sizeBytes, const std::vector<std::string>& args = {},
              uint32_t sectorSize = 512);
  /// Mounts the image through mount.exfat-fuse at `MountPoint`.
  bool Mount();
  /// Unmounts and detaches the loop device (the image then holds every write).
  bool Unmount();

  std::vector<uint8_t> ReadImage() const;

  TTempDir Dir{"exfat"};
  std::string Folder = Dir.Path;
  std::string ImagePath = Folder + "/exfat.img";
  std::string MountPoint;  ///< Folder + "/mnt" once mounted
  std::string LoopDevice;  ///< while attached
  std::string LastError;   ///< command and output of the last failure

 private:
  bool Attach();
  bool Run(const std::vector<std::string>& argv, std::string* output = nullptr);
  uint32_t SectorSize = 512;
  bool Mounted = false;
};
