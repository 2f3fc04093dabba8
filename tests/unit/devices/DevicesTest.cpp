// The device list: caption formats, image files named by the user, detection
// with its progress texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/StatusDialog.h"
#include "devices/Devices.h"
#include "support/FakeSources.h"
#include "support/MtoolsImage.h"

namespace {

// Checks how a device list numbers, captions, looks up and redetects its devices. The caption
// tests append hand-built devices and compare the text made from position, kind, media type and
// size. The image tests need a real FAT image from mkfs.fat; they add it by path, then clear the
// list and run detection to see that the path outlives the device made from it. A recording dialog
// captures the progress texts on the way.
std::unique_ptr<TDevice> MakeDevice(uint8_t kind, uint8_t mediaType, uint32_t sectors) {
  auto device = std::make_unique<TDevice>();
  device->DeviceKind = kind;
  device->MediaType = mediaType;
  device->TotalSectors = sectors;
  device->BytesPerSector = 512;
  return device;
}

struct TCaptionCase {
  const char* Name;
  int Position;  // devices before it in the list
  uint8_t Kind;
  uint8_t MediaType;
  uint32_t Sectors;
  bool WithSize;
  const char* Expected;
  bool UserNamed = false;
};

class DeviceCaption : public testing::TestWithParam<TCaptionCase> {};

TEST_P(DeviceCaption, Format) {
  const TCaptionCase& c = GetParam();
  TDeviceList list;
  // These fillers only push the tested device to index Position; its caption number is that index
  // plus one, so Position 2 gives "#3".
  for (int i = 0; i < c.Position; ++i) list.Append(MakeDevice(0, 1, 2880));
  auto device = MakeDevice(c.Kind, c.MediaType, c.Sectors);
  // Both Path and MountPoint are set in each case, so a case also proves which of them the caption
  // leaves out: a fixed disk shows its path only when appended as user-named.
  device->Path = c.Kind == 1 ? "/dev/sdb1" : "/images/disk one.img";
  device->MountPoint = "/media/usb stick";
  list.Append(std::move(device), c.UserNamed);
  EXPECT_EQ(list.DeviceCaption(c.Position, c.WithSize), c.Expected);
}

// Sizes count 1024-based units of 512-byte sectors: 2880 / 2048 = 1.40625, shown as 1.41 MB. The
// unit changes at 1000 MB, not 1024: 2048000 sectors are exactly 1000 MB and print as 0.98 GB,
// while one sector less stays in MB and rounds up to 1000.00.
const TCaptionCase CaptionCases[] = {
    {"FloppyFirst", 0, 0, 1, 2880, true, "floppy disk #1   (1.41 MB)"},
    {"FixedDiskSecond", 1, 0, 3, 78165360, true, "fixed disk #2   (37.27 GB)"},
    {"WithoutSize", 1, 0, 3, 78165360, false, "fixed disk #2"},
    {"Removable", 0, 0, 2, 2048000, true, "removable disk #1   (0.98 GB)"},
    {"JustBelowThousandMegabytes", 0, 0, 2, 2047999, true, "removable disk #1   (1000.00 MB)"},
    {"CdRom", 2, 0, 5, 0, true, "CD-ROM #3   (0.00 MB)"},
    {"UndeterminedMedia", 0, 0, 0, 100, false, "unknown disk #1"},
    {"MediaKindFourIsUnknown", 0, 0, 4, 100, false, "unknown disk #1"},
    {"LargestSectorCountIsUnsigned", 0, 0, 3, 0xFFFFFFFFu, true, "fixed disk #1   (2048.00 GB)"},
    {"ImageFileNamesItsPath", 1, 0, 3, 2880, true,
     "fixed disk #2: /images/disk one.img   (1.41 MB)", true},
    {"MountedVolume", 3, 1, 2, 2880, true,
     "mounted drive /media/usb stick (/dev/sdb1)   (1.41 MB)"},
    {"MountedVolumeWithoutSize", 0, 1, 3, 2880, false,
     "mounted drive /media/usb stick (/dev/sdb1)"},
};

INSTANTIATE_TEST_SUITE_P(Formats, DeviceCaption, testing::ValuesIn(CaptionCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(DeviceList, LookupsAndClear) {
  TDeviceList list;
  TDevice* first = list.Append(MakeDevice(0, 3, 100));
  TDevice* second = list.Append(MakeDevice(0, 3, 100));
  TDevice stranger;
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1), second);
  EXPECT_EQ(list.IndexOf(first), 0);
  // A device that was never appended gives -1, and an index outside the list, negative included,
  // gives null or an empty caption.
  EXPECT_EQ(list.IndexOf(&stranger), -1);
  EXPECT_EQ(list.Get(2), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_EQ(list.DeviceCaption(5, true), "");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

/// Records every text the progress shows.
class TRecordingDialog : public TStatusDialog {
 public:
  std::vector<std::string> Seen;

 protected:
  // Joins the three texts with " | " so that one string comparison checks a whole dialog state;
  // the detection test builds its expected text in the same form.
  void TextsChanged() override { Seen.push_back(Caption + " | " + Lines[0] + " | " + Lines[1]); }
};

class ImageFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    // 1440 KB are 2880 sectors of 512 bytes, the count and the 1.41 MB expected below.
    ASSERT_TRUE(Image.Create(1440, 12, 1, "NAMED")) << Image.LastError;
  }
  TMtoolsImage Image;
};

TEST_F(ImageFiles, NamedImageIsAFixedDiskCaptionedWithItsPath) {
  TDeviceList list;
  std::string error;
  TDevice* device = list.AddImageFile(Image.ImagePath, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(device->DeviceKind, 0);
  EXPECT_EQ(device->DeviceNumber, 0x80);
  EXPECT_EQ(device->MediaType, 3);
  EXPECT_EQ(device->Partitioned, 1);
  EXPECT_EQ(device->TotalSectors, 2880u);
  EXPECT_TRUE(device->IsImageFile);
  EXPECT_EQ(device->Caption, "fixed disk #1: " + Image.ImagePath + "   (1.41 MB)");
  EXPECT_EQ(list.ImageFiles(), std::vector<std::string>{Image.ImagePath});

  // A second image is numbered after the first.
  TDevice* again = list.AddImageFile(Image.ImagePath, error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->DeviceNumber, 0x81);
  // The same path was added twice: each call made a device of its own, but the path is remembered
  // once.
  EXPECT_EQ(list.ImageFiles().size(), 1u);
}

TEST_F(ImageFiles, SourceThatCannotBeOpenedIsNoDeviceAndItsReasonIsKept) {
  TDeviceList list;
  std::string error;
  std::string missing = Image.Folder + "/missing.img";
  EXPECT_EQ(list.AddImageFile(missing, error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_EQ(list.Count(), 0);
  // The failure is reported twice, to the caller through error and in the list's Messages, with
  // the same text. The path is not remembered, so a later detection has nothing to retry.
  ASSERT_EQ(list.Messages.size(), 1u);
  EXPECT_EQ(list.Messages[0], error);
  EXPECT_TRUE(list.ImageFiles().empty());
}

TEST_F(ImageFiles, DetectionBringsNamedImagesBackAfterClear) {
  TDeviceList list;
  std::string error;
  ASSERT_NE(list.AddImageFile(Image.ImagePath, error), nullptr) << error;
  list.Clear();
  EXPECT_EQ(list.Count(), 0);

  TRecordingDialog dialog;
  list.DetectDevices(&dialog);
  int found = -1;
  // The image is looked up by path because the test assumes neither its position nor that it is
  // the only device detected.
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.Get(i)->Caption, list.DeviceCaption(i, true));
    if (list.Get(i)->Path == Image.ImagePath) found = i;
  }
  // Must stop the test here: with found still -1, Get would return null and the next line would
  // dereference it.
  ASSERT_GE(found, 0);
  EXPECT_NE(list.Get(found)->Caption.find(Image.ImagePath), std::string::npos);
  std::string expected =
      "Scanning drives | Checking image file " + Image.ImagePath + " | Please wait...";
  EXPECT_NE(std::find(dialog.Seen.begin(), dialog.Seen.end(), expected), dialog.Seen.end());
}

TEST_F(ImageFiles, DetectionWithoutDialog) {
  TDeviceList list;
  std::string error;
  ASSERT_NE(list.AddImageFile(Image.ImagePath, error), nullptr) << error;
  list.Clear();
  // The dialog is optional: a null one must still bring the remembered image back.
  list.DetectDevices(nullptr);
  bool found = false;
  for (int i = 0; i < list.Count(); ++i) found |= list.Get(i)->Path == Image.ImagePath;
  EXPECT_TRUE(found);
}

}  // namespace
