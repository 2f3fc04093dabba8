// The device read path: read-ahead cache lookups, fills, ageing, the fill cut at
// the device end, and the read-ahead measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Platform.h"
#include "diskio/Device.h"
#include "support/FakeSources.h"

namespace {

// Requests and slots count in sectors while the fake source records bytes, so expected offsets and
// lengths are multiplied by this.
constexpr uint32_t Sector = 512;

// The cache slots and EnableCache are global, so each test starts with a fresh device and drops it
// at the end. Tests read through the device, then compare the calls recorded by the fake source
// and the slot data from CacheSlotInfo with the expected fills.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableCache = true;
    Device = NewDevice(10000);
  }
  void TearDown() override {
    // Destroying the device also releases its slots, so the next test finds them empty and can
    // count on slot 0 being filled first.
    Device.reset();
    EnableCache = false;
  }

  // The device takes ownership of the source. Fake is only a borrowed pointer to the newest one:
  // it is taken before the move, and a test that needs an older source must save it before calling
  // this again.
  std::unique_ptr<TDevice> NewDevice(uint32_t sectors, uint32_t readAhead = 64) {
    auto fake = std::make_unique<TFakeSource>(PatternBytes(sectors));
    Fake = fake.get();
    auto device = MakeTestDevice(std::move(fake));
    device->ReadAheadSectors = readAhead;
    device->SetCacheable(true);
    return device;
  }

  /// Reads and checks the bytes against the pattern the source holds.
  bool ReadAndCheck(TDevice& device, uint32_t sector, uint16_t count) {
    std::vector<uint8_t> buffer(size_t{count} * Sector, 0xCC);
    if (!device.ReadSectors(sector, count, false, buffer.data())) return false;
    // The pattern is built from sector 0, so the part for this request starts at sector * 512.
    std::vector<uint8_t> expected = PatternBytes(sector + count);
    EXPECT_EQ(0,
              std::memcmp(buffer.data(), expected.data() + size_t{sector} * Sector, buffer.size()))
        << "sectors " << sector << "+" << count;
    return true;
  }

  std::unique_ptr<TDevice> Device;
  TFakeSource* Fake = nullptr;
};

TEST_F(CacheTest, RequestInsideFilledSlotMakesNoDeviceCall) {
  ASSERT_TRUE(ReadAndCheck(*Device, 10, 4));
  ASSERT_EQ(1u, Fake->Reads.size());
  EXPECT_EQ(10u * Sector, Fake->Reads[0].Offset);
  EXPECT_EQ(64u * Sector, Fake->Reads[0].Bytes);

  // The first fill covers sectors 10 to 10 + 64 - 1 = 73, so 20..49 and 73 both lie inside it.
  ASSERT_TRUE(ReadAndCheck(*Device, 20, 30));
  ASSERT_TRUE(ReadAndCheck(*Device, 73, 1));  // last sector of the slot
  EXPECT_EQ(1u, Fake->Reads.size());
}

TEST_F(CacheTest, RequestRunningPastSlotFillsNewSlotFromFirstUncoveredSector) {
  ASSERT_TRUE(ReadAndCheck(*Device, 10, 1));  // slot 10..73
  // The request is 70..79: four sectors come from slot 0 and the new fill starts at 74, not at 70,
  // so no sector is read twice.
  ASSERT_TRUE(ReadAndCheck(*Device, 70, 10));
  ASSERT_EQ(2u, Fake->Reads.size());
  EXPECT_EQ(74u * Sector, Fake->Reads[1].Offset);
  EXPECT_EQ(64u * Sector, Fake->Reads[1].Bytes);
  EXPECT_EQ(74u, CacheSlotInfo(1).FirstSector);
  EXPECT_EQ(137u, CacheSlotInfo(1).LastSector);
}

TEST_F(CacheTest, RemainderLargerThanNewSlotIsReadDirectly) {
  ASSERT_TRUE(ReadAndCheck(*Device, 0, 1));  // slot 0..63
  ASSERT_TRUE(ReadAndCheck(*Device, 60, 150));
  // 60..63 from the slot, a fill at 64 of 64 sectors, then 128..209 straight.
  ASSERT_EQ(3u, Fake->Reads.size());
  EXPECT_EQ(64u * Sector, Fake->Reads[1].Offset);
  EXPECT_EQ(128u * Sector, Fake->Reads[2].Offset);
  // The request ends before sector 60 + 150 = 210, which leaves 210 - 128 = 82 sectors. They go
  // out as one read, not as further fills.
  EXPECT_EQ(82u * Sector, Fake->Reads[2].Bytes);
}

TEST_F(CacheTest, FillIsCutAtDeviceEndAndNothingIsReadPastIt) {
  Device = NewDevice(3000);
  ASSERT_TRUE(ReadAndCheck(*Device, 2990, 5));
  ASSERT_EQ(1u, Fake->Reads.size());
  EXPECT_EQ(2990u * Sector, Fake->Reads[0].Offset);
  // A full fill would run to sector 3053; only 3000 - 2990 = 10 sectors are left.
  EXPECT_EQ(10u * Sector, Fake->Reads[0].Bytes);
  EXPECT_EQ(2999u, CacheSlotInfo(0).LastSector);
  ASSERT_TRUE(ReadAndCheck(*Device, 2995, 5));
  EXPECT_EQ(1u, Fake->Reads.size());

  // Past the end nothing is read or asked about: zeros and false; the sector
  // before it still comes from the cache.
  std::vector<uint8_t> buffer(2 * Sector, 0xAA);
  EXPECT_FALSE(Device->ReadSectors(3000, 1, true, buffer.data()));
  // This request straddles the end. The 0xAA filling of the buffer shows that the second sector is
  // really set to zero.
  EXPECT_FALSE(Device->ReadSectors(2999, 2, true, buffer.data()));
  EXPECT_EQ(1u, Fake->Reads.size());
  EXPECT_TRUE(
      std::equal(buffer.begin(), buffer.begin() + Sector, Fake->Bytes.begin() + 2999 * Sector));
  EXPECT_TRUE(std::all_of(buffer.begin() + Sector, buffer.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(CacheTest, SwitchesBypassTheCache) {
  // Each round turns off one switch: the global one, the device's own, or the read-ahead size. The
  // same request must then reach the source twice, at its own length and without filling a slot.
  for (int which = 0; which < 3; ++which) {
    Device = NewDevice(10000);
    if (which == 0) EnableCache = false;
    if (which == 1) Device->SetCacheable(false);
    if (which == 2) Device->ReadAheadSectors = 0;
    ASSERT_TRUE(ReadAndCheck(*Device, 5, 2));
    ASSERT_TRUE(ReadAndCheck(*Device, 5, 2));
    ASSERT_EQ(2u, Fake->Reads.size()) << "case " << which;
    EXPECT_EQ(2u * Sector, Fake->Reads[0].Bytes);
    EXPECT_EQ(nullptr, CacheSlotInfo(0).Owner);
    // Restored so that the next round tests its own switch alone.
    EnableCache = true;
  }
}

TEST_F(CacheTest, UsageAgesAndVictimIsFirstLeastUsedSlot) {
  ASSERT_TRUE(ReadAndCheck(*Device, 0, 1));     // slot 0 filled: 15
  ASSERT_TRUE(ReadAndCheck(*Device, 1000, 1));  // miss ages slot 0 twice; slot 1: 15
  EXPECT_EQ(13, CacheSlotInfo(0).Usage);
  EXPECT_EQ(15, CacheSlotInfo(1).Usage);
  // A hit adds 1 to its slot and takes 1 from the others, so 13 and 15 both become 14. A miss
  // takes 2 from each slot already filled.
  ASSERT_TRUE(ReadAndCheck(*Device, 5, 1));  // hit in slot 0
  EXPECT_EQ(14, CacheSlotInfo(0).Usage);
  EXPECT_EQ(14, CacheSlotInfo(1).Usage);
  ASSERT_TRUE(ReadAndCheck(*Device, 2000, 1));  // slot 2
  ASSERT_TRUE(ReadAndCheck(*Device, 3000, 1));  // slot 3
  EXPECT_EQ(3000u, CacheSlotInfo(3).FirstSector);
  // Slot 0 now 10, slot 1 10, slot 2 13, slot 3 15: the fifth range replaces slot 0.
  EXPECT_EQ(10, CacheSlotInfo(0).Usage);
  EXPECT_EQ(10, CacheSlotInfo(1).Usage);
  EXPECT_EQ(13, CacheSlotInfo(2).Usage);
  // Slots 0 and 1 tie at 10, and the lower index is replaced.
  ASSERT_TRUE(ReadAndCheck(*Device, 4000, 1));
  EXPECT_EQ(4000u, CacheSlotInfo(0).FirstSector);
  EXPECT_EQ(1000u, CacheSlotInfo(1).FirstSector);
  // Hits never raise a slot above 15.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ReadAndCheck(*Device, 4000, 1));
  EXPECT_EQ(15, CacheSlotInfo(0).Usage);
  // Slot 1 lost 2 to the miss at 4000 and 1 to each of the five hits: 10 - 2 - 5 = 3.
  EXPECT_EQ(3, CacheSlotInfo(1).Usage);
}

TEST_F(CacheTest, DevicesDoNotShareSlotsAndForgetThemWhenDestroyed) {
  // The next NewDevice call points Fake at the second source.
  TFakeSource* firstFake = Fake;
  auto other = NewDevice(10000);
  // Different contents under the same sector numbers reveal a hit in the other device's slot.
  std::fill(Fake->Bytes.begin(), Fake->Bytes.end(), 0x5A);
  std::vector<uint8_t> buffer(Sector);
  ASSERT_TRUE(ReadAndCheck(*Device, 0, 1));
  ASSERT_TRUE(other->ReadSectors(0, 1, false, buffer.data()));
  EXPECT_EQ(0x5A, buffer[0]);
  EXPECT_EQ(1u, firstFake->Reads.size());
  EXPECT_EQ(1u, Fake->Reads.size());

  // Kept for comparison only; the device is gone when it is used.
  const TDevice* otherAddress = other.get();
  other.reset();
  for (int i = 0; i < CacheSlotCount; ++i) EXPECT_NE(otherAddress, CacheSlotInfo(i).Owner);
  EXPECT_EQ(Device.get(), CacheSlotInfo(0).Owner);
  Device->ForgetCachedSectors();
  EXPECT_EQ(nullptr, CacheSlotInfo(0).Owner);
  EXPECT_EQ(0, CacheSlotInfo(0).Usage);
}

TEST_F(CacheTest, FailedFillLeavesNoStaleSlot) {
  // Fills of 300 sectors take three chunks; a failure in the third leaves the
  // first two chunks of the victim overwritten.
  Device = NewDevice(10000, 300);
  for (uint32_t start : {0u, 1000u, 2000u, 3000u}) ASSERT_TRUE(ReadAndCheck(*Device, start, 1));
  int victim = 0;
  // The strict comparison keeps the first of equal slots, as the cache does when it picks its
  // victim.
  for (int i = 1; i < CacheSlotCount; ++i)
    if (CacheSlotInfo(i).Usage < CacheSlotInfo(victim).Usage) victim = i;
  uint32_t victimStart = CacheSlotInfo(victim).FirstSector;
  // The fill would cover 5000..5299, so it breaks off at 5280 after part of the slot has been
  // overwritten.
  Fake->FailSector(5000 + 280);
  // The fill fails; sector 5000 itself is then read directly.
  ASSERT_TRUE(ReadAndCheck(*Device, 5000, 1));
  EXPECT_EQ(nullptr, CacheSlotInfo(victim).Owner);
  // If the slot still claimed its old range, this would return data from around sector 5010.
  ASSERT_TRUE(ReadAndCheck(*Device, victimStart + 10, 5));
}

TEST_F(CacheTest, FillsAskNothingAndTheCallersSectorIsAskedOnce) {
  struct TAbortAll : IMessages {
    int Asked = 0;
    TMsgResult Show(TMsgKind, TMsgButtons, const std::string&, const std::string&) override {
      ++Asked;
      return TMsgResult::Abort;
    }
  } messages;
  // The handler is a local object, so it must be unregistered before the test ends. Only EXPECT
  // checks lie between, so a failed check does not skip that.
  SetMessages(&messages);
  Fake->FailSector(40);
  std::vector<uint8_t> buffer(Sector);
  EXPECT_FALSE(Device->ReadSectors(40, 1, false, buffer.data()));
  EXPECT_EQ(0, messages.Asked);
  // The fill asks nothing; the caller's own sector is asked about once.
  EXPECT_FALSE(Device->ReadSectors(40, 1, true, buffer.data()));
  EXPECT_EQ(1, messages.Asked);
  SetMessages(nullptr);
}

struct TMeasureCase {
  const char* Name;
  uint32_t Sectors;
  uint32_t TickStep;  // the clock advances this much at every look
  // The fake clock moves only when it is looked at, which makes the measurement independent of the
  // machine's speed.
  int FailingSector;  // -1: none
  uint32_t Expected;
  size_t ExpectedReads;
};

class MeasureReadAheadTest : public ::testing::TestWithParam<TMeasureCase> {
 protected:
  // The tick source refers to local variables of the test body, so it must not stay installed
  // after it.
  void TearDown() override { SetTickSource({}); }
};

TEST_P(MeasureReadAheadTest, SetsReadAheadFromReadsWithin100ms) {
  const TMeasureCase& c = GetParam();
  uint32_t now = 5000;
  SetTickSource([&now, &c] { return now += c.TickStep; });
  auto fake = std::make_unique<TFakeSource>(PatternBytes(c.Sectors));
  TFakeSource* raw = fake.get();
  if (c.FailingSector >= 0) raw->FailSector(static_cast<uint32_t>(c.FailingSector));
  auto device = MakeTestDevice(std::move(fake));
  device->SetCacheable(true);
  // 77 is none of the expected results, so a measurement that leaves the old value in place is
  // noticed.
  device->ReadAheadSectors = 77;
  device->MeasureReadAhead();
  EXPECT_EQ(c.Expected, device->ReadAheadSectors);
  EXPECT_EQ(c.ExpectedReads, raw->Reads.size());
  // Measuring turns caching off for the device. Smaller devices are not measured, so the flag is
  // not checked for them.
  if (c.Sectors >= 2048) {
    EXPECT_FALSE(device->Cacheable);
  }
  // Single-sector reads show that the measurement did not go through read-ahead fills.
  for (const TRecordedRead& read : raw->Reads) EXPECT_EQ(Sector, read.Bytes);
}

// With 10 ms steps nine looks (10 to 90 ms) fall within the limit, and 9 * 10 gives 90; ten reads
// are made, one more than count. With a step of 0 the time never runs out and the cap of 4096 ends
// the measurement.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureReadAheadTest,
    ::testing::Values(TMeasureCase{"SmallDeviceNeverCached", 2047, 1, -1, 0, 0},
                      TMeasureCase{"NoReadWithin100msGivesOne", 4000, 100, -1, 1, 1},
                      TMeasureCase{"OneReadIn100msGivesOne", 4000, 60, -1, 1, 2},
                      TMeasureCase{"NineReadsGiveNinety", 4000, 10, -1, 90, 10},
                      TMeasureCase{"FastDiskCappedAt4096", 10000, 0, -1, 4096, 411},
                      TMeasureCase{"WholeSmallMediumReadInTimeIsFast", 2048, 0, -1, 4096, 411},
                      TMeasureCase{"FirstReadFailsGivesZero", 4000, 1, 0, 0, 1},
                      TMeasureCase{"LaterReadFailsGivesZero", 4000, 1, 5, 0, 7}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
