// The commands on an exFAT card written by the FUSE driver: info's exFAT fields,
// times moved from the writer's UTC offset to the reader's zone with their
// 10 ms, dates kept on save to the 10 ms, the report's file system, and names
// matched through the volume's up-case table in search and in paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "exfat/Format.h"
#include "support/CliRun.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// Fullwidth letters: the volume's up-case table maps them, the case folding of
// FAT names does not.
const std::string WideName = "ｆｏｔｏ ärger.txt";
const std::string WideUpper = "ＦＯＴＯ ÄRGER.TXT";
// 2023-11-14 22:13:21 UTC, written by a machine at UTC+05:30.
constexpr std::time_t Written = 1700000001;

/// Sets TZ for the process and what it runs, as it was again when it goes.
class TZone {
 public:
  explicit TZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) Old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZone() {
    if (Old.empty())
      unsetenv("TZ");
    else
      setenv("TZ", Old.c_str(), 1);
    tzset();
  }

 private:
  std::string Old;
};

class ExfatCli : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    const std::string why = TExfatMedia::MountUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << "no FUSE mount here: " << why;
    ASSERT_TRUE(Media.Create(64ull << 20, {"-L", "Kamera"})) << Media.LastError;
    {
      // The driver writes the writer's local time and its offset.
      TZone writer("WRT-05:30");
      ASSERT_TRUE(Media.Mount()) << Media.LastError;
      fs::create_directories(Media.MountPoint + "/DCIM");
      Data = PatternBytes(9000, 7);
      const std::string photo = Media.MountPoint + "/DCIM/" + WideName;
      WriteFileBytes(photo, Data);
      ASSERT_EQ(RunProgram({"touch", "-d", "@" + std::to_string(Written), photo}), 0);
      ASSERT_EQ(RunProgram({"touch", "-d", "@" + std::to_string(Written - 3600),
                            Media.MountPoint + "/DCIM"}),
                0);
      Gone = PatternBytes(20000, 8);
      WriteFileBytes(Media.MountPoint + "/Überweisung.pdf", Gone);
      fs::remove(Media.MountPoint + "/Überweisung.pdf");
      ASSERT_TRUE(Media.Unmount()) << Media.LastError;
    }
    // The driver keeps whole seconds; a camera keeps the 10 ms: 21.37 s.
    PatchModified10ms(137);
  }

  void PatchModified10ms(uint8_t value) {
    std::fstream f(Media.ImagePath, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::u16string units = u"ｆｏｔｏ";
    const std::string name(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    const size_t at = bytes.find(name);
    // The name starts the third entry of the set, after its type and flags bytes.
    ASSERT_TRUE(at != std::string::npos && at >= 66);
    uint8_t* set = reinterpret_cast<uint8_t*>(bytes.data() + at - 66);
    ASSERT_EQ(set[0], 0x85);
    set[21] = value;
    const uint16_t sum = ExfatSetChecksum(set, size_t{set[1]} + 1);
    set[2] = static_cast<uint8_t>(sum & 0xFF);
    set[3] = static_cast<uint8_t>(sum >> 8);
    f.clear();
    f.seekp(static_cast<std::streamoff>(at - 66));
    f.write(reinterpret_cast<const char*>(set), 32);
  }

  TCliRun Cli(const std::vector<std::string>& args) { return RunCli(Media.Folder, args); }

  TExfatMedia Media;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Gone;
};

TEST_F(ExfatCli, InfoShowsTheExfatFields) {
  TCliRun text = Cli({"info", Media.ImagePath});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_NE(text.Out.find("FAT type detected:           exFAT\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Volume label:                Kamera\n"), std::string::npos);
  EXPECT_NE(text.Out.find("Boot region:                 main\n"), std::string::npos);
  EXPECT_EQ(text.Out.find("Root entries:"), std::string::npos) << "FAT's own fields";
  EXPECT_EQ(text.Out.find("OEM name:"), std::string::npos);

  const nlohmann::json drive = CliJson(Cli({"--json", "info", Media.ImagePath}))["drive"];
  EXPECT_EQ(drive["fat_type"], "exFAT");
  EXPECT_EQ(drive["volume_label"], "Kamera");
  EXPECT_TRUE(drive["root_entries"].is_null());
  EXPECT_TRUE(drive["oem_name"].is_null());
  const nlohmann::json& exfat = drive["exfat"];
  EXPECT_EQ(exfat["file_system_revision"], "1.00");
  EXPECT_EQ(exfat["volume_flags"]["active_fat"], 1);
  EXPECT_EQ(exfat["volume_flags"]["volume_dirty"], false);
  EXPECT_EQ(exfat["boot_region"]["used"], "main");
  EXPECT_EQ(exfat["upcase_table"]["checksum_ok"], true);
  EXPECT_EQ(exfat["upcase_table"]["length"], 5836);
  // In use: the bitmap, the up-case table's two clusters, the root, DCIM and the
  // file's three.
  EXPECT_EQ(exfat["allocation_bitmap"]["free_clusters"].get<uint64_t>() + 8,
            exfat["cluster_count"].get<uint64_t>())
      << exfat.dump(2);
  EXPECT_EQ(exfat["bytes_per_sector_shift"], 9);

  const nlohmann::json drives = CliJson(Cli({"--json", "drives", Media.ImagePath}));
  EXPECT_EQ(drives["devices"][0]["drives"][0]["fat_type"], "exFAT");

  // A main region whose checksum sector no longer agrees: the backup is read.
  std::vector<uint8_t> image = ReadFileBytes(Media.ImagePath);
  image[11 * 512] ^= 0xFF;
  const std::string damaged = Media.Folder + "/damaged.img";
  WriteFileBytes(damaged, image);
  TCliRun backup = Cli({"info", damaged});
  ASSERT_EQ(backup.Code, 0) << backup.Err;
  EXPECT_NE(
      backup.Out.find("Boot region:                 backup, sectors 12-23 (main boot region: "),
      std::string::npos)
      << backup.Out;
  const nlohmann::json region =
      CliJson(Cli({"--json", "info", damaged}))["drive"]["exfat"]["boot_region"];
  EXPECT_EQ(region["used"], "backup");
  EXPECT_TRUE(region["note"].is_string());
}

TEST_F(ExfatCli, TimesShowInTheReadersZoneWithTheir10ms) {
  struct TCase {
    const char* Zone;
    const char* Mtime;
    const char* Date;
  };
  for (const TCase& c : {TCase{"UTC0", "2023-11-14T22:13:21.37", "14.11.2023 22:13"},
                         TCase{"RDR+03", "2023-11-14T19:13:21.37", "14.11.2023 19:13"},
                         TCase{"FAR-13", "2023-11-15T11:13:21.37", "15.11.2023 11:13"}}) {
    SCOPED_TRACE(c.Zone);
    TZone reader(c.Zone);
    const nlohmann::json listed = CliJson(Cli({"--json", "ls", Media.ImagePath, "Root/DCIM"}));
    EXPECT_EQ(listed["fat_type"], "exFAT");
    ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump(2);
    EXPECT_EQ(listed["entries"][0]["mtime"], c.Mtime);
    EXPECT_EQ(listed["entries"][0]["date"], c.Date);
  }
}

TEST_F(ExfatCli, KeepDatesGivesTheTimesTo10msAndTheReportNamesExfat) {
  const std::string dest = Media.Folder + "/out";
  const std::string report = Media.Folder + "/r.json";
  TCliRun run = Cli({"recover", Media.ImagePath, "Root/DCIM", "Deleted/Überweisung.pdf", "--to",
                     dest, "--keep-dates", "--report", report});
  ASSERT_EQ(run.Code, 0) << run.Err;
  struct stat info {};
  ASSERT_EQ(::stat((dest + "/DCIM/" + WideName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, Written);
  EXPECT_EQ(info.st_mtim.tv_nsec, 370000000);
  // The access time has no 10 ms field and 2 s steps.
  EXPECT_EQ(info.st_atim.tv_sec, Written - 1);
  EXPECT_EQ(info.st_atim.tv_nsec, 0);
  // The folder's time is given last, after its files were written.
  ASSERT_EQ(::stat((dest + "/DCIM").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, Written - 3600);
  EXPECT_EQ(ReadFileBytes(dest + "/DCIM/" + WideName), Data);

  const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(report));
  EXPECT_EQ(document["file_system"], "exFAT");
  ASSERT_EQ(document["items"].size(), 2u) << document.dump(2);
  const nlohmann::json& live = document["items"][0];
  EXPECT_EQ(live["source_path"], "Root/DCIM/" + WideName);
  EXPECT_EQ(live["status"], "saved");
  EXPECT_EQ(live["size"], Data.size());
  // A deleted exFAT file keeps its whole name and is judged as a FAT one is.
  const nlohmann::json& deleted = document["items"][1];
  EXPECT_EQ(deleted["source_path"], "Deleted/Überweisung.pdf");
  EXPECT_EQ(deleted["condition"], "good");
  EXPECT_EQ(deleted["status"], "saved");
  EXPECT_FALSE(deleted["read_mode"].is_null());
  EXPECT_EQ(ReadFileBytes(dest + "/Überweisung.pdf"), Gone);
}

TEST_F(ExfatCli, NamesMatchThroughTheVolumesUpcaseTable) {
  const nlohmann::json found = CliJson(Cli({"--json", "search", Media.ImagePath, WideUpper}));
  ASSERT_EQ(found["entries"].size(), 1u) << found.dump(2);
  EXPECT_EQ(found["entries"][0]["name"], WideName);
  const nlohmann::json wild = CliJson(Cli({"--json", "search", Media.ImagePath, "ＦＯ?Ｏ*.TXT"}));
  EXPECT_EQ(wild["entries"].size(), 1u) << wild.dump(2);

  TCliRun cat = Cli({"cat", Media.ImagePath, "Root/dcim/" + WideUpper});
  ASSERT_EQ(cat.Code, 0) << cat.Err;
  EXPECT_EQ(cat.Out, std::string(Data.begin(), Data.end()));
}

}  // namespace
