// Recovery reports and restored dates: recover --report r.json --keep-dates
// gives one item per file with the SHA-256 of the saved bytes, the saved files
// and folders carry their entries' dates, invalid dates are counted; CSV too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/LocalTime.h"
#include "support/MtoolsImage.h"

namespace {

class RecoveryReport : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    // FAT keeps local time; the image is written and read in one known zone.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    ASSERT_TRUE(Image.Create(8000, 16, 2)) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DOCS"));
    Put("/HELLO.TXT", 1000, "2010-01-01 00:00:00");
    Put("/DOCS/Summer report.bin", 70001, "2015-07-14 13:45:08");
    Put("/DOCS/BADDATE.TXT", 10, "2001-02-03 04:05:06");
    Put("/GONE.DAT", 5000, "2012-05-06 07:08:10");
    ASSERT_TRUE(Image.RunTool({"mdel", "::GONE.DAT"})) << Image.LastError;
    // The entry's date word 0 (month 0): no date at all.
    PatchEntry("BADDATE TXT", 24, 0);
    // A last-access date apart from the modification date: 2016-03-04.
    PatchEntry("HELLO   TXT", 18, ((2016 - 1980) << 9) | (3 << 5) | 4);
  }

  void PatchEntry(const std::string& shortName, size_t offset, uint16_t value) {
    std::fstream f(Image.ImagePath, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(shortName);
    ASSERT_NE(at, std::string::npos) << shortName;
    const char word[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    f.clear();
    f.seekp(static_cast<std::streamoff>(at + offset));
    f.write(word, 2);
  }

  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  void Put(const std::string& dosPath, size_t size, const std::string& when) {
    const std::string host = Image.Folder + "/host" + std::to_string(++Files);
    std::vector<uint8_t> data = PatternBytes(size, static_cast<uint32_t>(Files));
    WriteFileBytes(host, data);
    ASSERT_EQ(RunProgram({"touch", "-d", when, host}), 0);
    ASSERT_TRUE(Image.RunTool({"mcopy", "-m", host, "::" + dosPath})) << Image.LastError;
  }

  /// path below the top folder ("DOCS/SUMMER~1.BIN" style names as listed) -> mtime
  std::map<std::string, nlohmann::json> ListedDates() {
    TCliRun run = RunCli(Image.Folder, {"--json", "ls", Image.ImagePath, "-r"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    std::map<std::string, nlohmann::json> dates;
    const nlohmann::json listed = nlohmann::json::parse(run.Out);
    for (const auto& entry : listed["entries"])
      dates[entry["path"].get<std::string>().substr(5)] = entry["mtime"];
    return dates;
  }

  TMtoolsImage Image;
  int Files = 0;
};

TEST_F(RecoveryReport, JsonItemsHashTheSavedBytesAndDatesAreRestored) {
  const std::string dest = Image.Folder + "/out";
  const std::string report = Image.Folder + "/r.json";
  TCliRun run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "Deleted/_ONE.DAT",
                                      "--to", dest, "--report", report, "--keep-dates"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Err.find("1 invalid date left as saved"), std::string::npos) << run.Err;
  // Dates first: reading the saved files below moves their access times.
  struct stat hello {};
  ASSERT_EQ(::stat((dest + "/HELLO.TXT").c_str(), &hello), 0);
  EXPECT_EQ(LocalIso(hello.st_atime), "2016-03-04T00:00:00");
  struct stat gone {};
  ASSERT_EQ(::stat((dest + "/_ONE.DAT").c_str(), &gone), 0);
  EXPECT_EQ(LocalIso(gone.st_mtime), "2012-05-06T07:08:10");

  const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(report));
  EXPECT_EQ(document["source"], Image.ImagePath);
  EXPECT_FALSE(document["started"].get<std::string>().empty());
  const std::map<std::string, std::string> saved = TreeSnapshot(dest);
  size_t files = 0;
  for (const auto& [path, content] : saved) files += content != "<dir>";
  ASSERT_EQ(document["items"].size(), files);
  for (const auto& item : document["items"]) {
    const std::string destination = item["destination"];
    const std::string bytes = ReadWholeFile(destination);
    EXPECT_EQ(item["status"], "saved");
    EXPECT_EQ(item["kind"], "file");
    EXPECT_EQ(item["size"], bytes.size());
    EXPECT_EQ("sha256 " + item["sha256"].get<std::string>(),
              Digest(bytes).substr(Digest(bytes).find("sha256")));
    // Live files follow FAT 1; the deleted one is read as the summary says.
    EXPECT_EQ(item["read_mode"], item["source_path"].get<std::string>().rfind("Deleted/", 0) == 0
                                     ? "free clusters"
                                     : "FAT 1")
        << item["source_path"];
    EXPECT_TRUE(item["error"].is_null());
    EXPECT_EQ(item["clusters_read"], (bytes.size() + 1023) / 1024);
  }

  // Every saved file and folder carries its entry's date; the invalid one keeps
  // the time of saving.
  const std::map<std::string, nlohmann::json> dates = ListedDates();
  ASSERT_EQ(dates.size() + 1, saved.size());  // and the deleted file
  for (const auto& [path, mtime] : dates) {
    struct stat info {};
    ASSERT_EQ(::stat((dest + "/" + path).c_str(), &info), 0) << path;
    if (mtime.is_null())
      EXPECT_GT(info.st_mtime, std::time(nullptr) - 3600) << path;
    else
      EXPECT_EQ(LocalIso(info.st_mtime), mtime.get<std::string>()) << path;
  }
  EXPECT_EQ(dates.at("HELLO.TXT"), "2010-01-01T00:00:00");
  EXPECT_TRUE(dates.at("DOCS/BADDATE.TXT").is_null());
}

TEST_F(RecoveryReport, CsvReportAndNoDatesUnlessAsked) {
  const std::string dest = Image.Folder + "/csv";
  const std::string report = Image.Folder + "/r.CSV";
  TCliRun run =
      RunCli(Image.Folder, {"search", Image.ImagePath, "*.TXT", "--to", dest, "--report", report});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::string csv = ReadWholeFile(report);
  EXPECT_EQ(csv.rfind("source_path,destination,kind,size,read_mode,condition,clusters_read,sha256,"
                      "status,error,unreadable\r\n",
                      0),
            0u)
      << csv;
  size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << csv;  // the header and two files
  EXPECT_NE(csv.find(",saved,"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((dest + "/HELLO.TXT").c_str(), &info), 0);
  EXPECT_GT(info.st_mtime, std::time(nullptr) - 3600) << "dates are kept only with --keep-dates";
}

}  // namespace
