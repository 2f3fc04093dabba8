// End to end: a folder sector that cannot be read (tests/shim) costs the
// entries in it, and ls and recover say so once for the run, on FAT and exFAT.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/FailShim.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

// The root's first sector fails: its entries are lost, said once for the run.
TEST(UnreadableFolderSector, IsSaidOnceOnFatAndExfat) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage fat;
  ASSERT_TRUE(fat.Create(16000, 16, 4)) << fat.LastError;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (uint32_t i = 0; i < 40; ++i)
    files.push_back({"F" + std::to_string(i) + ".BIN", PatternBytes(3000, i)});
  ASSERT_TRUE(fat.CopyInMany("/", files)) << fat.LastError;
  const std::vector<uint8_t> boot = fat.ReadImage();
  const uint32_t fatRoot = (boot[14] | boot[15] << 8) + boot[16] * (boot[22] | boot[23] << 8);

  TExfatImageBuilder builder;
  builder.Format();
  uint64_t exfatRoot = 0;
  for (uint32_t i = 0; i < 30; ++i) {
    const uint64_t at =
        builder
            .AddFile(builder.Root(), {"file " + std::to_string(i) + ".bin", PatternBytes(1000, i)})
            .EntryOffset;
    if (i == 0) exfatRoot = at / 512;
  }
  const std::string exfat = fat.Temp.File("exfat.img", builder.Image);

  for (const auto& [image, sector] : std::vector<std::pair<std::string, uint64_t>>{
           {fat.ImagePath, fatRoot}, {exfat, exfatRoot}}) {
    const TShimEnvironment shim = ShimEnvironment(image, std::to_string(sector));
    const TCliRun ls = RunCli(fat.Folder, {"--no-progress", "ls", image, "Root"}, shim.Env);
    EXPECT_EQ(ls.Code, 1) << image << "\n" << ls.Err;
    EXPECT_EQ(CountOf(ls.Err, "1 unreadable folder sector: its entries are not listed\n"), 1u)
        << image << "\n"
        << ls.Err;
    const TCliRun recover =
        RunCli(fat.Folder, {"--no-progress", "recover", image, "Root", "--to", fat.Folder + "/out"},
               shim.Env);
    EXPECT_EQ(recover.Code, 1) << image << "\n" << recover.Err;
    EXPECT_EQ(CountOf(recover.Err, "1 unreadable folder sector: its entries are not saved\n"), 1u)
        << image << "\n"
        << recover.Err;
  }
}

}  // namespace
