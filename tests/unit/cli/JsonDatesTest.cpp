// The "mtime" of JSON entries: the entry's date as ISO 8601 local time, null
// when the date on the disk is invalid.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/MtoolsImage.h"

namespace {

TEST(JsonDates, EntriesCarryTheirDateOrNull) {
  TMtoolsImage image;
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  ASSERT_TRUE(image.Create(2000, 12, 1)) << image.LastError;
  const std::string host = image.Folder + "/old.txt";
  std::ofstream(host) << "old";
  // mtools writes the host file's time as local time; the tests run in UTC.
  ASSERT_EQ(RunProgram({"env", "TZ=UTC", "touch", "-d", "2010-01-01 00:00:00", host}), 0);
  ASSERT_TRUE(image.RunTool({"mcopy", "-m", host, "::/OLD.TXT"})) << image.LastError;
  ASSERT_TRUE(image.RunTool({"mcopy", "-m", host, "::/BAD.TXT"})) << image.LastError;
  // BAD.TXT gets the date word 0: month 0 is no date.
  std::fstream f(image.ImagePath, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = bytes.find("BAD     TXT");
  ASSERT_NE(at, std::string::npos);
  f.seekp(static_cast<std::streamoff>(at + 24));
  f.write("\0\0", 2);
  f.close();

  TCliRun run = RunCli(image.Folder, {"--json", "ls", image.ImagePath});
  ASSERT_EQ(run.Code, 0) << run.Err;
  std::map<std::string, nlohmann::json> mtimes;
  const nlohmann::json listed = nlohmann::json::parse(run.Out);
  for (const auto& entry : listed["entries"])
    mtimes[entry["name"].get<std::string>()] = entry["mtime"];
  EXPECT_EQ(mtimes["OLD.TXT"], "2010-01-01T00:00:00") << run.Out;
  EXPECT_TRUE(mtimes["BAD.TXT"].is_null());

  TCliRun search = RunCli(image.Folder, {"--json", "search", image.ImagePath, "OLD*"});
  ASSERT_EQ(search.Code, 0) << search.Err;
  EXPECT_EQ(nlohmann::json::parse(search.Out)["entries"][0]["mtime"], "2010-01-01T00:00:00");
}

}  // namespace
