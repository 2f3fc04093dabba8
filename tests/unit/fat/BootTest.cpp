// The boot sector decode alone: a layout from a parameter block, the reasons a
// bad or unreadable one is refused, and the notes on odd fields.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fat/Boot.h"

namespace {

using TRecord = std::array<uint8_t, BootRecordSize>;

// A FAT12 floppy: 512 bytes per sector, 1 sector per cluster, 1 reserved, two
// FATs of 9 sectors, 224 root entries, 2880 sectors.
TRecord Floppy() {
  // Zeroing the record first matters: the 32-bit sector total and FAT size stay 0, so the 16-bit
  // fields set below describe the volume. No 0x55AA signature is stored either, and the decode
  // still accepts the record.
  TRecord r{};
  StoreLE16(&r[BPB_BytsPerSec], 512);
  r[BPB_SecPerClus] = 1;
  StoreLE16(&r[BPB_RsvdSecCnt], 1);
  r[BPB_NumFATs] = 2;
  StoreLE16(&r[BPB_RootEntCnt], 224);
  StoreLE16(&r[BPB_TotSec16], 2880);
  r[BPB_Media] = 0xF0;
  StoreLE16(&r[BPB_FATSz16], 9);
  return r;
}

// The expected layout follows from the fields: the root needs 224 * 32 / 512 = 14 sectors and
// starts after the reserved sector and both FATs, at 1 + 2 * 9 = 19. Data begins at 19 + 14 = 33,
// which leaves 2880 - 33 = 2847 one-sector clusters. Numbering starts at 2, so 2848 is the last
// valid cluster.
TEST(BootDecode, FloppyLayout) {
  TRecord r = Floppy();
  TFatLayout layout;
  const TBootDecode decode = DecodeBootRecord(r.data(), 512, layout);
  EXPECT_EQ(decode.Verdict, TBootVerdict::Valid);
  EXPECT_TRUE(decode.Reason.empty());
  EXPECT_TRUE(decode.Notes.empty());
  EXPECT_EQ(layout.FATType, FatType12);
  EXPECT_EQ(layout.RootDirSectors, 14);
  EXPECT_EQ(layout.RootDirSector, 19u);
  EXPECT_EQ(layout.FirstDataSector, 33u);
  EXPECT_EQ(layout.ClusterCount, 2847u);
  EXPECT_TRUE(layout.IsValidCluster(2848));
  EXPECT_FALSE(layout.IsValidCluster(2849));
}

// One way to spoil the sound floppy record. Damage is a plain function pointer, so the lambdas in
// the table must not capture anything.
struct TRefusalCase {
  const char* Name;
  void (*Damage)(TRecord&);
  // The sector size of the device, passed beside the record, so that a sound record can be refused
  // for its device alone.
  uint32_t DeviceSectorBytes;
  // Bad goes with parameters that cannot describe a volume, Refused with values that are reported
  // as unsupported.
  TBootVerdict Verdict;
  const char* ReasonStart;
};

class BootRefusals : public testing::TestWithParam<TRefusalCase> {};

// Damages a fresh floppy record for each row, so rows do not affect one another, and then checks
// both the verdict and the wording.
TEST_P(BootRefusals, SayWhy) {
  const TRefusalCase& c = GetParam();
  TRecord r = Floppy();
  c.Damage(r);
  TFatLayout layout;
  const TBootDecode decode = DecodeBootRecord(r.data(), c.DeviceSectorBytes, layout);
  EXPECT_EQ(decode.Verdict, c.Verdict);
  // rfind with position 0 can match only at the start, so this is a prefix test: a reason may go
  // on after the expected text. The full reason is printed on failure.
  EXPECT_EQ(decode.Reason.rfind(c.ReasonStart, 0), 0u) << decode.Reason;
}

// Each row changes just the fields it needs, and its Name becomes the test's suffix, so names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootRefusals,
    testing::Values(
        TRefusalCase{"NoSectorSize", [](TRecord& r) { StoreLE16(&r[BPB_BytsPerSec], 0); }, 512,
                     TBootVerdict::Bad, "bytes per sector is 0"},
        TRefusalCase{"NoClusterSize", [](TRecord& r) { r[BPB_SecPerClus] = 0; }, 512,
                     TBootVerdict::Bad, "sectors per cluster is 0"},
        TRefusalCase{"AreasExceedVolume", [](TRecord& r) { StoreLE16(&r[BPB_TotSec16], 20); }, 512,
                     TBootVerdict::Bad,
                     "the areas before the data (33 sectors) exceed the volume (20 sectors)"},
        TRefusalCase{"FatBeyond32Bits",
                     [](TRecord& r) {
                       StoreLE16(&r[BPB_BytsPerSec], 4096);
                       // The 16-bit size has to be 0 for the 32-bit one to count. 0xF0000000 fits
                       // in 32 bits by itself, but two such FATs come to 0x1E0000000 sectors,
                       // which does not.
                       StoreLE16(&r[BPB_FATSz16], 0);
                       StoreLE32(&r[BPB_FATSz32], 0xF0000000);
                     },
                     512, TBootVerdict::Bad, "FAT beyond 32 bits"},
        TRefusalCase{"OddSectorSize", [](TRecord& r) { StoreLE16(&r[BPB_BytsPerSec], 8192); }, 512,
                     TBootVerdict::Refused, "Unsupported sector size: 8192 bytes"},
        TRefusalCase{"DeviceSectorSize", [](TRecord&) {}, 4096, TBootVerdict::Refused,
                     "Unsupported sector size: 4096 bytes"},
        TRefusalCase{"HugeCluster",
                     [](TRecord& r) {
                       StoreLE16(&r[BPB_BytsPerSec], 4096);
                       // 255 * 4096 = 1044480 bytes, the figure the reason quotes.
                       r[BPB_SecPerClus] = 255;
                       StoreLE16(&r[BPB_TotSec16], 0);
                       StoreLE32(&r[BPB_TotSec32], 100000);
                     },
                     512, TBootVerdict::Refused, "Unsupported cluster size: 1044480"},
        TRefusalCase{"VolumeBeyond2TiB",
                     [](TRecord& r) {
                       StoreLE16(&r[BPB_BytsPerSec], 4096);
                       StoreLE16(&r[BPB_TotSec16], 0);
                       // 0x40000000 sectors of 4096 bytes make 4 TiB. The reason counts the
                       // volume's own sectors, 1073741824, not 512-byte units.
                       StoreLE32(&r[BPB_TotSec32], 0x40000000);
                     },
                     512, TBootVerdict::Refused, "Unsupported volume size: 1073741824 sectors"}),
    [](const auto& row) { return std::string(row.param.Name); });

// Odd fields lead to notes, not to a refusal. The record is changed step by step and rebuilt with
// Floppy() where a step must not inherit the earlier damage.
TEST(BootDecode, NotesOddFieldsOfAVolumeLaidOutAnyway) {
  TRecord r = Floppy();
  r[BPB_SecPerClus] = 100;  // 51200-byte clusters
  TFatLayout layout;
  TBootDecode decode = DecodeBootRecord(r.data(), 512, layout);
  EXPECT_EQ(decode.Verdict, TBootVerdict::Valid);
  // ASSERT rather than EXPECT, since the next line indexes Notes[0] and must not run on an empty
  // list.
  ASSERT_EQ(decode.Notes.size(), 1u);
  EXPECT_EQ(decode.Notes[0], "bad parameter in boot sector: bytes per sector (51200) > 32768 !");

  r[BPB_SecPerClus] = 128;  // 64 KiB: a power of two other systems write, not named
  decode = DecodeBootRecord(r.data(), 512, layout);
  EXPECT_TRUE(decode.Notes.empty());

  // FAT32 (no 16-bit FAT size) with a root cluster before the data clusters.
  r = Floppy();
  // The volume still has only 2880 sectors, far too few clusters for FAT32 by count, so it is the
  // zero 16-bit FAT size that selects the type here.
  StoreLE16(&r[BPB_FATSz16], 0);
  StoreLE32(&r[BPB_FATSz32], 9);
  StoreLE32(&r[BPB_RootClus], 1);
  decode = DecodeBootRecord(r.data(), 512, layout);
  EXPECT_EQ(layout.FATType, FatType32);
  ASSERT_EQ(decode.Notes.size(), 1u);
  EXPECT_EQ(decode.Notes[0], "bad parameter in boot sector: root directory cluster (1) < 2 !");
  EXPECT_EQ(layout.RootDirSector, 0u);  // no sector: the root reads nothing

  // No FAT recorded: laid out, chains cannot be followed.
  r = Floppy();
  r[BPB_NumFATs] = 0;
  decode = DecodeBootRecord(r.data(), 512, layout);
  EXPECT_EQ(decode.Verdict, TBootVerdict::Valid);
  // The verdict stays Valid without a FAT, so code that follows chains has to look at NoFat as
  // well.
  EXPECT_TRUE(decode.NoFat);
}

TEST(BootDecode, LabelInTheTypesPlace) {
  TRecord r = Floppy();
  const char label[] = "MY DISK    ";
  // Copies the 11 label bytes without the terminating zero. FAT32 keeps its label at a later
  // offset, which is still zero in this record, so asking for that type gives an empty text.
  // Trailing blanks are kept.
  std::copy(label, label + 11, &r[BS_VolLab16]);
  EXPECT_EQ(BootLabelText(r.data(), FatType12, 850), "MY DISK    ");
  EXPECT_EQ(BootLabelText(r.data(), FatType32, 850), "");
}

}  // namespace
