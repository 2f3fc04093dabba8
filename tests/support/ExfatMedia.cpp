// mkfs.exfat images and files written through exfat-fuse on a loop device.
#include "support/ExfatMedia.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

TExfatMedia::~TExfatMedia() {
  Unmount();
}

bool TExfatMedia::MkfsAvailable() {
  static const bool available = [] {
    std::string out;
    RunProgram({"mkfs.exfat", "-V"}, &out);
    return out.find("exfatprogs") != std::string::npos;
  }();
  return available;
}

std::string TExfatMedia::MountUnavailableReason() {
  if (!MkfsAvailable()) return "mkfs.exfat is not installed";
  if (geteuid() != 0) return "not root: loop devices and FUSE mounts need root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices";
  std::string out;
  if (RunProgram({"sh", "-c", "command -v mount.exfat-fuse && command -v losetup"}, &out) != 0)
    return "mount.exfat-fuse or losetup is not installed";
  return "";
}

bool TExfatMedia::Run(const std::vector<std::string>& argv, std::string* output) {
  std::string out;
  if (RunProgram(argv, &out) == 0) {
    if (output) *output = out;
    return true;
  }
  LastError.clear();
  for (const std::string& a : argv) LastError += a + " ";
  LastError += ": " + out;
  return false;
}

bool TExfatMedia::Attach() {
  if (!LoopDevice.empty()) return true;
  std::string out;
  if (!Run({"losetup", "-f", "--show", "--sector-size", std::to_string(SectorSize), ImagePath},
           &out))
    return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  LoopDevice = out;
  return !LoopDevice.empty();
}

bool TExfatMedia::Create(uint64_t sizeBytes, const std::vector<std::string>& args,
                         uint32_t sectorSize) {
  SectorSize = sectorSize;
  WriteFileBytes(ImagePath, std::vector<uint8_t>{});
  std::error_code error;
  fs::resize_file(ImagePath, sizeBytes, error);
  if (error) {
    LastError = error.message();
    return false;
  }
  std::vector<std::string> argv = {"mkfs.exfat"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (sectorSize != 512) {
    if (!Attach()) return false;
    argv.push_back(LoopDevice);
  } else {
    argv.push_back(ImagePath);
  }
  return Run(argv);
}

bool TExfatMedia::Mount() {
  if (Mounted) return true;
  if (!Attach()) return false;
  MountPoint = Folder + "/mnt";
  std::error_code error;
  fs::create_directories(MountPoint, error);
  // The FUSE driver refuses a plain file: it is given the loop device.
  if (!Run({"mount.exfat-fuse", LoopDevice, MountPoint})) return false;
  Mounted = true;
  return true;
}

bool TExfatMedia::Unmount() {
  bool ok = true;
  if (Mounted) {
    // A FUSE mount can stay busy for a moment after its last write under load.
    for (int attempt = 0; attempt < 50 && Mounted; ++attempt) {
      if (attempt != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Mounted = !Run({"umount", MountPoint});
    }
    ok = !Mounted;
  }
  if (!LoopDevice.empty() && !Mounted) {
    if (Run({"losetup", "-d", LoopDevice}))
      LoopDevice.clear();
    else
      ok = false;
  }
  return ok;
}

std::vector<uint8_t> TExfatMedia::ReadImage() const {
  return ReadFileBytes(ImagePath);
}
