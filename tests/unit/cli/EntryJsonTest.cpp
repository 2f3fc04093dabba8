// The entry rows of ls, search and find-lost: one writer, so every command
// gives the keys in the documented order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/MtoolsImage.h"

namespace {

const std::vector<std::string> TopKeys = {"fat_type", "read_mode", "entries"};
// Compared as a whole vector, so a missing, extra or moved key fails the test.
const std::vector<std::string> RowKeys = {
    "path",      "name", "name_from",      "kind",          "state",
    "condition", "size", "size_estimated", "date",          "mtime",
    "cluster",   "type", "free_clusters",  "used_clusters", "missing_clusters"};

// ordered_json keeps the keys as the text gives them; plain nlohmann::json would sort them by name
// and hide a wrong order.
std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A failed ASSERT here leaves only this helper; the calling test goes on with its next command.
void ExpectDocumentOrder(const TCliRun& run, size_t rows) {
  ASSERT_EQ(run.Code, 0) << run.Err;
  // With exceptions off, bad JSON comes back as a discarded value, so the next check can print the
  // output.
  const auto document = nlohmann::ordered_json::parse(run.Out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << run.Out;
  EXPECT_EQ(Keys(document), TopKeys);
  // The row count is checked first because the loop below would pass on an empty list.
  ASSERT_EQ(document["entries"].size(), rows) << run.Out;
  for (const auto& row : document["entries"]) EXPECT_EQ(Keys(row), RowKeys) << row.dump();
}

TEST(EntryJson, LsSearchAndFindLostGiveTheKeysInDocumentOrder) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(2000, 12, 1)) << image.LastError;
  ASSERT_TRUE(image.MakeDir("/DOCS"));
  ASSERT_TRUE(image.CopyIn("/DOCS/NOTE.TXT", {'n', 'o', 't', 'e'}));
  ASSERT_TRUE(image.CopyIn("/TOP.TXT", {'t', 'o', 'p'}));

  // Three rows with -r: DOCS, NOTE.TXT inside it and TOP.TXT.
  ExpectDocumentOrder(RunCli(image.Folder, {"--json", "ls", image.ImagePath, "-r"}), 3);
  ExpectDocumentOrder(RunCli(image.Folder, {"--json", "search", image.ImagePath, "*.TXT"}), 2);

  // Without its root entry the folder is lost: find-lost lists it from its "." entry.
  std::fstream f(image.ImagePath, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A short name is stored padded to 8+3 bytes, so DOCS has seven spaces; the match is the entry's
  // first byte.
  const size_t at = bytes.find("DOCS       ");
  ASSERT_NE(at, std::string::npos);
  f.seekp(static_cast<std::streamoff>(at));
  // One directory entry is 32 bytes; the folder's own cluster stays untouched.
  f.write(std::string(32, '\0').data(), 32);
  // Closing flushes the change before the command opens the image.
  f.close();
  ExpectDocumentOrder(
      RunCli(image.Folder, {"--json", "find-lost", image.ImagePath, "--clusters", "2-100", "-r"}),
      2);
}

}  // namespace
