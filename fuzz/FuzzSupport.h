// Shared helpers of the fuzz targets: a device over the fuzzer's bytes and a
// bounded walk over a drive's folders that reads every file it meets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Stream.h"
#include "diskio/Device.h"

namespace Fuzz {

/// A physical fixed-disk device (512-byte sectors) over a copy of `data`, padded
/// with zeros to whole sectors so that at least one sector exists.
inline std::unique_ptr<TDevice> MakeDevice(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  image.resize(std::max<size_t>(512, (image.size() + 511) / 512 * 512), 0);
  auto device = std::make_unique<TDevice>();
  device->Source = MakeMemorySource(image.data(), image.size(), "fuzz");
  device->Caption = "fuzz";
  device->DeviceKind = 0;
  device->MediaType = 3;
  device->BytesPerSector = 512;
  device->TotalSectors = static_cast<uint32_t>(image.size() / 512);
  device->DeviceNumber = 0x80;
  return device;
}

/// A whole-medium drive on `device`, boot sector read quietly.
inline std::unique_ptr<TFATdrive> OpenDrive(TDevice& device) {
  auto drive = std::make_unique<TFATdrive>();
  drive->Device = &device;
  drive->SectorCount = device.TotalSectors;
  drive->ReadBootSector(true);
  return drive;
}

/// Reads a file through the chunked reader (consecutive clusters, FAT copy 1 and
/// the free-cluster read, as undelete takes them) and through the stream, at most
/// `limit` bytes each way, with what an exFAT set adds to the file.
inline void ReadFile(TFATFile& file, uint32_t limit) {
  TFATdrive& drive = *file.Drive;
  static uint8_t buffer[8192];
  for (uint8_t fatChoice : {uint8_t{0}, uint8_t{1}, FatChoiceFreeClusters}) {
    TFileReadState state;
    TFATdrive::InitFileRead(file, state);
    uint32_t total = 0;
    while (total < limit) {
      uint32_t got = 0;
      if (!drive.ReadFileData(state, sizeof buffer, got, fatChoice, buffer) || got == 0) break;
      total += got;
    }
    TFileReadState seek;
    TFATdrive::InitFileRead(file, seek);
    if (file.Size > 0) drive.SeekFileData(seek, file.Size / 2, fatChoice);
  }
  TFATStream stream(drive, 0, file);
  stream.Read(buffer, 1000);
  stream.Seek(-700, TFATStream::FromEnd);
  stream.Read(buffer, sizeof buffer);
  stream.GetSize();
}

/// Visits `folder` recursively in normal and in deleted mode, reading the first
/// files met; stops after `maxItems` objects per mode.
inline void WalkFolder(TFATDirectory& folder, size_t maxItems, size_t maxFiles,
                       uint32_t readLimit) {
  for (bool deletedMode : {false, true}) {
    size_t items = 0;
    size_t files = 0;
    folder.ForEachChild(
        [&](TObject& child, void*) {
          if (auto* file = dynamic_cast<TFATFile*>(&child); file && files < maxFiles) {
            ++files;
            ReadFile(*file, readLimit);
          }
          return ++items < maxItems;
        },
        deletedMode, nullptr, true, false);
    if (folder.Children) {
      folder.ClearChildren();
      folder.Children.reset();
    }
  }
}

/// Walks the four top folders of `drive`.
inline void WalkDrive(TFATdrive& drive, size_t maxItems = 2000, size_t maxFiles = 64,
                      uint32_t readLimit = 64 * 1024) {
  for (TFATDirectory* top : {drive.RootFolder.get(), drive.DeletedFolder.get(),
                             drive.LostFolder.get(), drive.SearchedFolder.get()})
    if (top) WalkFolder(*top, maxItems, maxFiles, readLimit);
}

}  // namespace Fuzz
