// Folder loading in normal and deleted mode on built images: long names, deleted
// entries and their condition, damaged chains and entries, tree and list filling,
// sorting, paths and the recursive visit.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "Sinks.h"
#include "diskfs/Names.h"
#include "diskfs/Stream.h"
#include "settings/Options.h"
#include "support/ImageBuilder.h"
#include "support/OptionsScope.h"
#include "views/Rows.h"

namespace {

// The step of 7 repeats after 256 bytes, so `i / 512` adds 1 per sector to keep the sectors of one
// file apart. With seed 1, byte 0 is 1, byte 1 is 8 and byte 512 is 2, so data read from a
// neighbouring sector does not compare equal.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
  return bytes;
}

// One FAT16 volume with live, deleted and reused entries, 2 sectors per cluster.
class BuiltVolume : public testing::Test {
 protected:
  // The order of the Add calls is the order of the records in the root, and the tests below
  // compare whole name lists in that order. The two options fix how a lost first character is
  // shown: stored names keep the byte 0xE5, display names get "_".
  void SetUp() override {
    AppOptions().DeletedUseMultiByte = false;
    AppOptions().DeletedCharAnsi = "_";
    TImageBuilder& b = Image;
    b = TImageBuilder::Make(FatType16, 5000, 2);
    const TDirRef root = b.Root();
    b.AddRecord(root, TImageBuilder::MakeEntry("TESTVOL    ", AttrVolumeLabel, 0, 0));
    LongFile = b.AddFile(root, "AVERYL~1TXT", Bytes(3000, 1), "A very long file name.txt");
    // A long-name record holds 13 characters, so these 14 need two records, the second with a
    // single character before its terminator.
    b.AddFile(root, "FOURTE~1   ", Bytes(10, 2), "Fourteen chars");
    // 2500 bytes at 1024 per cluster take three clusters. Once deleted, their FAT entries are free
    // and only the position of the first cluster and the size are left to find the data by.
    DeletedLong = b.AddFile(root, "DELETE~1DOC", Bytes(2500, 3), "Deleted long name.doc", true);
    DeletedShort = b.AddFile(root, "GONE    TXT", Bytes(100, 4), "", true);
    Reused = b.AddFile(root, "REUSED  TXT", Bytes(100, 5), "", true);
    b.SetFAT(Reused, b.EndMark());  // its cluster now belongs to something else
    // No data means first cluster 0, so there is no FAT entry from which a condition could be
    // derived.
    b.AddFile(root, "EMPTY   TXT", {}, "", true);
    Docs = b.AddDirectory(root, "DOCS       ");
    b.AddFile(Docs, "LIVE    TXT", Bytes(5, 6));
    OldFile = b.AddFile(Docs, "OLD     TXT", Bytes(700, 7), "", true);
    // Only the entry is marked as deleted: the folder's cluster still begins with its "." record,
    // unlike the overwritten folder made below, which no listing shows.
    Trash = b.AddDirectory(root, "TRASH~1    ", 1, "Trash can folder", true);
    b.AddFile(Trash, "INSIDE  TXT", Bytes(40, 8), "", true);
    const TDirRef overwritten = b.AddDirectory(root, "OVERWR~1   ", 1, "", true);
    // The deleted folder's cluster was reused for file data: no "." any more.
    b.WriteData({overwritten.Cluster}, Bytes(1024, 9));
    // The device is made after the last change to the image, since opening the drive already reads
    // the boot sector from it.
    Device = b.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    ASSERT_TRUE(Drive->LayoutValid);
  }
  TOptionsScope Options;
  TImageBuilder Image;
  // Declared before `Drive`, which is opened on it: members are destroyed in reverse order, so the
  // drive goes first while its device still exists.
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
  uint32_t LongFile = 0, DeletedLong = 0, DeletedShort = 0, Reused = 0, OldFile = 0;
  TDirRef Docs, Trash;
};

// The volume label and the deleted records lie between the live ones and must leave no trace in
// the list; in particular, long-name records of a deleted file must not stick to the next live
// one.
TEST_F(BuiltVolume, NormalModeListsLiveEntriesWithLongNames) {
  TFATDirectory& root = *Drive->RootFolder;
  root.LoadChildren(false, false);
  EXPECT_EQ(ChildNames(root),
            (std::vector<std::string>{"A very long file name.txt", "Fourteen chars", "DOCS"}));
  auto* file = ChildNamed<TFATFile>(root, "A very long file name.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size, 3000u);
  EXPECT_EQ(file->FirstCluster, LongFile);
  EXPECT_EQ(file->Attributes, AttrArchive);
  EXPECT_EQ(file->State, StateLive);
  EXPECT_EQ(file->Condition, ConditionNone);
  EXPECT_EQ(file->Parent, &root);
  // 0x5A21 is a packed FAT date: 45 in the top seven bits is the year 1980 + 45, then month 1 and
  // day 1, which the list test sees as 01.01.2025.
  EXPECT_EQ(file->Date, 0x5A21);
  // The last argument 1 follows the chain in the first FAT. 3000 bytes fill two clusters and 952
  // bytes of a third, so the rest of that cluster must be cut off by the size.
  EXPECT_EQ(ReadWholeFile(*Drive, file->FirstCluster, file->Size, 1), Bytes(3000, 1));
}

// The first argument of LoadChildren admits deleted entries, the second drops live files. Live
// folders stay even then, because deleted files may lie below them.
TEST_F(BuiltVolume, DeletedModeListsFoldersAndDeletedFiles) {
  TFATDirectory& deleted = *Drive->DeletedFolder;
  deleted.LoadChildren(true, true);
  // The literal is split after \xE5 because a hex escape takes in every hex digit that follows:
  // the E of "EUSED" would become part of it. The other names go on with letters that are not hex
  // digits. OVERWR~1 is absent, as its cluster no longer starts like a folder.
  EXPECT_EQ(ChildNames(deleted),
            (std::vector<std::string>{"Deleted long name.doc", "\xE5ONE.TXT",
                                      "\xE5"
                                      "EUSED.TXT",
                                      "\xE5MPTY.TXT", "DOCS", "Trash can folder"}));
  struct TExpect {
    const char* Name;
    uint32_t Cluster;
    uint8_t Condition;
  };
  // The condition comes from the first cluster: still free in the FAT is good, taken by something
  // else is poor. The empty file counts as poor too, although it has no cluster to lose.
  for (const TExpect& e : {TExpect{"Deleted long name.doc", DeletedLong, ConditionGood},
                           TExpect{"\xE5ONE.TXT", DeletedShort, ConditionGood},
                           TExpect{"\xE5"
                                   "EUSED.TXT",
                                   Reused, ConditionPoor},
                           TExpect{"\xE5MPTY.TXT", 0, ConditionPoor}}) {
    auto* file = ChildNamed<TFATFile>(deleted, e.Name);
    ASSERT_NE(file, nullptr) << e.Name;
    EXPECT_EQ(file->State, StateDeleted) << e.Name;
    EXPECT_EQ(file->FirstCluster, e.Cluster) << e.Name;
    EXPECT_EQ(file->Condition, e.Condition) << e.Name;
  }
  auto* docs = ChildNamed<TFATDirectory>(deleted, "DOCS");
  ASSERT_NE(docs, nullptr);
  // DOCS is in the list as a way to its deleted file, and must not be taken for a deleted folder
  // itself.
  EXPECT_EQ(docs->State, StateLive);
  auto* trash = ChildNamed<TFATDirectory>(deleted, "Trash can folder");
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(trash->State, StateDeleted);
  EXPECT_EQ(trash->Condition, ConditionGood);
  EXPECT_EQ(trash->FirstCluster, Trash.Cluster);

  // Below "Deleted" every folder lists only its deleted files.
  docs->LoadChildren(true, true);
  EXPECT_EQ(ChildNames(*docs), (std::vector<std::string>{"\xE5LD.TXT"}));
  trash->LoadChildren(true, true);
  EXPECT_EQ(ChildNames(*trash), (std::vector<std::string>{"\xE5NSIDE.TXT"}));

  // The deleted contiguous file reads back by consecutive clusters.
  auto* gone = ChildNamed<TFATFile>(deleted, "Deleted long name.doc");
  // Mode 0 reads cluster after cluster without the FAT, whose entries for this file are free and
  // so no longer link its three clusters.
  EXPECT_EQ(ReadWholeFile(*Drive, gone->FirstCluster, gone->Size, 0), Bytes(2500, 3));
}

TEST_F(BuiltVolume, DeletedModeWithAllFilesKeepsLiveOnes) {
  TFATDirectory& root = *Drive->RootFolder;
  root.LoadChildren(true, false);
  const auto names = ChildNames(root);
  // Three live entries (two files and DOCS) and five deleted ones (four files and the trash
  // folder). With the second argument true the two live files would go, leaving the six of the
  // test above.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Fourteen chars"), names.end());
}

TEST_F(BuiltVolume, TreeNodesAndHasChildrenMarks) {
  TRecordingTree tree;
  Drive->BuildTree(tree);
  ASSERT_EQ(tree.Nodes.size(), 4u);
  // Node numbers start at 1 and 0 stands for the level above them, so the four top nodes are the
  // children of 0, and node 1 is `Nodes[0]`.
  EXPECT_EQ(tree.ChildCaptions(0),
            (std::vector<std::string>{"Root", "Deleted", "Lost", "Searched"}));
  EXPECT_EQ(tree.Nodes[0].Data.ImageIndex, 0);
  EXPECT_EQ(tree.Nodes[1].Data.ImageIndex, 2);
  EXPECT_EQ(tree.Nodes[2].Data.ImageIndex, 3);
  EXPECT_EQ(tree.Nodes[3].Data.ImageIndex, 4);
  EXPECT_TRUE(tree.Nodes[0].Data.HasChildren);
  EXPECT_TRUE(tree.Nodes[1].Data.HasChildren);
  EXPECT_FALSE(tree.Nodes[2].Data.HasChildren);
  EXPECT_EQ(tree.RootNode, 1u);
  EXPECT_EQ(tree.SearchedNode, 4u);
  EXPECT_EQ(tree.NodeObject(tree.DeletedNode), Drive->DeletedFolder.get());

  // Only folders become nodes: the four deleted files of this level are left to the list.
  Drive->DeletedFolder->AddTreeChildren(tree, tree.DeletedNode, true);
  EXPECT_TRUE(Drive->DeletedFolder->TreeFilled);
  EXPECT_EQ(tree.ChildCaptions(tree.DeletedNode),
            (std::vector<std::string>{"DOCS", "Trash can folder"}));
  const auto& trashNode = tree.Nodes.back();
  EXPECT_EQ(trashNode.Data.ImageIndex, ImageDeletedFolder);
  EXPECT_EQ(trashNode.Data.SelectedIndex, ImageDeletedFolder);
  // The trash folder does hold a file, but the mark is about subfolders, the only thing that
  // expanding a node could show.
  EXPECT_FALSE(trashNode.Data.HasChildren);
  EXPECT_EQ(tree.Depth, 0);
  // One sort for the whole expansion, though it added two nodes.
  EXPECT_EQ(tree.Sorts, 1);
  // A second expansion adds nothing.
  Drive->DeletedFolder->AddTreeChildren(tree, tree.DeletedNode, true);
  // Four nodes from BuildTree and two from the first expansion; `TreeFilled` was set by then.
  EXPECT_EQ(tree.Nodes.size(), 6u);
}

TEST_F(BuiltVolume, ListRowsAndColumns) {
  TRecordingList list;
  Drive->AddListColumns(list);
  ASSERT_EQ(list.Columns.size(), 6u);
  const char* captions[] = {"Name", "Size", "Date modified", "Cluster", "Condition", "Type"};
  const int widths[] = {150, 60, 100, 60, 60, 100};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list.Columns[i].Caption, captions[i]);
    EXPECT_EQ(list.Columns[i].Width, widths[i]);
  }
  // FillList loads the folder by itself: nothing in this test has called LoadChildren before it.
  Drive->DeletedFolder->FillList(list, true);
  EXPECT_EQ(list.Depth, 0);
  EXPECT_EQ(list.Locks, 0);
  ASSERT_EQ(list.Items.size(), 6u);
  // Sorted by name with folders first.
  EXPECT_EQ(list.Items[0].Caption, "DOCS");
  EXPECT_EQ(list.Items[0].ImageIndex, ImageFolder);
  EXPECT_EQ(list.Items[1].Caption, "Trash can folder");
  EXPECT_EQ(list.Items[1].ImageIndex, ImageDeletedFolder);
  // The caption is column 0, so `SubItems[i]` belongs to column i + 1: 0 is Size, 1 the date, 2
  // Cluster, 3 Condition and 4 Type. A folder's Size cell is an empty text, not "0".
  EXPECT_EQ(list.Items[1].SubItems[0], "");
  EXPECT_EQ(list.Items[1].SubItems[3], "good");
  const TListItem* gone = nullptr;
  const TListItem* reused = nullptr;
  // Rows are found by display name, with "_" where the object's own name has 0xE5. The pointers
  // stay valid because the list is not changed after this loop.
  for (const auto& item : list.Items) {
    if (item.Caption == "_ONE.TXT") gone = &item;
    if (item.Caption == "_EUSED.TXT") reused = &item;
  }
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(gone->ImageIndex, ImageDeletedFile);
  ASSERT_EQ(gone->SubItems.size(), 5u);
  EXPECT_EQ(gone->SubItems[0], "100");
  EXPECT_EQ(gone->SubItems[1], "01.01.2025 12:00");
  EXPECT_EQ(gone->SubItems[2], std::to_string(DeletedShort));
  EXPECT_EQ(gone->SubItems[3], "good");
  EXPECT_EQ(reused->SubItems[3], "poor");
  // Renaming changes the object only; the row is refreshed on request.
  auto* file = dynamic_cast<TFATFile*>(gone->Object);
  // Each row carries its object, so an action on a row works on the same TFATFile that the folder
  // loaded.
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Rename("SAVED.TXT"));
  file->Size = 42;
  TListItem row = *gone;
  file->UpdateListItem(row);
  EXPECT_EQ(row.Caption, "SAVED.TXT");
  EXPECT_EQ(row.SubItems[0], "42");
  // A new first character does not touch the clusters, so the condition stays as it was.
  EXPECT_EQ(row.SubItems[3], "good");
}

TEST_F(BuiltVolume, PathsUseDisplayNames) {
  TFATDirectory& deleted = *Drive->DeletedFolder;
  deleted.LoadChildren(true, true);
  auto* docs = ChildNamed<TFATDirectory>(deleted, "DOCS");
  docs->LoadChildren(true, true);
  auto* old = ChildNamed<TFATFile>(*docs, "\xE5LD.TXT");
  ASSERT_NE(old, nullptr);
  std::string path;
  // A null base gives the path from the top, beginning with the name of the "Deleted" folder. Each
  // call replaces the old content of `path`, so one string serves them all.
  docs->GetPath(nullptr, path);
  EXPECT_EQ(path, "Deleted\\DOCS");
  // The base itself is left out of the path, which is why a folder relative to itself gives an
  // empty one.
  docs->GetPath(&deleted, path);
  EXPECT_EQ(path, "DOCS");
  docs->GetPath(docs, path);
  EXPECT_EQ(path, "");
  // For a file the result is the path of its folder, without the file's own name.
  old->GetPath(nullptr, path);
  EXPECT_EQ(path, "Deleted\\DOCS");
  old->GetPath(docs, path);
  EXPECT_EQ(path, "");
  EXPECT_EQ(DisplayNameOf(*old), "_LD.TXT");
}

TEST_F(BuiltVolume, ForEachChildLoadsAndUnloads) {
  TFATDirectory& root = *Drive->RootFolder;
  std::vector<std::string> seen;
  // Names are copied out, not object pointers kept, since children loaded just for the visit are
  // gone when it returns.
  const TChildVisitor visit = [&](TObject& child, void*) {
    seen.push_back(DisplayNameOf(child));
    return true;
  };
  EXPECT_TRUE(root.ForEachChild(visit, true, nullptr, true, true));
  // A folder is visited before its contents, and these come before its next sibling: DOCS, then
  // _LD.TXT, then the trash folder.
  EXPECT_EQ(seen, (std::vector<std::string>{"Deleted long name.doc", "_ONE.TXT", "_EUSED.TXT",
                                            "_MPTY.TXT", "DOCS", "_LD.TXT", "Trash can folder",
                                            "_NSIDE.TXT"}));
  EXPECT_EQ(root.Children, nullptr);  // loaded for the visit only

  root.LoadChildren(false, false);
  seen.clear();
  int calls = 0;
  // Returning false ends the whole visit, and ForEachChild passes that on as its own result. The
  // first call counts to 1 and goes on, the second counts to 2 and stops. `data` is handed through
  // unchanged.
  const TChildVisitor stopAtSecond = [&](TObject&, void* data) {
    EXPECT_EQ(data, &calls);
    return ++calls < 2;
  };
  EXPECT_FALSE(root.ForEachChild(stopAtSecond, false, &calls, true, false));
  EXPECT_EQ(calls, 2);
  EXPECT_NE(root.Children, nullptr);  // was loaded before: stays
  auto* docs = ChildNamed<TFATDirectory>(root, "DOCS");
  // DOCS is the third live entry, so the visit stopped before it and nothing was loaded below it.
  EXPECT_EQ(docs->Children, nullptr);
}

TEST_F(BuiltVolume, CopiesDoNotShareChildren) {
  TFATDirectory& root = *Drive->RootFolder;
  root.LoadChildren(true, true);
  auto* trash = ChildNamed<TFATDirectory>(root, "Trash can folder");
  trash->LoadChildren(true, true);
  // Set by hand, as a new folder starts with false: otherwise the check on the copy could not tell
  // a reset flag from one that had been copied.
  trash->TreeFilled = true;
  TFATDirectory copy;
  trash->CopyTo(copy);
  EXPECT_EQ(copy.Name, trash->Name);
  EXPECT_EQ(copy.FirstCluster, trash->FirstCluster);
  EXPECT_EQ(copy.State, StateDeleted);
  EXPECT_EQ(copy.Children, nullptr);
  EXPECT_FALSE(copy.TreeFilled);
  // The copy keeps enough to read the same clusters again, and builds a child list of its own
  // instead of pointing at the original's objects.
  copy.LoadChildren(true, true);
  EXPECT_EQ(ChildNames(copy), ChildNames(*trash));

  auto* file = ChildNamed<TFATFile>(root, "\xE5ONE.TXT");
  TFATFile fileCopy;
  file->CopyTo(fileCopy);
  EXPECT_EQ(fileCopy.Name, file->Name);
  EXPECT_EQ(fileCopy.Size, 100u);
  EXPECT_EQ(fileCopy.FirstCluster, file->FirstCluster);
  EXPECT_EQ(fileCopy.Attributes, file->Attributes);
  EXPECT_EQ(fileCopy.Condition, ConditionGood);
  // The parent is a plain reference to the same folder, so a copy may only use it while that
  // folder exists.
  EXPECT_EQ(fileCopy.Parent, &root);
}

TEST_F(BuiltVolume, SubdirectoryStartTest) {
  // The test is whether the cluster begins like a subfolder, not whether an entry is live, so the
  // deleted folder passes as well.
  EXPECT_TRUE(IsSubdirectoryStart(*Drive, Docs.Cluster, 0));
  EXPECT_TRUE(IsSubdirectoryStart(*Drive, Trash.Cluster, 0));
  EXPECT_FALSE(IsSubdirectoryStart(*Drive, LongFile, 0));
  EXPECT_FALSE(IsSubdirectoryStart(*Drive, 0, 0));
  // The FAT16 root lies in a fixed area and has no cluster number, and it holds no "." record, so
  // it is not a subdirectory start even when its sector is given. 99999 below exceeds any 16-bit
  // cluster number.
  EXPECT_FALSE(IsSubdirectoryStart(*Drive, 0, Drive->RootDirSector));
  EXPECT_FALSE(IsSubdirectoryStart(*Drive, 99999, 0));
}

TEST(ListOrder, FoldersFirstThenColumnOrder) {
  TFATDirectory parent;
  TFATDirectory folderA;
  TFATFile file9;
  TFATFile file10;
  // Rows as the list fill makes them, each text with its value; size -1 is an
  // empty Size cell, as a folder's.
  auto row = [](TObject* object, TRowKind kind, const std::string& caption, long long size, int day,
                int month, int year, int hour, int minute, uint32_t cluster) {
    TListItem item = NewListRow(object, kind, caption, false);
    if (size < 0)
      ClearRowSize(item);
    else
      SetRowSize(item, uint32_t(size), false);
    // FAT packing: 15.12.2002 becomes 22 << 9 | 12 << 5 | 15 = 11663. The time below puts the hour
    // above bit 11 and the minute above bit 5, with the seconds left at 0.
    const uint16_t date = year == 0 ? 0 : uint16_t((year - 1980) << 9 | month << 5 | day);
    SetRowDate(item, uint16_t(hour << 11 | minute << 5), date);
    SetRowCluster(item, cluster);
    return item;
  };
  constexpr TRowKind Folder = TRowKind::Folder;
  constexpr TRowKind File = TRowKind::File;
  const TListItem dir = row(&folderA, Folder, "Zeta", -1, 15, 12, 2002, 10, 0, 12);
  const TListItem nine = row(&file9, File, "b", 9, 1, 2, 2003, 9, 0, 100);
  const TListItem ten = row(&file10, File, "a", 10, 15, 12, 2002, 23, 59, 20);
  EXPECT_EQ(ten.SubItems[1], "15.12.2002 23:59");
  // Folders lead in each column, whatever the values: by name alone "Zeta" would follow "b". Both
  // directions are checked because a sort needs the comparison to be antisymmetric.
  for (int column = 0; column < 6; ++column) {
    EXPECT_EQ(parent.CompareItems(dir, nine, column), -1) << column;
    EXPECT_EQ(parent.CompareItems(nine, dir, column), 1) << column;
  }
  // Values are compared, not the cell texts: as text "10" would come before "9", and in the
  // cluster column "100" before "20".
  EXPECT_EQ(parent.CompareItems(nine, ten, 1), -1);  // 9 before 10
  EXPECT_EQ(parent.CompareItems(ten, nine, 1), 1);
  EXPECT_EQ(parent.CompareItems(ten, nine, 3), -1);  // cluster 20 before 100
  // Text order would put "01.02.2003" first, since it begins with the day.
  EXPECT_EQ(parent.CompareItems(ten, nine, 2), -1);  // 15.12.2002 before 01.02.2003
  EXPECT_EQ(parent.CompareItems(nine, ten, 2), 1);
  EXPECT_EQ(parent.CompareItems(ten, nine, 0), -1);  // "a" before "b"
  const TListItem sameDay = row(&file9, File, "c", 1, 15, 12, 2002, 8, 0, 1);
  EXPECT_EQ(parent.CompareItems(ten, sameDay, 2), 0);  // time is not compared
  // A file with an empty Size cell, not a folder, so that the comparison by size is reached
  // instead of being settled by the folder rule.
  const TListItem zeroDate = row(&file9, File, "d", -1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(zeroDate.SubItems[1], "00.00.1980 00:00");
  EXPECT_EQ(parent.CompareItems(ten, zeroDate, 2), 0);       // not a date: equal
  EXPECT_EQ(parent.CompareItems(zeroDate, sameDay, 1), -1);  // empty size is 0
}

// --- Damaged directories and entries.

struct TNextCase {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* Name;
  // No FAT16 entry can hold that marker, so it cannot be mistaken for a value to write; the test
  // replaces it once the image knows its cluster count.
  uint32_t Next;  // 0xFFFFFFFF: one past the last cluster
};

class DirectoryEndTest : public testing::TestWithParam<TNextCase> {};

TEST_P(DirectoryEndTest, EndsWhereTheChainLeavesTheDataClusters) {
  // One sector per cluster gives room for 16 records: "." and ".." and the 14 files below fill it
  // exactly. With no empty record to end the list, the reader has to ask the FAT for a next
  // cluster.
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const TDirRef dir = image.AddDirectory(image.Root(), "FULL");
  for (int i = 0; i < 14; ++i) {
    image.AddRecord(dir, TImageBuilder::MakeEntry('F' + std::to_string(10 + i) + "     TXT",
                                                  AttrArchive, 0, 0));
  }
  // Cluster numbers start at 2, so the last one is ClusterCount() + 1 and this is the first number
  // past it.
  const uint32_t next = GetParam().Next == 0xFFFFFFFF ? image.ClusterCount() + 2 : GetParam().Next;
  image.SetFAT(dir.Cluster, next);
  // Cluster 2 (where "cluster 0" would be taken) holds more records that must not show.
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  drive->RootFolder->LoadChildren(false, false);
  auto* full = ChildNamed<TFATDirectory>(*drive->RootFolder, "FULL");
  ASSERT_NE(full, nullptr);
  // Deleted entries are admitted too, so stray records of either kind from a wrongly read cluster
  // would raise the count.
  full->LoadChildren(true, false);
  EXPECT_EQ(full->Children->size(), 14u);
}

// None of these is a FAT16 end mark, which begin at 0xFFF8, yet each must end the folder just as
// one would.
INSTANTIATE_TEST_SUITE_P(Table, DirectoryEndTest,
                         testing::Values(TNextCase{"Free", 0}, TNextCase{"Reserved", 1},
                                         TNextCase{"Bad", 0xFFF7},
                                         TNextCase{"BeyondLast", 0xFFFFFFFF},
                                         TNextCase{"InUseRangeButTooLarge", 0xFFF0}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(DamagedEntries, ClustersOutsideTheDataAreaReadNothing) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const TDirRef root = image.Root();
  image.AddRecord(root, TImageBuilder::MakeEntry("FAR     BIN", AttrArchive, 60000, 1000));
  image.AddRecord(root, TImageBuilder::MakeEntry("ONE     BIN", AttrArchive, 1, 1000));
  // The low 16 bits are 0, so this start lies outside the data clusters whether or not the high
  // half is taken into account.
  image.AddRecord(root, TImageBuilder::MakeEntry("FARDIR     ", AttrDirectory, 0x00FF0000, 0));
  // Cluster 0 in a ".." record means the root, but in an ordinary folder entry it must not make
  // the root's records appear below this folder.
  image.AddRecord(root, TImageBuilder::MakeEntry("ZERODIR    ", AttrDirectory, 0, 0));
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  TFATDirectory& folder = *drive->RootFolder;
  folder.LoadChildren(false, false);
  EXPECT_EQ(ChildNames(folder),
            (std::vector<std::string>{"FAR.BIN", "ONE.BIN", "FARDIR", "ZERODIR"}));
  for (const char* name : {"FAR.BIN", "ONE.BIN"}) {
    auto* file = ChildNamed<TFATFile>(folder, name);
    TFileReadState state;
    TFATdrive::InitFileRead(file->FirstCluster, file->Size, state);
    std::vector<uint8_t> buffer(1000);
    // Starts at 1 so that the 0 expected below proves that the failed read has set it.
    uint32_t got = 1;
    EXPECT_FALSE(drive->ReadFileData(state, 1000, got, 1, buffer.data())) << name;
    EXPECT_EQ(got, 0u) << name;
    TFATStream stream(*drive, 0, file->Size, file->FirstCluster);
    EXPECT_EQ(stream.Read(buffer.data(), 1000), 0) << name;
    // A seek is judged by the file size alone, so 500 of 1000 is accepted; that no cluster backs
    // the position shows only in the read.
    EXPECT_EQ(stream.Seek(500, TFATStream::FromBeginning), 500);
    EXPECT_EQ(stream.Read(buffer.data(), 1000), 0) << name;
  }
  for (const char* name : {"FARDIR", "ZERODIR"}) {
    auto* dir = ChildNamed<TFATDirectory>(folder, name);
    EXPECT_FALSE(dir->ScanForSubfolders(true)) << name;
    dir->LoadChildren(true, false);
    // A folder that cannot be read still gets a child list, an empty one, so `Children` may be
    // dereferenced after LoadChildren.
    EXPECT_TRUE(dir->Children->empty()) << name;
  }
}

TEST(DamagedChains, LoopingFatChainEndsWhereItLoops) {
  TImageBuilder image = DamagedImages::LoopingFatChain();
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  drive->RootFolder->LoadChildren(false, false);
  auto* loop = ChildNamed<TFATFile>(*drive->RootFolder, "LOOP.BIN");
  ASSERT_NE(loop, nullptr);
  // Three clusters, then the chain comes back to its start: 64 clusters of size
  // would repeat them, so the read ends after the three.
  const std::vector<uint8_t> data = ReadWholeFile(*drive, loop->FirstCluster, loop->Size, 1, 1000);
  ASSERT_EQ(data.size(), 3u * 512);
  // Each cluster of the loop starts with its own digit, which shows that the three came in chain
  // order and none came twice.
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(data[c * 512], '1' + c) << c;
  TFATStream stream(*drive, 1, loop->Size, loop->FirstCluster);
  // Position 20483 is inside the stated 32768 bytes, so the seek succeeds, but the chain has only
  // 1536 and the read gives nothing. The stream stays usable: 1027 is byte 3 of the third cluster
  // and reads as '3'.
  EXPECT_EQ(stream.Seek(40 * 512 + 3, TFATStream::FromBeginning), 40 * 512 + 3);
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_EQ(stream.Seek(2 * 512 + 3, TFATStream::FromBeginning), 2 * 512 + 3);
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, '3');
  // The read state still tells of the loop after a later read that succeeded: three clusters of
  // 512 bytes were reachable.
  EXPECT_EQ(DataEndText(stream.ReadState),
            "chain ends after 1536 of 32768 bytes: it loops back to cluster " +
                std::to_string(loop->FirstCluster));
}

TEST(DamagedChains, DirectoryContainingItselfEnds) {
  TImageBuilder image = DamagedImages::DirectoryContainingItself();
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  TFATDirectory& root = *drive->RootFolder;
  root.LoadChildren(false, false);
  auto* self = ChildNamed<TFATDirectory>(root, "SELF");
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->ScanForSubfolders(false));
  self->LoadChildren(false, false);
  // The looping chain is read at most a few rounds, never 65536 records.
  EXPECT_GE(self->Children->size(), 30u);
  EXPECT_LE(self->Children->size(), 3u * 30);
  // Drops what was loaded by hand, so the visit below has to do its own loading and meets the loop
  // itself.
  self->ClearChildren();
  self->Children.reset();

  size_t visits = 0;
  std::set<std::string> names;
  const TChildVisitor count = [&](TObject& child, void*) {
    ++visits;
    names.insert(DisplayNameOf(child));
    return true;
  };
  // `self` pointed to a child of the root and must not be used from here on.
  root.ClearChildren();
  root.Children.reset();
  EXPECT_TRUE(root.ForEachChild(count, false, nullptr, true, false));
  // An upper bound, since the looping chain may repeat some records. Entering SELF again at each
  // level would go far beyond it, while the two names below show that the walk did not stop too
  // early.
  EXPECT_LE(visits, 200u);
  EXPECT_TRUE(names.count("INNER"));
  EXPECT_TRUE(names.count("F128.TXT"));
}

TEST(DamagedChains, Fat32FolderPointingAtTheRootIsNotEntered) {
  TImageBuilder image = DamagedImages::Fat32DirectoryPointingAtRoot();
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  // On FAT32 the root is an ordinary cluster chain, so a folder entry can carry its number; on the
  // other types the case could not arise.
  ASSERT_EQ(drive->FATType, FatType32);
  std::vector<std::string> seen;
  const TChildVisitor visit = [&](TObject& child, void*) {
    seen.push_back(DisplayNameOf(child));
    return true;
  };
  EXPECT_TRUE(drive->RootFolder->ForEachChild(visit, false, nullptr, true, false));
  // Each name comes once. Had ROOTLINK been entered, the root's entries would follow it a second
  // time.
  EXPECT_EQ(seen, (std::vector<std::string>{"BACK", "ROOTLINK", "HELLO.TXT"}));
}

TEST(DamagedChains, DeepTreeIsVisitedWithoutRecursion) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  TDirRef dir = image.Root();
  // Each new folder becomes the parent of the next, giving a single path 3000 levels deep with the
  // file at its end: 3001 visits.
  for (int depth = 0; depth < 3000; ++depth) dir = image.AddDirectory(dir, "D");
  image.AddFile(dir, "BOTTOM  TXT", {'b'});
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  size_t visits = 0;
  bool bottom = false;
  const TChildVisitor visit = [&](TObject& child, void*) {
    ++visits;
    bottom = bottom || DisplayNameOf(child) == "BOTTOM.TXT";
    return true;
  };
  EXPECT_TRUE(drive->RootFolder->ForEachChild(visit, false, nullptr, true, false));
  EXPECT_EQ(visits, 3001u);
  EXPECT_TRUE(bottom);
}

}  // namespace

namespace {

TEST(DamagedChains, DeeplyLoadedTreeIsFreedWithoutRecursion) {
  auto top = std::make_unique<TFATDirectory>();
  TFATDirectory* folder = top.get();
  for (int depth = 0; depth < 300000; ++depth) {
    // AddChild takes ownership and returns a plain pointer to the child, so the whole chain hangs
    // on `top` and `folder` only marks its lower end.
    folder = static_cast<TFATDirectory*>(folder->AddChild(std::make_unique<TFATDirectory>()));
  }
  folder->AddChild(std::make_unique<TFATFile>());
  top.reset();  // would overflow the stack if each level freed the next
  SUCCEED();
}

}  // namespace

namespace {

TEST(LongNames, LiveEntryWithAnotherChecksumKeepsItsShortName) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const TDirRef root = image.Root();
  // 17 characters take two long-name records, so the short entry is the third record of the root,
  // at index 2. The long records hold a checksum of the 11 name bytes, which no longer fits once
  // those are changed.
  image.AddLongNameEntry(root, "Old long name.txt",
                         TImageBuilder::MakeEntry("OLDLON~1TXT", AttrArchive, 0, 0));
  // A system without long names renamed the file: only its short entry changed.
  std::memcpy(image.SectorData(image.RootDirSector()) + 2 * DirEntrySize, "RENAMED TXT", 11);
  // The counterpart: an untouched entry right after the mismatched one must still get its long
  // name.
  image.AddLongNameEntry(root, "Kept long name.txt",
                         TImageBuilder::MakeEntry("KEPTLO~1TXT", AttrArchive, 0, 0));
  // Deletion overwrites the first byte of the short name, so the stored checksum cannot match the
  // entry as it stands; a deleted entry is expected to keep its long name all the same.
  image.AddLongNameEntry(root, "Gone long name.txt",
                         TImageBuilder::MakeEntry("GONELO~1TXT", AttrArchive, 0, 0), true);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  drive->RootFolder->LoadChildren(true, false);
  EXPECT_EQ(ChildNames(*drive->RootFolder),
            (std::vector<std::string>{"RENAMED.TXT", "Kept long name.txt", "Gone long name.txt"}));
}

}  // namespace
