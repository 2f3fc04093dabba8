// Images in several files: ewfacquire-made EWF images and split-made raw
// images read as one device, giving the same files as the raw image; gaps in
// split images refused; segment names counted as split(1) counts them.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "diskio/ImageSources.h"
#include "support/CliRun.h"
#include "support/MtoolsImage.h"

namespace {

TEST(SplitNames, CountUpAsSplitDoes) {
  struct TCase {
    const char* Name;
    const char* Next;
  };
  // Digits keep their width and carry, so 009 becomes 010; letters carry like digits, so az
  // becomes ba. An empty result means there is no next name, either because the suffix is at its
  // highest (zz, 999) or because it is not a split suffix at all.
  for (TCase c : {TCase{"disk.img.001", "disk.img.002"}, TCase{"disk.009", "disk.010"},
                  TCase{"d.099", "d.100"}, TCase{"x/disk.aa", "x/disk.ab"},
                  TCase{"disk.az", "disk.ba"}, TCase{"disk.zz", ""}, TCase{"disk.999", ""},
                  TCase{"disk.img", ""}, TCase{"disk.E01", ""}}) {
    EXPECT_EQ(NextSplitSegment(c.Name), c.Next) << c.Name;
  }
  EXPECT_TRUE(IsFirstSplitSegment("disk.img.001"));
  EXPECT_TRUE(IsFirstSplitSegment("disk.000"));
  EXPECT_TRUE(IsFirstSplitSegment("disk.aa"));
  EXPECT_FALSE(IsFirstSplitSegment("disk.002"));
  // The suffix must belong to the file name; one on a folder in the path does not count.
  EXPECT_FALSE(IsFirstSplitSegment("dir.aa/disk"));
}

// A FAT16 volume with files in folders, and the same volume as an EWF image and
// as split raw images of each naming scheme.
class ContainerImages : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp and the test body is not run, so a machine without the tools
    // reports skipped tests and not failures.
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    if (RunProgram({"ewfacquire", "-V"}) != 0) GTEST_SKIP() << "ewfacquire missing";
    ASSERT_TRUE(Image.Create(8000, 16, 2, "CONTAINED")) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DOCS"));
    ASSERT_TRUE(Image.CopyIn("/HELLO.TXT", PatternBytes(size_t{777}, uint32_t{1})));
    ASSERT_TRUE(
        Image.CopyIn("/DOCS/A long report name.bin", PatternBytes(size_t{2500000}, uint32_t{2})));
    ASSERT_TRUE(Image.CopyIn("/DOCS/TAIL.BIN", PatternBytes(size_t{65537}, uint32_t{3})));
    // Deleting a FAT entry overwrites the first byte of its name, so the file is later asked for
    // as _ELLO.TXT.
    ASSERT_TRUE(Image.Delete("/HELLO.TXT"));
    // The reference is taken from the raw image after its last change; any later change would make
    // the converted images differ from it.
    Expected = Saved(Image.ImagePath, "raw");
    // Guards the comparisons below: if nothing had been recovered, two empty results would compare
    // equal and the tests would prove nothing.
    ASSERT_EQ(Expected.size(), 4u);
  }

  /// What `recover SOURCE Root Deleted/_ELLO.TXT` writes, as digests.
  std::map<std::string, std::string> Saved(const std::string& source, const std::string& name) {
    // Each source gets its own output folder, so files left by one run cannot complete the result
    // of another.
    const std::string dest = Image.Folder + "/out-" + name;
    TCliRun run =
        RunCli(Image.Folder, {"recover", source, "Root", "Deleted/_ELLO.TXT", "--to", dest});
    EXPECT_EQ(run.Code, 0) << name << ": " << run.Err;
    return TreeDigest(dest);
  }

  // Pieces of 1000000 bytes are not a multiple of 512, so segment borders fall inside sectors and
  // a single sector read may need two files. The 16000-sector image is 8192000 bytes and gives
  // nine pieces, the last of 192000 bytes.
  std::string Split(const std::vector<std::string>& options, const std::string& prefix) {
    std::string out;
    std::vector<std::string> argv = {"split", "-b", "1000000"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Image.ImagePath);
    argv.push_back(Image.Folder + "/" + prefix);
    EXPECT_EQ(RunProgram(argv, &out), 0) << out;
    return out;
  }

  TMtoolsImage Image;
  std::map<std::string, std::string> Expected;
};

TEST_F(ContainerImages, EwfImageGivesTheRawImagesFiles) {
  std::string out;
  ASSERT_EQ(RunProgram({"ewfacquire", "-u", "-t", Image.Folder + "/target", "-f", "encase6", "-S",
                        "1MiB", Image.ImagePath},
                       &out),
            0)
      << out;
  const std::string e01 = Image.Folder + "/target.E01";
  // A second segment must exist, or the test would not cover reading across EWF files.
  ASSERT_EQ(RunProgram({"test", "-f", Image.Folder + "/target.E02"}), 0) << "one segment only";
  // Digests taken before and after show that recovering files leaves the first segment unchanged.
  const std::string before = Digest(ReadWholeFile(e01));
  EXPECT_EQ(Saved(e01, "ewf"), Expected);
  EXPECT_EQ(Digest(ReadWholeFile(e01)), before);

  TCliRun drives = RunCli(Image.Folder, {"--json", "drives", e01});
  ASSERT_EQ(drives.Code, 0) << drives.Err;
  nlohmann::json device = nlohmann::json::parse(drives.Out)["devices"][0];
  EXPECT_EQ(device["sectors"], 16000);
  EXPECT_EQ(device["drives"][0]["caption"], "CONTAINED");
}

TEST_F(ContainerImages, SplitImagesOfEachNamingGiveTheRawImagesFiles) {
  // Prefix is what split is given; First is the name it makes for the first piece, the only one
  // passed to the program. Without options split uses two letters, starting at aa.
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Prefix;
    const char* First;
  };
  for (const TCase& c :
       {TCase{"img001", {"-a", "3", "--numeric-suffixes=1"}, "a.img.", "a.img.001"},
        TCase{"000", {"-a", "3", "--numeric-suffixes=0"}, "b.", "b.000"},
        TCase{"aa", {}, "c.", "c.aa"}}) {
    SCOPED_TRACE(c.Name);
    Split(c.Options, c.Prefix);
    EXPECT_EQ(Saved(Image.Folder + "/" + c.First, c.Name), Expected);
  }
}

TEST_F(ContainerImages, SplitImageWithAGapOrNamedByALaterSegmentIsRefused) {
  Split({"-a", "3", "--numeric-suffixes=0"}, "g.");
  // By its name alone, .001 could begin a set numbered from 1. Here g.000 lies beside it, so it
  // has to be refused as a later segment.
  TCliRun later = RunCli(Image.Folder, {"drives", Image.Folder + "/g.001"});
  EXPECT_EQ(later.Code, 3);
  EXPECT_NE(later.Err.find("not the first segment"), std::string::npos) << later.Err;

  // Pieces g.004 to g.008 stay in place, which is what makes this a gap and not simply the end of
  // a shorter set.
  std::remove((Image.Folder + "/g.003").c_str());
  TCliRun gap = RunCli(Image.Folder, {"drives", Image.Folder + "/g.000"});
  EXPECT_EQ(gap.Code, 3);
  EXPECT_NE(gap.Err.find("segment " + Image.Folder + "/g.003 is missing"), std::string::npos)
      << gap.Err;

  // Without its later pieces, the first segment alone is just a short image file.
  std::vector<std::string> segments;
  std::string error;
  // The call fails but still hands back the segments before the gap: g.000, g.001 and g.002.
  EXPECT_FALSE(FindSplitSegments(Image.Folder + "/g.000", segments, error));
  EXPECT_EQ(segments.size(), 3u);
}

}  // namespace
