// The boot region: fields as written, each impossible field refused with its
// reason, and the choice of the main or the backup region when one is damaged.
#include <gtest/gtest.h>

#include "ExfatSupport.h"
#include "common/Endian.h"
#include "exfat/Boot.h"
#include "support/ExfatImageBuilder.h"

namespace {

// Formats a volume with the smallest and the largest accepted sector size, 2^9 = 512 and 2^12 =
// 4096 bytes, and compares the decoded main boot sector with what the builder laid out. Shifts 8
// and 13 are refused in the table below.
TEST(ExfatBoot, FieldsReadBackAsWritten) {
  for (uint8_t shift : {9, 12}) {
    TExfatImageBuilder b(TExfatImageBuilder::WithSectorShift(shift));
    b.Format();
    const TExfatBootRegion region = ReadExfatBootRegion(ReaderOver(b.Image));
    ASSERT_TRUE(region.Ok) << region.Reason;
    EXPECT_FALSE(region.UsedBackup);
    EXPECT_TRUE(region.ChecksumOk);
    EXPECT_EQ(region.Note, "");
    const TExfatBoot& boot = region.Boot;
    EXPECT_EQ(boot.BytesPerSector(), 1u << shift);
    EXPECT_EQ(boot.BytesPerCluster(), b.BytesPerCluster());
    EXPECT_EQ(boot.ClusterCount, 300u);
    EXPECT_EQ(boot.FatOffset, 32u);
    EXPECT_EQ(boot.ClusterHeapOffset, b.ClusterHeapOffset());
    EXPECT_EQ(boot.FirstClusterOfRootDirectory, b.Root());
    EXPECT_EQ(boot.VolumeSerialNumber, 0x1234ABCDu);
    EXPECT_EQ(boot.FileSystemRevision, 0x0100);
    EXPECT_EQ(boot.NumberOfFats, 1);
    // 0xFF passes although 101 is refused below: it marks the percentage as unknown.
    EXPECT_EQ(boot.PercentInUse, 0xFF);
    EXPECT_EQ(boot.VolumeLength * boot.BytesPerSector(), b.Image.size());
    EXPECT_EQ(boot.ClusterByteOffset(b.Root()), b.ClusterOffset(b.Root()));
  }
}

// One field of a sound boot sector overwritten with Value. Width picks the store and has to be 1,
// 2 or 4; another width would leave the sector unchanged.
struct TFieldCase {
  const char* Name;
  size_t Offset;
  int Width;  // bytes
  uint64_t Value;
  const char* Reason;  // part of the reason
};

class ExfatBootFields : public testing::TestWithParam<TFieldCase> {};

// The sector goes straight to the decoder, not through ReadExfatBootRegion. The stale checksum
// therefore plays no part, and the intact backup can't stand in for the refused main sector.
TEST_P(ExfatBootFields, ImpossibleFieldIsRefusedWithItsReason) {
  const TFieldCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  uint8_t* s = b.Sector(0);
  if (c.Width == 1) s[c.Offset] = static_cast<uint8_t>(c.Value);
  if (c.Width == 2) StoreLE16(s + c.Offset, static_cast<uint16_t>(c.Value));
  if (c.Width == 4) StoreLE32(s + c.Offset, static_cast<uint32_t>(c.Value));
  TExfatBoot boot;
  const std::string reason = DecodeExfatBootSector(s, 512, boot);
  EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
}

// With 300 clusters numbered from 2, cluster 302 is the first one outside. Their FAT takes 302 * 4
// = 1208 bytes, three sectors from sector 32, so a FatLength of 2 is too short and a heap at 33
// lies inside it. 512 is stored low byte first, which makes byte 12 the nonzero one. A sector
// shift of 9 plus 17 gives 2^26 bytes, 64 MiB. 2100 sectors pass the 1 MiB minimum and so reach
// the heap check; 1000 sectors, 512000 bytes, do not.
INSTANTIATE_TEST_SUITE_P(
    Fields, ExfatBootFields,
    testing::Values(TFieldCase{"Name", 3, 1, 'F', "name EXFAT"},
                    TFieldCase{"FatBpb", 11, 2, 512, "byte 12 of the boot sector"},
                    TFieldCase{"SectorShiftSmall", 108, 1, 8, "BytesPerSectorShift 8"},
                    TFieldCase{"SectorShiftLarge", 108, 1, 13, "BytesPerSectorShift 13"},
                    TFieldCase{"ClusterOver32MiB", 109, 1, 17, "larger than 32 MiB"},
                    TFieldCase{"ThreeFats", 110, 1, 3, "NumberOfFats 3"},
                    TFieldCase{"Revision2", 104, 2, 0x0200, "revision 2.00"},
                    TFieldCase{"FatInBootRegion", 80, 4, 12, "FatOffset 12"},
                    TFieldCase{"FatTooShort", 84, 4, 2, "FatLength 2"},
                    TFieldCase{"HeapInFat", 88, 4, 33, "ClusterHeapOffset 33"},
                    TFieldCase{"HeapPastVolume", 72, 4, 2100, "past the volume"},
                    TFieldCase{"NoClusters", 92, 4, 0, "ClusterCount 0"},
                    TFieldCase{"RootOutside", 96, 4, 302, "root directory cluster 302"},
                    TFieldCase{"RootZero", 96, 4, 0, "root directory cluster 0"},
                    TFieldCase{"Percent", 112, 1, 101, "PercentInUse 101"},
                    TFieldCase{"Signature", 510, 2, 0, "55AA"},
                    TFieldCase{"TooSmall", 72, 4, 1000, "less than 1 MiB"}),
    [](const auto& row) { return std::string(row.param.Name); });

// One way to damage the two regions and what the reader has to report afterwards. Damage is a
// plain function pointer, so its lambdas can't capture.
struct TRegionCase {
  const char* Name;
  void (*Damage)(TExfatImageBuilder&);
  bool Ok;
  bool UsedBackup;
  bool ChecksumOk;
  const char* Note;  // part of Note (or of Reason when not Ok)
};

// Byte 300 lies between the fields and the signature, so the fields still decode and the checksum
// alone gives the change away. The region is named by its first sector: 0 for the main, 12 for the
// backup.
void FlipBootCode(TExfatImageBuilder& b, uint32_t region) {
  b.Sector(region)[300] ^= 0xFF;
}
void ZeroSectors(TExfatImageBuilder& b, uint32_t first, uint32_t count) {
  std::fill_n(b.Sector(first), size_t{count} * b.BytesPerSector(), 0);
}

class ExfatBootRegions : public testing::TestWithParam<TRegionCase> {};

TEST_P(ExfatBootRegions, DamagedRegionFallsBackAndSaysWhy) {
  const TRegionCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  // The backup differs from the main region, so the test sees which one was read.
  StoreLE32(b.Sector(12) + 100, 0xBACCBACC);
  // The checksum covers the serial number just changed, so it is rewritten before Damage runs;
  // otherwise the cases would start with a broken backup.
  b.WriteChecksum(12);
  c.Damage(b);
  const TExfatBootRegion region = ReadExfatBootRegion(ReaderOver(b.Image));
  EXPECT_EQ(region.Ok, c.Ok);
  EXPECT_EQ(region.UsedBackup, c.UsedBackup);
  EXPECT_EQ(region.ChecksumOk, c.ChecksumOk);
  const std::string& text = c.Ok ? region.Note : region.Reason;
  // An empty Note is found in any text, so the Sound and FlagsChanged rows leave the note itself
  // unchecked.
  EXPECT_NE(text.find(c.Note), std::string::npos) << text;
  if (c.Ok) {
    EXPECT_EQ(region.Boot.VolumeSerialNumber, c.UsedBackup ? 0xBACCBACC : 0x1234ABCD);
  }
}

// A region with a matching checksum wins, the main one first. If neither matches, the main boot
// sector is used when its fields decode, then the backup's; the volume is refused when neither
// decodes. Sector 5 counts because the checksum spans the first 11 sectors of a region, not just
// the boot sector.
INSTANTIATE_TEST_SUITE_P(
    Regions, ExfatBootRegions,
    testing::Values(
        TRegionCase{"Sound", [](TExfatImageBuilder&) {}, true, false, true, ""},
        // VolumeFlags and PercentInUse change without a new checksum.
        TRegionCase{"FlagsChanged",
                    [](TExfatImageBuilder& b) {
                      b.Sector(0)[106] = 0x02;
                      b.Sector(0)[112] = 40;
                    },
                    true, false, true, ""},
        TRegionCase{"MainChecksumBad", [](TExfatImageBuilder& b) { FlipBootCode(b, 0); }, true,
                    true, true, "main boot region: the checksum sector holds"},
        TRegionCase{"MainExtendedSectorChanged", [](TExfatImageBuilder& b) { b.Sector(5)[7] = 1; },
                    true, true, true, "the checksum sector"},
        TRegionCase{"MainNameWiped",
                    [](TExfatImageBuilder& b) { std::fill_n(b.Sector(0) + 3, 8, 0); }, true, true,
                    true, "does not carry the name EXFAT; the backup region is used"},
        TRegionCase{"MainZeroed", [](TExfatImageBuilder& b) { ZeroSectors(b, 0, 12); }, true, true,
                    true, "the backup region is used"},
        TRegionCase{"BothChecksumsBad",
                    [](TExfatImageBuilder& b) {
                      FlipBootCode(b, 0);
                      FlipBootCode(b, 12);
                    },
                    true, false, false, "the main boot sector is used as it is"},
        TRegionCase{"MainGoneBackupChecksumBad",
                    [](TExfatImageBuilder& b) {
                      ZeroSectors(b, 0, 12);
                      FlipBootCode(b, 12);
                    },
                    true, true, false, "the backup boot sector is used as it is"},
        TRegionCase{"BothGone", [](TExfatImageBuilder& b) { ZeroSectors(b, 0, 24); }, false, false,
                    false, "backup region: the boot sector does not carry"}),
    [](const auto& row) { return std::string(row.param.Name); });

// The backup starts at sector 12, which is byte 49152 here but 6144 with 512-byte sectors. With
// the main region zeroed its sector size can't be read, so the reader has to find the backup
// without it.
TEST(ExfatBoot, BackupOf4096ByteSectorsIsFoundAtItsOwnOffset) {
  TExfatImageBuilder b(TExfatImageBuilder::WithSectorShift(12));
  b.Format();
  ZeroSectors(b, 0, 12);
  const TExfatBootRegion region = ReadExfatBootRegion(ReaderOver(b.Image));
  ASSERT_TRUE(region.Ok) << region.Reason;
  EXPECT_TRUE(region.UsedBackup);
  EXPECT_EQ(region.Boot.BytesPerSector(), 4096u);
}

TEST(ExfatBoot, FatBootSectorIsNoExfat) {
  // A FAT32 boot sector: the BIOS parameter block sits where exFAT wants zeros.
  std::vector<uint8_t> image(1 << 20, 0);
  std::memcpy(image.data() + 3, "MSWIN4.1", 8);
  StoreLE16(image.data() + 11, 512);
  // Stored low byte first, this gives the valid signature 55 AA, so the refusal rests on the name
  // and not on a missing signature.
  StoreLE16(image.data() + 510, 0xAA55);
  EXPECT_FALSE(LooksLikeExfatBootSector(image.data(), 512));
  const TExfatBootRegion region = ReadExfatBootRegion(ReaderOver(image));
  EXPECT_FALSE(region.Ok);
  EXPECT_NE(region.Reason.find("name EXFAT"), std::string::npos) << region.Reason;
}

}  // namespace

namespace {

TEST(ExfatPlacement, MainAndBackupBothLeadToTheVolumeStart) {
  for (uint8_t shift : {9, 12}) {
    TExfatImageBuilder b(TExfatImageBuilder::WithSectorShift(shift));
    b.Format();
    // The volume 1 MiB into a medium, as a partition would be.
    const uint64_t start = 1 << 20;
    const uint64_t backup = start + 12 * b.BytesPerSector();
    std::vector<uint8_t> medium(start + b.Image.size(), 0);
    std::copy(b.Image.begin(), b.Image.end(), medium.begin() + start);
    SCOPED_TRACE(b.BytesPerSector());
    for (uint64_t at : {start, backup}) {
      const TExfatPlacement place = PlaceExfatBootSector(ReaderOver(medium), at);
      ASSERT_TRUE(place.Found) << place.Reason;
      EXPECT_EQ(place.IsBackup, at == backup);
      EXPECT_EQ(place.VolumeStart, start);
      EXPECT_EQ(place.Reason, "");
    }
    // With the main region gone the backup still finds the start.
    std::fill_n(medium.begin() + start, 12 * b.BytesPerSector(), 0);
    EXPECT_FALSE(PlaceExfatBootSector(ReaderOver(medium), start).Found);
    const TExfatPlacement place = PlaceExfatBootSector(ReaderOver(medium), backup);
    EXPECT_TRUE(place.IsBackup);
    EXPECT_EQ(place.VolumeStart, start);
    // A boot sector with nothing around it is taken as a main, and says so.
    std::vector<uint8_t> alone(4 << 20, 0);
    // 512 bytes suffice for 4096-byte sectors too: the fields and the signature at 510 lie within
    // them. The checksum sector and the backup are left out, so nothing confirms the position.
    std::copy_n(b.Image.begin(), 512, alone.begin());
    const TExfatPlacement guess = PlaceExfatBootSector(ReaderOver(alone), 0);
    EXPECT_TRUE(guess.Found);
    EXPECT_FALSE(guess.IsBackup);
    // Here Reason carries a caveat although Found is true; in the confirmed cases above it is
    // empty.
    EXPECT_NE(guess.Reason.find("taken as the main"), std::string::npos);
  }
}

}  // namespace
