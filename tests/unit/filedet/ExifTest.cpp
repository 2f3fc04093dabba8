// The JPEG facts reader: photos from cjpeg tagged by exiftool in both byte
// orders, dates as cameras write them, and hostile structures that must be
// read within their buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filedet/Exif.h"
#include "support/Files.h"
#include "support/PhotoFixture.h"

namespace {

TEST(Exif, ReadsWhatExiftoolWroteInBothByteOrders) {
  if (!PhotoToolsAvailable()) GTEST_SKIP() << "cjpeg or exiftool missing";
  TTempDir temp("exif");
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    TPhotoSpec spec;
    spec.Width = 80;
    spec.Height = 60;
    spec.Taken = "2024:07:14 13:45:08";
    spec.Make = "TestCam";
    spec.Model = "TC 1";
    spec.LittleEndian = little;
    const std::vector<uint8_t> photo = MakePhoto(temp.Path, spec);
    ASSERT_FALSE(photo.empty());
    TPhotoFacts facts;
    ASSERT_TRUE(ReadJpegFacts(photo.data(), photo.size(), facts));
    EXPECT_TRUE(facts.HasExif);
    ASSERT_TRUE(facts.Taken.Valid());
    EXPECT_EQ(PhotoDateName(facts.Taken), "2024-07-14 13-45-08");
    EXPECT_EQ(facts.Make, "TestCam");
    EXPECT_EQ(facts.Model, "TC 1");
    EXPECT_EQ(facts.Width, 80u);
    EXPECT_EQ(facts.Height, 60u);
  }
  // Without EXIF the frame header still gives the size.
  TPhotoSpec plain;
  plain.Width = 33;
  plain.Height = 17;
  const std::vector<uint8_t> photo = MakePhoto(temp.Path, plain);
  ASSERT_FALSE(photo.empty());
  TPhotoFacts facts;
  ASSERT_TRUE(ReadJpegFacts(photo.data(), photo.size(), facts));
  EXPECT_FALSE(facts.HasExif);
  EXPECT_FALSE(facts.Taken.Valid());
  EXPECT_EQ(facts.Width, 33u);
  EXPECT_EQ(facts.Height, 17u);
  std::vector<uint8_t> notJpeg = photo;
  notJpeg[1] = 0xD9;
  EXPECT_FALSE(ReadJpegFacts(notJpeg.data(), notJpeg.size(), facts));
}

TEST(Exif, DatesAreTakenOnlyWhenReal) {
  struct TCase {
    const char* Text;
    const char* Name;  ///< null: no date
  } const cases[] = {
      {"2024:07:14 13:45:08", "2024-07-14 13-45-08"},
      {"2024:02:29 23:59:59", "2024-02-29 23-59-59"},
      {"1979:12:31 00:00:00", "1979-12-31 00-00-00"},  // before DOS dates: still a name
      {"0000:00:00 00:00:00", nullptr},                // a camera whose clock was never set
      {"    :  :     :  :  ", nullptr},
      {"2023:02:29 10:00:00", nullptr},
      {"2024:13:01 10:00:00", nullptr},
      {"2024:07:14 24:00:00", nullptr},
      {"2024-07-14 13:45:08", nullptr},
      {"2024:07:14 13:45", nullptr},
  };
  for (const TCase& c : cases) {
    const TPhotoDate date = ParseExifDate(c.Text, std::strlen(c.Text));
    EXPECT_EQ(date.Valid(), c.Name != nullptr) << c.Text;
    if (c.Name != nullptr && date.Valid()) {
      EXPECT_EQ(PhotoDateName(date), c.Name) << c.Text;
    }
  }
}

/// A big-endian TIFF: IFD0 at 8 with `entries` raw 12-byte entries, then `tail`.
std::vector<uint8_t> Tiff(uint16_t count, const std::vector<std::vector<uint8_t>>& entries,
                          const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> t = {'M', 'M', 0, 42, 0, 0, 0, 8, uint8_t(count >> 8), uint8_t(count)};
  for (const auto& e : entries) t.insert(t.end(), e.begin(), e.end());
  t.insert(t.end(), tail.begin(), tail.end());
  return t;
}

std::vector<uint8_t> Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  return {uint8_t(tag >> 8),    uint8_t(tag),         uint8_t(type >> 8),  uint8_t(type),
          uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count),
          uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

TEST(Exif, HostileStructuresAreReadWithinTheirBuffer) {
  const auto make = [](const std::string& text) {
    // "Make" as an ASCII value at offset 22, after one entry (five bytes or more:
    // four would be held in the entry itself).
    std::vector<uint8_t> tail(text.begin(), text.end());
    tail.push_back(0);
    return Tiff(1, {Entry(0x010F, 2, static_cast<uint32_t>(tail.size()), 22)}, tail);
  };
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
    std::string Make;
  } const cases[] = {
      {"a sound one", make("Camera"), "Camera"},
      {"an entry count far past the buffer", Tiff(0xFFFF, {Entry(0x010F, 2, 4, 0x43616D00)}),
       "Cam"},
      {"a value offset that wraps", Tiff(1, {Entry(0x010F, 2, 16, 0xFFFFFFF8)}), ""},
      {"a count of four thousand million", Tiff(1, {Entry(0x010F, 2, 0xFFFFFFFF, 22)}), ""},
      {"an EXIF directory past the end",
       Tiff(2, {Entry(0x010F, 2, 4, 0x43616D00), Entry(0x8769, 4, 1, 0xFFFFFF00)}), "Cam"},
      {"an EXIF directory that is IFD0 again",
       Tiff(2, {Entry(0x010F, 2, 4, 0x43616D00), Entry(0x8769, 4, 1, 8)}), "Cam"},
      {"control bytes and padding",
       make("  \x01"
            "Cam\x7F  "),
       "Cam"},
  };
  for (const TCase& c : cases) {
    // Each buffer is exactly its bytes, so a read past it is one past the vector.
    for (size_t cut = 0; cut <= c.Bytes.size(); ++cut) {
      const std::vector<uint8_t> bytes(c.Bytes.begin(), c.Bytes.begin() + long(cut));
      TPhotoFacts facts;
      ReadExifTiff(bytes.data(), bytes.size(), facts);
      if (cut == c.Bytes.size()) {
        EXPECT_EQ(facts.Make, c.Make) << c.What;
      }
    }
  }
  // A JPEG whose segment lengths lie: an APP1 longer than the file, a zero length.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
  const std::vector<uint8_t> tiff = make("Camera");
  jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
  TPhotoFacts facts;
  ASSERT_TRUE(ReadJpegFacts(jpeg.data(), jpeg.size(), facts));
  EXPECT_EQ(facts.Make, "Camera");
  const std::vector<uint8_t> zero = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x00, 0xFF, 0xC0};
  EXPECT_TRUE(ReadJpegFacts(zero.data(), zero.size(), facts));
  EXPECT_EQ(facts.Width, 0u);
}

}  // namespace
