// Saving from mkfs.fat/mtools images of each FAT type: the live tree and the
// deleted files come back byte for byte, a fragmented file through the FAT, and
// the image is never changed.
#include <map>
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "settings/Options.h"
#include "support/MtoolsImage.h"
#include "support/OptionsScope.h"

namespace {

// The contents are not stored: Size and SeedOf(DosPath) produce them both when the image is filled
// and when a save is checked.
struct TImageFile {
  std::string DosPath;  ///< Latin-1, as copied in
  size_t Size;
  // Differs from DosPath where the save changes the name: Latin-1 \xe9 comes out as UTF-8
  // \xc3\xa9, and a deleted short name has lost its first character, so /GONE.TXT comes back as
  // _ONE.TXT.
  std::string Expected;  ///< where a save writes it, relative, UTF-8
};

// Live files: sizes around the 64 KiB chunk, nested folders, long and Latin-1 names.
const std::vector<TImageFile> LiveFiles = {
    {"/EMPTY.TXT", 0, "EMPTY.TXT"},
    {"/ONE.BIN", 1, "ONE.BIN"},
    {"/C65535.BIN", 65535, "C65535.BIN"},
    {"/C65536.BIN", 65536, "C65536.BIN"},
    {"/C65537.BIN", 65537, "C65537.BIN"},
    {"/DOCS/A long file name.txt", 3000, "DOCS/A long file name.txt"},
    {"/DOCS/Caf\xe9 cr\xe8me.txt", 100, "DOCS/Caf\xc3\xa9 cr\xc3\xa8me.txt"},
    {"/DOCS/SUB/DEEP/FILE.DAT", 5000, "DOCS/SUB/DEEP/FILE.DAT"},
    {"/My Folder/Notes for you.md", 777, "My Folder/Notes for you.md"},
};

// Copied in after the live files and then deleted; each lies in consecutive clusters.
const std::vector<TImageFile> DeletedFiles = {
    {"/GONE.TXT", 1234, "_ONE.TXT"},
    {"/Deleted long name.bin", 70000, "Deleted long name.bin"},
    {"/DOCS/OLDNOTE.TXT", 2000, "DOCS/_LDNOTE.TXT"},
    {"/DOCS/SUB/Removed report.doc", 66000, "DOCS/SUB/Removed report.doc"},
    {"/TRASH/T1.TXT", 4000, "_RASH/_1.TXT"},
};

// Every level is listed, since Snapshot reports each folder by itself. /TRASH is missing because
// it is deleted before the image is used.
const std::vector<std::string> LiveFolders = {"DOCS", "DOCS/SUB", "DOCS/SUB/DEEP", "My Folder"};

// Ties the contents to the path, so that mixed-up files show. For "/A" the seed is 7 * 31 + 47 =
// 264, then 264 * 31 + 65 = 8249. The unsigned char keeps Latin-1 bytes above 127 positive, and
// overflow simply wraps.
uint32_t SeedOf(const std::string& path) {
  uint32_t seed = 7;
  for (unsigned char c : path) seed = seed * 31 + c;
  return seed;
}

struct TFatCase {
  const char* Name;
  // Also the key of the image cache: a second case with the same width would get the first one's
  // image, whatever its size.
  int FatBits;
  uint32_t SizeKiB;
  int SectorsPerCluster;
};

/// One image per FAT type, made once for the suite; the tests only read it.
TMtoolsImage* ImageFor(const TFatCase& c) {
  static std::map<int, std::unique_ptr<TMtoolsImage>> images;
  // A missing entry is created empty. It stays empty on failure, so the next test tries again
  // instead of getting a half-filled image.
  auto& image = images[c.FatBits];
  if (image) return image.get();
  auto made = std::make_unique<TMtoolsImage>();
  auto fail = [&made](const char* what) {
    ADD_FAILURE() << what << ": " << made->LastError;
    return nullptr;
  };
  if (!made->Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster)) return fail("mkfs.fat");
  for (const char* folder : {"/DOCS", "/DOCS/SUB", "/DOCS/SUB/DEEP", "/My Folder", "/TRASH"})
    if (!made->MakeDir(folder)) return fail("mmd");
  // Live files go in first and nothing is copied after the deletions below, so no freed cluster is
  // overwritten.
  for (const auto* list : {&LiveFiles, &DeletedFiles})
    for (const TImageFile& f : *list)
      if (!made->CopyIn(f.DosPath, SeededBytes(f.Size, SeedOf(f.DosPath)))) return fail("mcopy");
  for (const TImageFile& f : DeletedFiles)
    if (f.DosPath.rfind("/TRASH/", 0) != 0 && !made->Delete(f.DosPath)) return fail("mdel");
  if (!made->DeleteTree("/TRASH")) return fail("mdeltree");
  image = std::move(made);
  return image.get();
}

class SaveRoundTrip : public testing::TestWithParam<TFatCase> {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat/mtools not installed";
    AppOptions().DeletedUseMultiByte = false;
    // The expected names of deleted files, such as _ONE.TXT, rely on this replacement character.
    AppOptions().DeletedCharAnsi = "_";
    Image = ImageFor(GetParam());
    ASSERT_NE(Image, nullptr);
    // Read before the image is opened, so that a change made while opening shows as well.
    ImageBefore = ReadWholeFile(Image->ImagePath);
    Opened = OpenImageFile(Image->ImagePath);
    ASSERT_TRUE(Opened.Drive && Opened.Drive->LayoutValid);
  }
  void TearDown() override {
    // Empty when SetUp stopped early, as TearDown runs even after a skip or a failed assertion
    // there.
    if (!ImageBefore.empty()) {
      EXPECT_TRUE(ReadWholeFile(Image->ImagePath) == ImageBefore) << "the image changed";
    }
  }

  TOptionsScope Options;
  TMtoolsImage* Image = nullptr;
  std::string ImageBefore;
  TOpenedImage Opened;
  TScriptedMessages Messages;
  TTempDir Dest;
};

TEST_P(SaveRoundTrip, RootReproducesEveryLiveFile) {
  TFATdrive& drive = *Opened.Drive;
  TFixedDirSelect select;
  select.Destination = Dest.Path;  // no trailing "/": added by the save
  TStatusDialog status;
  TSaveSession session;
  SaveItems(drive, ChildrenOf(*drive.RootFolder, false), false, select, &status, &session);

  EXPECT_EQ(select.FatList,
            (std::vector<std::string>{"no FAT (consecutive)", "FAT 1", "FAT 2", "free clusters"}));
  EXPECT_EQ(select.FatIndex, drive.FatChoice);
  std::map<std::string, std::string> expected;
  for (const std::string& folder : LiveFolders) expected[folder] = "<dir>";
  for (const TImageFile& f : LiveFiles)
    expected[f.Expected] = AsText(SeededBytes(f.Size, SeedOf(f.DosPath)));
  // Compares the whole tree, so a file or folder too many fails as well as a missing one.
  EXPECT_EQ(Snapshot(Dest.Path), expected);
  EXPECT_TRUE(Messages.Shown.empty());

  EXPECT_EQ(session.Files, LiveFiles.size());
  EXPECT_EQ(session.Folders, LiveFolders.size());
  // The live sizes add up to 205486; the session's count, the progress maximum and the final
  // position must all equal it.
  uint64_t bytes = 0;
  for (const TImageFile& f : LiveFiles) bytes += f.Size;
  EXPECT_EQ(session.Bytes, bytes);
  EXPECT_EQ(status.MaxValue, bytes);
  EXPECT_EQ(status.Position, bytes);
  EXPECT_EQ(status.UpdateInterval, 0u);
  EXPECT_FALSE(status.Visible);
  // Folders loaded only for the save (and the size count) are unloaded again.
  auto* docs = dynamic_cast<TFATDirectory*>(ChildByName(*drive.RootFolder, "DOCS"));
  ASSERT_NE(docs, nullptr);
  // ChildByName loads only the root's own children, so Children of DOCS is still as the save left
  // it.
  EXPECT_EQ(docs->Children, nullptr);
}

TEST_P(SaveRoundTrip, DeletedReproducesEveryContiguousDeletedFile) {
  TFATdrive& drive = *Opened.Drive;
  TFixedDirSelect select;
  select.Destination = Dest.Path + "/";
  TSaveSession session;
  SaveItems(drive, ChildrenOf(*drive.DeletedFolder, true), true, select, nullptr, &session);

  // The volume's FAT is in use, so deleted data skips the clusters of live files.
  EXPECT_EQ(select.FatList.at(select.FatIndex), "free clusters");
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : Snapshot(Dest.Path))
    if (bytes != "<dir>") files[path] = bytes;
  std::map<std::string, std::string> expected;
  for (const TImageFile& f : DeletedFiles)
    expected[f.Expected] = AsText(SeededBytes(f.Size, SeedOf(f.DosPath)));
  EXPECT_EQ(files, expected);
  EXPECT_EQ(session.Files, DeletedFiles.size());
  EXPECT_TRUE(session.Failed.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, SaveRoundTrip,
                         testing::Values(TFatCase{"Fat12", 12, 1440, 1},
                                         TFatCase{"Fat16", 16, 20000, 4},
                                         TFatCase{"Fat32", 32, 40000, 1}),
                         [](const auto& row) { return std::string(row.param.Name); });

// A live file whose chain jumps over another file is exact only through the FAT.
TEST(SaveFragmented, LiveFileThroughTheFatIsExact) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat/mtools not installed";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(20000, 16, 4)) << image.LastError;
  const std::vector<uint8_t> a = SeededBytes(4096, 1);
  const std::vector<uint8_t> b = SeededBytes(4096, 2);
  const std::vector<uint8_t> c = SeededBytes(4096, 3);
  const std::vector<uint8_t> d = SeededBytes(20000, 4);
  // With 512-byte sectors a cluster is 2048 bytes: A, B and C take 2 each and D needs 10. Deleting
  // B leaves a hole of 2, so a D that starts there has to jump over C.
  ASSERT_TRUE(image.CopyIn("/A.BIN", a) && image.CopyIn("/B.BIN", b) && image.CopyIn("/C.BIN", c));
  ASSERT_TRUE(image.Delete("/B.BIN"));
  ASSERT_TRUE(image.CopyIn("/D.BIN", d)) << image.LastError;
  const std::string before = ReadWholeFile(image.ImagePath);

  TOpenedImage opened = OpenImageFile(image.ImagePath);
  TFATdrive& drive = *opened.Drive;
  auto* file = dynamic_cast<TFATFile*>(ChildByName(*drive.RootFolder, "D.BIN"));
  ASSERT_NE(file, nullptr);
  bool fragmented = false;
  uint32_t cluster = file->FirstCluster;
  // Cluster 0 ends the walk, and the limit of 20 stops it if the chain should loop.
  for (int i = 0; i < 20 && cluster; ++i) {
    uint32_t next = drive.NextCluster(cluster, 1);
    fragmented = fragmented || (next && next != cluster + 1);
    cluster = next;
  }
  // Without a gap both saves would give the same bytes, and the last comparison of contents would
  // fail through no fault of the save.
  ASSERT_TRUE(fragmented) << "mtools laid D.BIN out in one piece; the test needs a gap";

  TScriptedMessages messages;
  // Two folders, so that the second save does not meet the first one's D.BIN and ask about it.
  TTempDir viaFat, consecutive;
  bool replace = false;
  SaveFile(*file, viaFat.Path + "/", 1, nullptr, replace);
  SaveFile(*file, consecutive.Path + "/", 0, nullptr, replace);
  EXPECT_EQ(ReadWholeFile(viaFat.Path + "/D.BIN"), AsText(d));
  const std::string guessed = ReadWholeFile(consecutive.Path + "/D.BIN");
  // The size is right even when the clusters are wrong, so only the contents tell the two saves
  // apart.
  EXPECT_EQ(guessed.size(), d.size());
  EXPECT_NE(guessed, AsText(d)) << "consecutive clusters run into C.BIN";
  EXPECT_TRUE(ReadWholeFile(image.ImagePath) == before);
}

}  // namespace
