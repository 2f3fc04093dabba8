// cat --meta: what a photo says about itself (its date taken, camera and
// picture size), for a live photo, a deleted one read in its own mode, and a
// file that is no photo; in text and in JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"
#include "support/PhotoFixture.h"

namespace {

class CatMeta : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    if (!PhotoToolsAvailable()) GTEST_SKIP() << "cjpeg or exiftool missing";
    ASSERT_TRUE(Image.Create(8192, 16, 1)) << Image.LastError;
    const std::vector<uint8_t> photo = MakePhoto(
        Image.Folder, {640, 480, 1, "2024:07:14 13:45:08", "Canon", "Canon EOS 80D", false});
    const std::vector<uint8_t> gone =
        MakePhoto(Image.Folder, {320, 200, 2, "2023:01:02 03:04:05", "NIKON", "D750", true});
    ASSERT_FALSE(photo.empty() || gone.empty());
    ASSERT_TRUE(Image.CopyIn("/PHOTO.JPG", photo)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/GONE.JPG", gone)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/NOTES.TXT", AsBytes("just text\n"))) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/GONE.JPG")) << Image.LastError;
    PhotoSize = photo.size();
  }

  TCliRun Cli(const std::vector<std::string>& args) { return RunCli(Image.Folder, args); }

  TMtoolsImage Image;
  size_t PhotoSize = 0;
};

TEST_F(CatMeta, PhotosAndOtherFilesInText) {
  struct {
    const char* Path;
    std::vector<std::string> Lines;  // each must be there
    std::vector<std::string> Absent;
  } cases[] = {
      {"PHOTO.JPG",
       {"type: JPEG picture\n", "picture: 640x480\n", "taken: 2024-07-14 13:45:08\n",
        "camera: Canon EOS 80D\n"},
       {}},
      // The make is not repeated in this model: both are named.
      {"Deleted/_ONE.JPG",
       {"picture: 320x200\n", "taken: 2023-01-02 03:04:05\n", "camera: NIKON D750\n"},
       {}},
      {"NOTES.TXT", {"size: 10\n"}, {"type:", "taken:", "camera:", "picture:"}},
  };
  for (const auto& c : cases) {
    const TCliRun run = Cli({"cat", Image.ImagePath, c.Path, "--meta"});
    EXPECT_EQ(run.Code, 0) << c.Path << ": " << run.Err;
    for (const std::string& line : c.Lines)
      EXPECT_NE(run.Out.find(line), std::string::npos) << c.Path << ": " << run.Out;
    for (const std::string& text : c.Absent)
      EXPECT_EQ(run.Out.find(text), std::string::npos) << c.Path << ": " << run.Out;
  }
}

TEST_F(CatMeta, Json) {
  const TCliRun run = Cli({"--json", "cat", Image.ImagePath, "PHOTO.JPG", "--meta"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const nlohmann::json meta = CliJson(run);
  EXPECT_EQ(meta["size"], PhotoSize);
  EXPECT_EQ(meta["type"], "jpeg");
  EXPECT_EQ(meta["width"], 640);
  EXPECT_EQ(meta["height"], 480);
  EXPECT_EQ(meta["taken"], "2024-07-14 13:45:08");
  EXPECT_EQ(meta["make"], "Canon");
  EXPECT_EQ(meta["model"], "Canon EOS 80D");
}

}  // namespace
