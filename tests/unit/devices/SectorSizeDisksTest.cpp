// Disks of 4096-byte sectors: MBR and GPT images whose tables count in 4096-byte
// sectors, and loop devices with --sector-size 4096, read by the built
// tolvane-cli with its defaults. Loop devices need root; those parts skip elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

/// A loop device over a file, detached again with the object.
class TLoopDevice {
 public:
  /// `losetup -f --show --sector-size N [--offset B --sizelimit B] FILE`; empty
  /// `Path` when that is not possible here (no root, no loop support).
  TLoopDevice(const std::string& file, uint32_t sectorSize, uint64_t offset = 0,
              uint64_t size = 0) {
    if (geteuid() != 0) return;
    std::vector<std::string> argv = {"losetup", "-f", "--show", "--sector-size",
                                     std::to_string(sectorSize)};
    if (size != 0)
      argv.insert(argv.end(),
                  {"--offset", std::to_string(offset), "--sizelimit", std::to_string(size)});
    argv.push_back(file);
    std::string output;
    if (RunProgram(argv, &output) != 0 || output.rfind("/dev/loop", 0) != 0) return;
    Path = output.substr(0, output.find('\n'));
  }
  ~TLoopDevice() {
    if (!Path.empty()) RunProgram({"losetup", "-d", Path});
  }
  TLoopDevice(const TLoopDevice&) = delete;
  TLoopDevice& operator=(const TLoopDevice&) = delete;
  std::string Path;
};

/// Files put on each volume; GONE.TXT is deleted again.
struct TVolumeFiles {
  std::vector<uint8_t> Live = PatternBytes(70000, 11);
  std::vector<uint8_t> Nested = PatternBytes(9000, 12);
  std::vector<uint8_t> Gone = PatternBytes(5000, 13);
  /// What `recover SOURCE Root Deleted --to DIR` leaves in DIR.
  std::map<std::string, std::string> Saved() const {
    return {{"LIVE.BIN", AsText(Live)},
            {"DIR", "<dir>"},
            {"DIR/Nested file.dat", AsText(Nested)},
            {"_ONE.TXT", AsText(Gone)}};
  }
};

/// mcopy, mmd and mdel on the volume at `target` (an image or a block device).
bool Fill(TMtoolsImage& scratch, const std::string& target, const TVolumeFiles& files) {
  const std::string live = scratch.Folder + "/live", nested = scratch.Folder + "/nested",
                    gone = scratch.Folder + "/gone";
  WriteFileBytes(live, files.Live);
  WriteFileBytes(nested, files.Nested);
  WriteFileBytes(gone, files.Gone);
  std::string output;
  return RunProgram({"mcopy", "-i", target, live, "::/LIVE.BIN"}, &output) == 0 &&
         RunProgram({"mmd", "-i", target, "::/DIR"}, &output) == 0 &&
         RunProgram({"mcopy", "-i", target, nested, "::/DIR/Nested file.dat"}, &output) == 0 &&
         RunProgram({"mcopy", "-i", target, gone, "::/GONE.TXT"}, &output) == 0 &&
         RunProgram({"mdel", "-i", target, "::/GONE.TXT"}, &output) == 0;
}

void ExpectSaved(const std::string& folder, const std::string& source, const TVolumeFiles& files,
                 const std::string& name) {
  const std::string dest = folder + "/" + name;
  TCliRun run = RunCli(folder, {"recover", source, "Root", "Deleted", "--to", dest});
  ASSERT_EQ(run.Code, 0) << source << ": " << run.Err;
  EXPECT_TRUE(TreeSnapshot(dest) == files.Saved()) << source << " saved other files";
}

class FourKnDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Scratch;
};

// A master boot record whose entry counts in 4096-byte sectors: the image's
// sector size is found from where the entry's volume starts, and the loop
// device of 4096-byte sectors says it itself.
TEST_F(FourKnDisk, MbrImageAndLoopDeviceListAndSaveTheVolume) {
  TVolumeFiles files;
  ASSERT_TRUE(Scratch.Create(20 * 1024, 16, 1, "FOURK", {"-S", "4096"})) << Scratch.LastError;
  ASSERT_TRUE(Fill(Scratch, Scratch.ImagePath, files)) << Scratch.LastError;
  const std::vector<uint8_t> volume = Scratch.ReadImage();
  const uint32_t start = 256;
  const uint32_t sectors = static_cast<uint32_t>(volume.size() / 4096);
  std::vector<uint8_t> disk(size_t{start} * 4096 + volume.size() + 1024 * 1024, 0);
  std::memcpy(disk.data() + size_t{start} * 4096, volume.data(), volume.size());
  uint8_t* entry = disk.data() + 0x1BE;
  entry[4] = 0x06;
  StoreLE32(entry + 8, start);
  StoreLE32(entry + 12, sectors);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const std::string path = Scratch.Folder + "/mbr4k.img";
  WriteFileBytes(path, disk);

  TLoopDevice loop(path, 4096);
  for (const std::string& source : {path, loop.Path}) {
    if (source.empty()) continue;
    TCliRun drives = RunCli(Scratch.Folder, {"--json", "drives", source});
    ASSERT_EQ(drives.Code, 0) << drives.Err;
    const nlohmann::json device = CliJson(drives)["devices"][0];
    EXPECT_EQ(device["bytes_per_sector"], 4096) << source;
    EXPECT_EQ(device["sectors"], disk.size() / 4096) << source;
    ASSERT_EQ(device["drives"].size(), 1u) << drives.Out;
    EXPECT_EQ(device["drives"][0]["start"], start) << source;
    EXPECT_EQ(device["drives"][0]["size"], sectors) << source;
    EXPECT_EQ(device["drives"][0]["fat_type"], "FAT16") << source;
    ExpectSaved(Scratch.Folder, source, files, source == path ? "image" : "loop");
  }

  // Without its entry the volume is a lost drive: the search finds its boot
  // sector where a sector of the device starts, and counts in those sectors.
  std::memset(entry, 0, 16);
  const std::string lostPath = Scratch.Folder + "/lost4k.img";
  WriteFileBytes(lostPath, disk);
  TLoopDevice lostLoop(lostPath, 4096);
  struct TLost {
    std::string Source;
    const char* Range;
    uint32_t Start;
  };
  for (const TLost& lost :
       {TLost{lostPath, "0-4000", start * 8}, TLost{lostLoop.Path, "0-500", start}}) {
    if (lost.Source.empty()) continue;
    TCliRun drives =
        RunCli(Scratch.Folder, {"--json", "--scan-drives", lost.Range, "drives", lost.Source});
    ASSERT_EQ(drives.Code, 0) << drives.Err;
    const nlohmann::json found = CliJson(drives)["devices"][0]["drives"];
    ASSERT_EQ(found.size(), 1u) << drives.Out;
    EXPECT_EQ(found[0]["start"], lost.Start) << lost.Source;
    EXPECT_EQ(found[0]["lost"], true) << lost.Source;
    EXPECT_EQ(found[0]["fat_type"], "FAT16") << lost.Source;
  }
}

// A volume made by mkfs.fat on a loop device of 4096-byte sectors, filled by
// mtools through the device, is read through the device.
TEST_F(FourKnDisk, WholeMediumLoopDeviceIsRead) {
  const std::string path = Scratch.Folder + "/whole.img";
  WriteFileBytes(path, std::vector<uint8_t>(32u << 20, 0));
  TLoopDevice loop(path, 4096);
  if (loop.Path.empty()) GTEST_SKIP() << "no loop device (needs root)";
  std::string output;
  ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "16", "-s", "1", loop.Path}, &output), 0) << output;
  TVolumeFiles files;
  ASSERT_TRUE(Fill(Scratch, loop.Path, files));
  TCliRun info = RunCli(Scratch.Folder, {"--json", "info", loop.Path});
  ASSERT_EQ(info.Code, 0) << info.Err;
  EXPECT_EQ(CliJson(info)["drive"]["bytes_per_sector"], 4096);
  EXPECT_EQ(CliJson(info)["device"]["bytes_per_sector"], 4096);
  ExpectSaved(Scratch.Folder, loop.Path, files, "out");
}

// sgdisk on a loop device of 4096-byte sectors writes the GUID table at byte
// 4096 with LBAs in those sectors: the image and the device show both drives
// where sgdisk put them, the lost drive search finds nothing new, and dump's
// sector 1 is the header.
TEST_F(FourKnDisk, GptImageAndLoopDeviceListAndSaveBothDrives) {
  std::string output;
  if (RunProgram({"sgdisk", "--version"}, &output) != 0) GTEST_SKIP() << "sgdisk missing";
  const std::string path = Scratch.Folder + "/gpt4k.img";
  WriteFileBytes(path, std::vector<uint8_t>(64u << 20, 0));
  {
    TLoopDevice disk(path, 4096);
    if (disk.Path.empty()) GTEST_SKIP() << "no loop device (needs root)";
    ASSERT_EQ(RunProgram({"sgdisk", "-n", "1:256:+20M", "-t", "1:0700", "-n", "2:0:+20M", "-t",
                          "2:ef00", disk.Path},
                         &output),
              0)
        << output;
  }
  struct TPart {
    uint64_t Start;
    const char* Fat;
    const char* Cluster;
  };
  const TPart parts[] = {{256, "16", "1"}, {5376, "12", "2"}};
  TVolumeFiles files;
  for (const TPart& part : parts) {
    TLoopDevice volume(path, 4096, part.Start * 4096, 5120u * 4096);
    ASSERT_FALSE(volume.Path.empty());
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", part.Fat, "-s", part.Cluster, volume.Path}, &output), 0)
        << output;
    ASSERT_TRUE(Fill(Scratch, volume.Path, files));
  }

  TLoopDevice whole(path, 4096);
  for (const std::string& source : {path, whole.Path}) {
    TCliRun drives = RunCli(Scratch.Folder, {"--json", "--scan-drives", "all", "drives", source});
    ASSERT_EQ(drives.Code, 0) << drives.Err;
    const nlohmann::json device = CliJson(drives)["devices"][0];
    EXPECT_EQ(device["bytes_per_sector"], 4096) << source;
    ASSERT_EQ(device["drives"].size(), 2u) << drives.Out;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(device["drives"][i]["start"], parts[i].Start) << source;
      EXPECT_EQ(device["drives"][i]["size"], 5120) << source;
      EXPECT_EQ(device["drives"][i]["fat_type"], std::string("FAT") + parts[i].Fat) << source;
      const std::string name = (source == path ? "image" : "loop") + std::to_string(i + 1);
      ExpectSaved(Scratch.Folder, source + "@" + std::to_string(i + 1), files, name);
    }
    TCliRun dump = RunCli(Scratch.Folder, {"--json", "dump", source, "1"});
    ASSERT_EQ(dump.Code, 0) << dump.Err;
    const nlohmann::json sector = CliJson(dump)["sectors"][0];
    EXPECT_EQ(sector["offset"], 4096) << source;
    EXPECT_EQ(sector["hex"].get<std::string>().substr(0, 16), "4546492050415254") << source;
  }
}

}  // namespace
