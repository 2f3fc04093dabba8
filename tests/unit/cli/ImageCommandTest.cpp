// tolvane-cli image over a file whose chosen sectors fail with EIO: the map
// names exactly those sectors, the image holds the source everywhere else, a
// second run reads only what is missing, and GNU ddrescue reads the map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "diskio/RescueMap.h"
#include "support/CliRun.h"
#include "support/FailShim.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

constexpr uint64_t Sector = 512;
constexpr uint64_t SourceSectors = 16384;  // 8 MiB

class ImageCommand : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    Source = Dir.Path + "/card.img";
    Out = Dir.Path + "/card-copy.img";
    Map = Dir.Path + "/card-copy.map";
    Data = PatternBytes(SourceSectors * Sector, 24);
    // A zero run of 1.5 MiB (the image leaves it a hole), away from the bad sectors.
    std::fill(Data.begin() + (6 << 20), Data.begin() + (7 << 20) + (512 << 10), 0);
    WriteFileBytes(Source, Data);
  }

  TCliRun Image(const std::string& failing, std::vector<std::string> extra = {}) {
    const TShimEnvironment shim = ShimEnvironment(Source, failing);
    std::vector<std::string> args = {"--no-progress", "--json", "image", Source, Out};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(Dir.Path, args, shim.Env);
  }

  TRescueMap ReadMap() {
    TRescueMap map(Data.size());
    std::string error;
    EXPECT_TRUE(map.Parse(ReadWholeFile(Map), error)) << error;
    return map;
  }

  /// The sectors that the map marks with `status`.
  static std::set<uint64_t> SectorsWith(const TRescueMap& map, char status) {
    std::set<uint64_t> sectors;
    map.ForEach([&](const TRescueMap::TBlock& block) {
      if (block.Status == status)
        for (uint64_t pos = block.Pos; pos < block.Pos + block.Size; pos += Sector)
          sectors.insert(pos / Sector);
    });
    return sectors;
  }

  /// The sectors where the image differs from the source.
  std::set<uint64_t> Differing() {
    const std::vector<uint8_t> image = ReadFileBytes(Out);
    EXPECT_EQ(image.size(), Data.size());
    std::set<uint64_t> sectors;
    for (uint64_t s = 0; s < SourceSectors && (s + 1) * Sector <= image.size(); ++s)
      if (!std::equal(image.begin() + s * Sector, image.begin() + (s + 1) * Sector,
                      Data.begin() + s * Sector))
        sectors.insert(s);
    return sectors;
  }

  TTempDir Dir{"image"};
  std::string Source, Out, Map;
  std::vector<uint8_t> Data;
};

TEST_F(ImageCommand, MapsExactlyTheBadSectorsAndASecondRunReadsOnlyThose) {
  if (!ShimEnvironment(Source, "1").Available()) GTEST_SKIP() << "no fail shim built";
  // One alone, a run of ten, one in the last chunk, the very last sector.
  const TCliRun first = Image("100,5000-5009,9000,16383", {"--map", Map});
  ASSERT_EQ(first.Code, 1) << first.Err;
  const nlohmann::json summary = CliJson(first);
  EXPECT_EQ(summary["bad_areas"], 4);
  EXPECT_EQ(summary["bad_bytes"], 13 * Sector);
  EXPECT_EQ(summary["rescued_bytes"], Data.size() - 13 * Sector);

  std::set<uint64_t> bad = {100, 9000, 16383};
  for (uint64_t s = 5000; s <= 5009; ++s) bad.insert(s);
  TRescueMap map = ReadMap();
  EXPECT_EQ(SectorsWith(map, '-'), bad);
  EXPECT_EQ(map.Bytes('+') + map.Bytes('-'), Data.size());
  EXPECT_EQ(Differing(), bad);
  struct stat info {};
  ASSERT_EQ(::stat(Out.c_str(), &info), 0);
  EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512, Data.size() - (1 << 20))
      << "the zero run is written, not left a hole";

  // The run of ten reads again, sector 200 fails now: a rescued sector is not
  // read again, each still bad one twice, each healed one once.
  const TCliRun second = Image("100,200,9000,16383", {"--map", Map});
  ASSERT_EQ(second.Code, 1) << second.Err;
  const nlohmann::json again = CliJson(second);
  EXPECT_EQ(again["reads"], 3 * 2 + 10);
  EXPECT_EQ(again["read_bytes"], (3 * 2 + 10) * Sector);
  bad = {100, 9000, 16383};
  map = ReadMap();
  EXPECT_EQ(SectorsWith(map, '-'), bad);
  EXPECT_EQ(Differing(), bad);

  // Nothing left to read once the source reads whole; the map's default name.
  ASSERT_EQ(RunProgram({"mv", Map, Out + ".map"}), 0);
  const TCliRun last = Image("");
  EXPECT_EQ(last.Code, 0) << last.Err;
  EXPECT_EQ(CliJson(last)["reads"], 3 * 1);
  EXPECT_TRUE(Differing().empty());
}

TEST_F(ImageCommand, GnuDdrescueReadsAndContinuesTheMap) {
  if (!ShimEnvironment(Source, "1").Available()) GTEST_SKIP() << "no fail shim built";
  if (RunProgram({"sh", "-c", "command -v ddrescuelog >/dev/null"}) != 0)
    GTEST_SKIP() << "GNU ddrescue is not installed";
  ASSERT_EQ(Image("100,5000-5009", {"--map", Map}).Code, 1);
  std::string summary;
  ASSERT_EQ(RunProgram({"ddrescuelog", "-t", Map}, &summary), 0) << summary;
  EXPECT_NE(summary.find("bad-sector:     5632 B,  in      2 area(s)"), std::string::npos)
      << summary;
  // Its own run over the map reads nothing (bad sectors are retried only on
  // request) and leaves the map as it was.
  const std::string before = ReadWholeFile(Map);
  std::string output;
  ASSERT_EQ(RunProgram({"ddrescue", "-q", Source, Out, Map}, &output), 0) << output;
  const std::string after = ReadWholeFile(Map);
  EXPECT_EQ(before.substr(before.find("#      pos")), after.substr(after.find("#      pos")));
}

TEST_F(ImageCommand, StoppedByCtrlCLeavesAMapThatTheNextRunFinishes) {
  if (!ShimEnvironment(Source, "1").Available()) GTEST_SKIP() << "no fail shim built";
  // A large source with a dead half: sector by sector, the run takes long enough.
  // Ctrl-C once the map is there (the handler is in place then).
  const std::string big = Dir.Path + "/big.img";
  ASSERT_EQ(RunProgram({"truncate", "-s", "1G", big}), 0);
  const TShimEnvironment shim = ShimEnvironment(big, "1000-2000000");
  std::string script;
  for (const std::string& assignment : shim.Env) script += ShellQuote(assignment) + " ";
  script = "env " + script + ShellQuote(std::getenv("TOLVANE_CLI")) + " --no-progress image " +
           ShellQuote(big) + " " + ShellQuote(Out) + " 2>/dev/null & p=$!; while [ ! -e " +
           ShellQuote(Out + ".map") + " ]; do sleep 0.05; done; sleep 0.5; kill -INT $p; wait $p";
  EXPECT_EQ(RunProgram({"sh", "-c", script}), 130);
  TRescueMap map(1ull << 30);
  std::string error;
  ASSERT_TRUE(map.Parse(ReadWholeFile(Out + ".map"), error)) << error;
  EXPECT_GT(map.Bytes('+'), 0u);
  EXPECT_LT(map.Bytes('+') + map.Bytes('-'), map.Size()) << "finished before Ctrl-C";
  // Without failures the next run reads the rest.
  const TCliRun rest = RunCli(Dir.Path, {"--no-progress", "--json", "image", big, Out});
  EXPECT_EQ(rest.Code, 0) << rest.Err;
  ASSERT_TRUE(map.Parse(ReadWholeFile(Out + ".map"), error)) << error;
  EXPECT_EQ(map.Bytes('+'), map.Size());
}

TEST_F(ImageCommand, AnImageReadsItsUnreadableSectorsAsReadErrorsThroughItsMap) {
  if (!ShimEnvironment(Source, "1").Available()) GTEST_SKIP() << "no fail shim built";
  ASSERT_EQ(Image("100").Code, 1);
  // Beside the image, or chosen: sector 100 cannot be read, its neighbours can.
  ASSERT_EQ(RunProgram({"cp", Out + ".map", Map}), 0);
  for (const std::vector<std::string>& map :
       {std::vector<std::string>{}, std::vector<std::string>{"--map", Map}}) {
    std::vector<std::string> args = map;
    args.insert(args.end(), {"--on-read-error", "abort", "dump", Out});
    auto dump = [&](const std::string& first, const std::string& count) {
      std::vector<std::string> all = args;
      all.insert(all.end(), {first, count});
      return RunCli(Dir.Path, all);
    };
    EXPECT_EQ(dump("99", "1").Code, 0);
    EXPECT_EQ(dump("101", "1").Code, 0);
    const TCliRun bad = dump("99", "3");
    EXPECT_EQ(bad.Code, 1) << bad.Err;
    EXPECT_NE(bad.Err.find("sector 100"), std::string::npos) << bad.Err;
    std::filesystem::remove(Out + ".map");
  }
  // A chosen map that is not there is said.
  const TCliRun missing = RunCli(Dir.Path, {"--map", Out + ".map", "dump", Out, "0", "1"});
  EXPECT_EQ(missing.Code, 3);
  EXPECT_NE(missing.Err.find("cannot read the map"), std::string::npos) << missing.Err;
}

TEST_F(ImageCommand, RefusesToWriteOnTheSource) {
  const std::string before = Digest(AsText(Data));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"image", Source, Source},
        std::vector<std::string>{"image", Source, Out, "--map", Source}}) {
    const TCliRun run = RunCli(Dir.Path, args);
    EXPECT_EQ(run.Code, 2) << run.Err;
    EXPECT_NE(run.Err.find("it is the source"), std::string::npos) << run.Err;
  }
  EXPECT_EQ(Digest(ReadWholeFile(Source)), before);
  // A map that is no map is said, not overwritten.
  WriteFileBytes(Map, std::string("0x0 ? 1\nsomething else\n"));
  const TCliRun run = RunCli(Dir.Path, {"image", Source, Out, "--map", Map});
  EXPECT_EQ(run.Code, 2) << run.Err;
  EXPECT_NE(run.Err.find("line 2"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadWholeFile(Map), "0x0 ? 1\nsomething else\n");
}

}  // namespace
