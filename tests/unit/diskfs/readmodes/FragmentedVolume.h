// Used FAT12/16/32 volumes made by mkfs.fat and mtools the way files get
// fragmented on real media: files written, some deleted, larger ones written
// into the holes. The first clusters hold only one-cluster files and a folder,
// so their FAT entries are end marks without links.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/MtoolsImage.h"

struct TFragCase {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
  int SectorsPerCluster;
};

struct TFragVolume {
  std::string Error;
  std::shared_ptr<TMtoolsImage> Image;  ///< holds the image file (after the deletions)
  std::vector<uint8_t> Before;          ///< before the last deletions
  std::vector<uint8_t> After;
  uint32_t ClusterBytes = 0;
  /// Live files by "/"-path below Root ("/DIR1/T05.TXT").
  std::map<std::string, std::vector<uint8_t>> Live;
  /// Deleted files whose clusters are still free, by "/"-path below Deleted;
  /// "Deleted fragment.bin" lies in a hole and in the free clusters after a live file.
  std::map<std::string, std::vector<uint8_t>> DeletedIntact;
  /// Folders of the live tree ("/DIR1").
  std::vector<std::string> LiveFolders;
};

inline std::shared_ptr<TFragVolume> BuildFragmentedVolume(const TFragCase& c) {
  auto v = std::make_shared<TFragVolume>();
  v->Image = std::make_shared<TMtoolsImage>();
  TMtoolsImage& image = *v->Image;
  if (!image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster, "FRAGMENTS")) {
    v->Error = image.LastError;
    return v;
  }
  const uint32_t cs = static_cast<uint32_t>(c.SectorsPerCluster) * 512;
  v->ClusterBytes = cs;
  uint32_t seed = 1;
  bool ok = true;
  // A file of `clusters` clusters whose last cluster is partly used.
  auto put = [&](const std::string& path, uint32_t clusters) {
    std::vector<uint8_t> data = PatternBytes(clusters * cs - cs / 3, seed++);
    ok = ok && image.CopyIn(path, data);
    return data;
  };
  auto del = [&](const std::string& path) { ok = ok && image.Delete(path); };

  for (int i = 1; i <= 16; ++i) {
    const std::string path = "/S" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".BIN";
    v->Live[path] = put(path, 1);
  }
  ok = ok && image.MakeDir("/DIR1");
  v->LiveFolders.push_back("/DIR1");
  put("/H1.BIN", 2);
  v->Live["/H2.BIN"] = put("/H2.BIN", 1);
  put("/H3.BIN", 2);
  v->Live["/H4.BIN"] = put("/H4.BIN", 1);
  v->Live["/K1.BIN"] = put("/K1.BIN", 1);
  put("/K2.BIN", 2);
  v->Live["/K3.BIN"] = put("/K3.BIN", 1);

  if (c.FatBits == 32) {
    // mtools allocates FAT32 clusters after the last one it handed out and wraps at
    // the volume's end: fill the volume but for three clusters, so that the next
    // file takes those and then the holes at the start.
    std::string info;
    ok = ok && image.RunTool({"minfo"}, &info);
    const size_t at = info.find("free clusters=");
    const uint32_t free =
        at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(info.substr(at + 14)));
    ok = ok && free > 100;
    if (ok) ok = image.CopyIn("/FILL.BIN", std::vector<uint8_t>(size_t{free - 3} * cs, 0x5A));
    del("/H1.BIN");
    del("/H3.BIN");
    del("/K2.BIN");
    v->Live["/Live fragment.bin"] = put("/Live fragment.bin", 7);
    del("/FILL.BIN");
  } else {
    // FAT12/16: mtools takes the first free clusters.
    del("/H1.BIN");
    del("/H3.BIN");
    v->Live["/Live fragment.bin"] = put("/Live fragment.bin", 5);
    del("/K2.BIN");
  }
  // Into the two clusters of K2's hole, then the free clusters after K3 and the live
  // file's tail.
  const std::vector<uint8_t> fragment = put("/Deleted fragment.bin", 4);
  const std::vector<uint8_t> contiguous = put("/Deleted contiguous.bin", 3);
  // More entries than one cluster of DIR1 holds: its second cluster lies far away.
  const uint32_t entries = cs / 32 + 4;
  std::vector<uint8_t> inFolder;
  for (uint32_t i = 1; i <= entries; ++i) {
    const std::string path =
        "/DIR1/T" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
    v->Live[path] = put(path, 1);
    if (i == entries / 2) inFolder = put("/DIR1/Deleted in folder.txt", 2);
  }
  v->Live["/Live after.bin"] = put("/Live after.bin", 2);
  if (!ok) {
    v->Error = image.LastError;
    return v;
  }
  v->Before = image.ReadImage();
  del("/Deleted fragment.bin");
  del("/Deleted contiguous.bin");
  del("/DIR1/Deleted in folder.txt");
  if (!ok) {
    v->Error = image.LastError;
    return v;
  }
  v->After = image.ReadImage();
  v->DeletedIntact = {{"/Deleted fragment.bin", fragment},
                      {"/Deleted contiguous.bin", contiguous},
                      {"/DIR1/Deleted in folder.txt", inFolder}};
  return v;
}

inline const TFragCase FragCases[] = {
    {"Fat12Floppy", 1440, 12, 1},
    {"Fat16", 8192, 16, 2},
    {"Fat32", 34000, 32, 1},
};

/// One build of each case for the whole test program.
inline std::shared_ptr<TFragVolume> FragmentedVolumeFor(const TFragCase& c) {
  static std::map<std::string, std::shared_ptr<TFragVolume>> cache;
  auto& slot = cache[c.Name];
  if (!slot) slot = BuildFragmentedVolume(c);
  return slot;
}
