// The FAT chain walk under every way a chain can break, the allocation bitmap
// and its length, the up-case table and its checksum, and a file's runs with
// its valid and allocated lengths.
#include <gtest/gtest.h>

#include "ExfatSupport.h"
#include "common/Endian.h"
#include "support/MtoolsImage.h"

namespace {

// One FAT layout and the outcome expected from walking it. Runs are compared for exact equality,
// so they hold the clusters in chain order with neighbours merged: 100 to 101 to 200 to 50 gives
// {100, 2}, {200, 1}, {50, 1}.
struct TChainCase {
  const char* Name;
  std::vector<std::pair<uint32_t, uint32_t>> Fat;  // cluster, value
  uint32_t First;
  // Upper bound of the walk in clusters. A chain of three walked with 2 gives two clusters, Ended
  // false and no problem, so a walk cut short by its bound is not an error.
  uint64_t Max;
  std::vector<TExfatRun> Runs;
  // True only where the walk met the end mark. Both a bounded and a broken walk leave it false;
  // Problem tells the two apart.
  bool Ended;
  const char* Problem;  // part of it; "" for none
};

class ExfatChains : public testing::TestWithParam<TChainCase> {};

TEST_P(ExfatChains, WalkStopsWhereTheChainBreaks) {
  const TChainCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  for (auto [cluster, value] : c.Fat) b.SetFat(cluster, value);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  const TExfatChain chain = volume.Chain(c.First, c.Max);
  // The cluster total is derived from the expected runs, so a case need not state it: "Pieces"
  // sums 2 + 1 + 1 to 4.
  EXPECT_EQ(chain.Runs, c.Runs);
  uint64_t clusters = 0;
  for (const TExfatRun& r : c.Runs) clusters += r.Count;
  EXPECT_EQ(chain.Clusters, clusters);
  EXPECT_EQ(chain.Ended, c.Ended);
  // The empty string needs its own branch: find("") matches at position 0 of any text, so without
  // it a case that expects no problem would accept every message.
  if (*c.Problem == 0)
    EXPECT_EQ(chain.Problem, "");
  else
    EXPECT_NE(chain.Problem.find(c.Problem), std::string::npos) << chain.Problem;
}

// The FAT value that ends a chain; a walk that reaches it reports Ended.
constexpr uint32_t End = 0xFFFFFFFF;

// The heap has 300 clusters numbered from 2, so 301 is the last valid one and 302 the first
// outside. In the broken chains the cluster holding the bad link still counts, only its target is
// dropped: 100 to 101 to 302 keeps {100, 2}. In a loop each cluster counts once: 10 to 20 with 20
// linking back to 14 keeps {10, 11}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatChains,
    testing::Values(
        TChainCase{"Straight", {{100, 101}, {101, 102}, {102, End}}, 100, 50, {{100, 3}}, true, ""},
        TChainCase{"Pieces",
                   {{100, 101}, {101, 200}, {200, 50}, {50, End}},
                   100,
                   50,
                   {{100, 2}, {200, 1}, {50, 1}},
                   true,
                   ""},
        TChainCase{
            "BoundByNeed", {{100, 101}, {101, 102}, {102, End}}, 100, 2, {{100, 2}}, false, ""},
        TChainCase{
            "SelfLoop", {{100, 100}}, 100, 1000, {{100, 1}}, false, "loops back to cluster 100"},
        TChainCase{"LoopToStart",
                   {{100, 101}, {101, 102}, {102, 100}},
                   100,
                   1000,
                   {{100, 3}},
                   false,
                   "loops"},
        // A long lead-in, then a loop of seven clusters far from the start.
        TChainCase{"LoopLater",
                   {{10, 11},
                    {11, 12},
                    {12, 13},
                    {13, 14},
                    {14, 15},
                    {15, 16},
                    {16, 17},
                    {17, 18},
                    {18, 19},
                    {19, 20},
                    {20, 14}},
                   10,
                   1000,
                   {{10, 11}},
                   false,
                   "loops"},
        TChainCase{"OutsideHeap",
                   {{100, 101}, {101, 302}},
                   100,
                   50,
                   {{100, 2}},
                   false,
                   "links to 302, outside the heap"},
        TChainCase{"LinkToZero", {{100, 0}}, 100, 50, {{100, 1}}, false, "links to 0"},
        TChainCase{"BadMark", {{100, 0xFFFFFFF7}}, 100, 50, {{100, 1}}, false, "bad-cluster"},
        TChainCase{"FirstOutside", {}, 1, 50, {}, false, "first cluster 1 is outside"},
        TChainCase{"FirstPastHeap", {}, 302, 50, {}, false, "first cluster 302"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ExfatChains, WholeHeapLoopEndsWithinItsLength) {
  // Every cluster links to the next and the last back to the first: the walk
  // stops at the loop, never runs on.
  TExfatImageBuilder b;
  b.Format();
  // Links 2 to 3 up to 300 to 301; the line after closes the ring. This also overwrites the links
  // of the bitmap, up-case table and root in clusters 2 to 4, so Open has to succeed although the
  // root's own chain now loops.
  for (uint32_t c = 2; c < 301; ++c) b.SetFat(c, c + 1);
  b.SetFat(301, 2);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  // With no useful bound given, only the loop detection can end this walk. The result must be 300,
  // each cluster of the heap counted once.
  const TExfatChain chain = volume.Chain(2, UINT64_MAX);
  EXPECT_EQ(chain.Clusters, 300u);
  EXPECT_NE(chain.Problem.find("loops"), std::string::npos) << chain.Problem;
}

TEST(ExfatBitmap, FreeClustersAndNextFreeFollowTheBits) {
  TExfatImageBuilder b;
  b.Format();  // clusters 2 (bitmap), 3 (up-case table), 4 (root) in use
  b.SetBitmapBit(9, true);
  b.SetBitmapBit(10, true);
  // Marks 12 to 51. Bit 0 stands for cluster 2, so these are bits 10 to 49: part of one byte, four
  // full bytes and part of another, which makes the search below pass partly and wholly used
  // bytes.
  for (uint32_t c = 12; c < 12 + 40; ++c) b.SetBitmapBit(c, true);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  const TExfatBitmap& bitmap = volume.Bitmap;
  ASSERT_TRUE(bitmap.Loaded());
  EXPECT_FALSE(bitmap.IsFree(4));
  EXPECT_TRUE(bitmap.IsFree(5));
  // Numbers outside 2 to 301 name no cluster and are reported as not free, so a caller cannot be
  // told to use one.
  EXPECT_FALSE(bitmap.IsFree(0));
  EXPECT_FALSE(bitmap.IsFree(302));  // past the heap
  EXPECT_TRUE(bitmap.IsFree(301));
  // A start below the first cluster is accepted; the search then finds 5, the first one after the
  // three that Format uses.
  EXPECT_EQ(bitmap.NextFree(0), 5u);
  EXPECT_EQ(bitmap.NextFree(9), 11u);
  EXPECT_EQ(bitmap.NextFree(12), 52u);
  // 0 means that no free cluster was found. It cannot be mistaken for a result because cluster
  // numbers start at 2.
  EXPECT_EQ(bitmap.NextFree(302), 0u);
  EXPECT_EQ(bitmap.FreeCount(), 300u - 3 - 2 - 40);
}

// A length written into the bitmap's directory entry and what the volume makes of it. The true
// need is 38 bytes: 300 clusters at one bit each, rounded up from 37.5.
struct TBitmapLengthCase {
  const char* Name;
  uint64_t Length;
  bool LastFree;  // the heap's last cluster counts as free
  const char* Note;
};

class ExfatBitmapLength : public testing::TestWithParam<TBitmapLengthCase> {};

TEST_P(ExfatBitmapLength, LengthThatDisagreesIsNotedAndClamped) {
  const TBitmapLengthCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  // The bitmap entry follows the label in the root's first cluster.
  uint8_t* entry = b.Image.data() + b.ClusterOffset(b.Root()) + 32;
  // Makes sure the patch below hits the bitmap entry; if the builder ordered the root differently,
  // the length would land in some other entry.
  ASSERT_EQ(entry[0], 0x81);
  // The length is a 64-bit little-endian field stored as two halves. For 2^40 the low half is 0
  // and the high half 256.
  StoreLE32(entry + 24, static_cast<uint32_t>(c.Length));
  StoreLE32(entry + 28, static_cast<uint32_t>(c.Length >> 32));
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  std::string notes;
  for (const std::string& n : volume.Notes) notes += n + "\n";
  EXPECT_NE(notes.find(c.Note), std::string::npos) << notes;
  // Cluster 301 is bit 299, in byte 37. A bitmap of 20 bytes describes only 160 clusters, 2 to
  // 161, so 301 is unknown and must count as used; the longer ones do cover it.
  EXPECT_EQ(volume.Bitmap.IsFree(301), c.LastFree);
  EXPECT_TRUE(volume.Bitmap.Loaded());
}

// "Huge" claims far more than the image holds, and the reader fails past the image's end. The
// bitmap can only load here if the read is cut to the needed bytes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatBitmapLength,
    testing::Values(TBitmapLengthCase{"Short", 20, false, "holds 20 bytes, 300 clusters need 38"},
                    TBitmapLengthCase{"Long", 4000, true, "holds 4000 bytes"},
                    // Far beyond the heap: read no more than the clusters need.
                    TBitmapLengthCase{"Huge", uint64_t{1} << 40, true, "holds 1099511627776"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ExfatUpcase, TableChecksumGuardsTheMapping) {
  TExfatImageBuilder b;
  b.Format();
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  ASSERT_TRUE(volume.Upcase.FromVolume());
  EXPECT_TRUE(volume.Upcase.EqualUtf8("жéz", "ЖÉZ"));
  EXPECT_FALSE(volume.Upcase.EqualUtf8("ä", "Ä"));  // the builder's table leaves ä alone
  // The last 16-bit unit maps to itself, which checks the upper edge of the table.
  EXPECT_EQ(volume.Upcase.Up(0xFFFF), 0xFFFF);

  // One changed unit: the checksum fails and ASCII case is all that is left.
  b.Image[b.ClusterOffset(b.UpcaseCluster()) + 4] ^= 1;
  // The same volume object is opened again, so what the first Open loaded must be replaced: the
  // mapping from the volume has to be gone, and exactly one note may remain.
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  EXPECT_FALSE(volume.Upcase.FromVolume());
  ASSERT_EQ(volume.Notes.size(), 1u);
  EXPECT_NE(volume.Notes[0].find("up-case table sums to"), std::string::npos) << volume.Notes[0];
  EXPECT_TRUE(volume.Upcase.EqualUtf8("Readme.TXT", "README.txt"));
  EXPECT_FALSE(volume.Upcase.EqualUtf8("ж", "Ж"));
}

TEST(ExfatUpcase, TableThatMapsPastTheLastCharacterIsRefused) {
  // Runs that add up to more than 65536 characters.
  std::vector<uint8_t> table;
  // Little-endian 16-bit units. 0xFFFF announces a run of unchanged characters and the next unit
  // is its length: 65535, then 0x0010 for 16 more, so the final unit would map character 65551.
  for (uint16_t u : {0xFFFF, 0xFFFF, 0xFFFF, 0x0010, 0x0041}) {
    table.push_back(static_cast<uint8_t>(u));
    table.push_back(static_cast<uint8_t>(u >> 8));
  }
  TExfatUpcase upcase;
  std::string reason;
  // The checksum passed in is the table's real one, so the refusal can only come from the mapping
  // itself and not from a failed sum.
  EXPECT_FALSE(upcase.Load(table.data(), table.size(),
                           ExfatTableChecksum(table.data(), table.size()), reason));
  EXPECT_NE(reason.find("past U+FFFF"), std::string::npos) << reason;
  EXPECT_FALSE(upcase.FromVolume());
  // After a refused load the object still works with its ASCII mapping.
  EXPECT_EQ(upcase.Up('a'), 'A');
}

// The lengths handed to FileLayout for a file of three 4096-byte clusters, and what a read from
// offset 0 must then give. Valid is the part stored on disk; from there to Length a reader gets
// zeros.
struct TLayoutCase {
  const char* Name;
  bool NoFatChain;
  uint64_t Valid;
  uint64_t Length;
  uint32_t ChainBreakAfter;  // clusters kept in the chain; 0: whole
  size_t ReadBytes;          // bytes ReadFile gives from offset 0
  // Also the expected result of ReadFile. A broken chain can still be complete: with 3000 valid
  // bytes the first cluster holds all that is stored, and the remaining bytes up to 12288 are
  // zeros that need no cluster.
  bool Complete;
  const char* Problem;
};

class ExfatFileLayouts : public testing::TestWithParam<TLayoutCase> {};

TEST_P(ExfatFileLayouts, RunsCoverTheLengthsAndZerosFollowTheValidBytes) {
  const TLayoutCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  f.Name = "f";
  f.NoFatChain = c.NoFatChain;
  f.Fragmented = !c.NoFatChain;  // reads cross from run to run
  f.Data = PatternBytes(3 * 4096, 1);
  const uint32_t first = b.AddFile(b.Root(), f).FirstCluster;
  // A fragmented file's clusters lie two apart, so the n-th is first + 2 * (n - 1). Clearing its
  // link keeps n clusters: for 1 the first cluster's own link becomes 0.
  if (c.ChainBreakAfter) b.SetFat(first + 2 * (c.ChainBreakAfter - 1), 0);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  // The lengths go in directly, leaving the directory entry as the builder wrote it; a case can
  // thus claim any length without the entry's checksum getting in the way.
  const TExfatFileLayout layout = volume.FileLayout(first, c.NoFatChain, c.Valid, c.Length);
  EXPECT_EQ(layout.Complete(), c.Complete);
  if (*c.Problem == 0)
    EXPECT_EQ(layout.Problem, "");
  else
    EXPECT_NE(layout.Problem.find(c.Problem), std::string::npos) << layout.Problem;
  // Ten bytes more than the file has, so the count must stop at the file's length and not at the
  // buffer's. The 0xEE filler shows that the zeros checked later were written by ReadFile.
  std::vector<uint8_t> out(static_cast<size_t>(c.Length) + 10, 0xEE);
  size_t got = 0;
  const bool ok = volume.ReadFile(layout, 0, out.data(), out.size(), got);
  EXPECT_EQ(ok, c.Complete);
  EXPECT_EQ(got, c.ReadBytes);
  // Reads in odd pieces give the same bytes as one read.
  if (ok) {
    std::vector<uint8_t> pieces(got);
    // Steps of 1000 do not line up with clusters: the piece at 4000 crosses the boundary at 4096,
    // and the last piece of 12288 bytes is 288 long.
    for (size_t at = 0; at < got; at += 1000) {
      size_t n = 0;
      ASSERT_TRUE(
          volume.ReadFile(layout, at, pieces.data() + at, std::min<size_t>(1000, got - at), n));
    }
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), out.begin()));
    // The smaller of the two, as a valid length beyond the file's length stores nothing more:
    // 20000 against 12288 compares 12288 bytes, which is all f.Data has.
    const size_t valid = static_cast<size_t>(std::min(c.Valid, c.Length));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + valid, f.Data.begin()));
    EXPECT_TRUE(
        std::all_of(out.begin() + valid, out.begin() + got, [](uint8_t v) { return v == 0; }));
  }
}

// In "PastHeapEnd" the file starts at cluster 5, so 302 - 5 = 297 clusters remain up to the heap's
// end, and the read returns those bytes but reports failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatFileLayouts,
    testing::Values(TLayoutCase{"Chained", false, 12288, 12288, 0, 12288, true, ""},
                    TLayoutCase{"Contiguous", true, 12288, 12288, 0, 12288, true, ""},
                    TLayoutCase{"HalfValid", false, 5000, 12288, 0, 12288, true, ""},
                    TLayoutCase{"NothingValid", true, 0, 12288, 0, 12288, true, ""},
                    TLayoutCase{"ValidBeyondLength", false, 20000, 12288, 0, 12288, true,
                                "valid data length is beyond"},
                    // The chain breaks after one cluster: what lies past it is not guessed.
                    TLayoutCase{"ChainBroken", false, 12288, 12288, 1, 4096, false, "links to 0"},
                    TLayoutCase{"BrokenPastValid", false, 3000, 12288, 1, 12288, true,
                                "links to 0"},
                    // A contiguous file longer than the heap is clamped at its end (297 clusters
                    // after the bitmap, up-case table and root).
                    TLayoutCase{"PastHeapEnd", true, 2000000, 2000000, 0, 297 * 4096, false,
                                "past the heap's end"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace

namespace {

TEST(ExfatChains, TwoFatVolumeWalksTheActiveFat) {
  TExfatImageBuilder b;
  b.Format();
  b.SetFat(100, 101);
  b.SetFat(101, 0xFFFFFFFF);
  // The second FAT follows the first; in it 100 links elsewhere.
  const uint32_t fatBytes = LoadLE32(b.Sector(0) + 84) * b.BytesPerSector();
  uint8_t* fat1 = b.Sector(32);
  // The second FAT starts as an exact copy, so the bitmap, up-case table and root keep their links
  // in it and only cluster 100 differs.
  std::copy_n(fat1, fatBytes, fat1 + fatBytes);
  StoreLE32(fat1 + fatBytes + 100 * 4, 0xFFFFFFFF);
  b.Sector(0)[110] = 2;
  // The number of FATs just changed is covered by the boot checksum, so the sum must be renewed
  // before Open. The flags set in the loop are not, and can change without this step.
  b.WriteChecksum(0);
  for (uint16_t flags : {0, 1}) {
    StoreLE16(b.Sector(0) + 106, flags);  // outside the checksum
    TExfatVolume volume;
    ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
    EXPECT_EQ(volume.Boot.ActiveFat(), flags);
    // The first FAT links 100 to 101 and ends, two clusters; the second ends at 100 itself, one
    // cluster.
    EXPECT_EQ(volume.Chain(100, 10).Clusters, flags ? 1u : 2u);
    EXPECT_TRUE(volume.Bitmap.Loaded());  // the one bitmap serves both
  }
}

}  // namespace

namespace {

// A deleted file, a change made to the volume after it was placed, and the way its clusters must
// then be found.
struct TDeletedCase {
  const char* Name;
  bool NoFatChain;
  bool Fragmented;
  void (*Change)(TExfatImageBuilder& b, uint32_t first);
  TExfatDeletedRead How;
  // Relative numbers keep the cases independent of where the builder places the file; the test
  // subtracts the first cluster before comparing.
  std::vector<TExfatRun> Runs;  // relative to the first cluster
  bool SameBytes;               // the file's own bytes come back
};

class ExfatDeletedLayouts : public testing::TestWithParam<TDeletedCase> {};

TEST_P(ExfatDeletedLayouts, ChainOnlyWhereItIsWholeAndFree) {
  const TDeletedCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  f.Name = "gone.bin";
  // 12188 bytes still take three clusters but leave the last one partly unused, so the read has to
  // end inside it.
  f.Data = PatternBytes(3 * 4096 - 100, 3);
  f.NoFatChain = c.NoFatChain;
  f.Fragmented = c.Fragmented;
  f.Deleted = true;
  const uint32_t first = b.AddFile(b.Root(), f).FirstCluster;
  c.Change(b, first);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_EQ(sets.size(), 1u);
  TExfatDeletedRead how;
  const TExfatFileLayout layout = volume.DeletedFileLayout(sets[0], how);
  EXPECT_EQ(how, c.How);
  std::vector<TExfatRun> runs = layout.Runs;
  for (TExfatRun& r : runs) r.First -= first;
  EXPECT_EQ(runs, c.Runs);
  // Complete says only that the runs cover the length, not that the content is right. A layout put
  // together from free clusters passes here and reads in full even where the bytes belong
  // elsewhere, which SameBytes checks separately.
  EXPECT_TRUE(layout.Complete()) << layout.Problem;
  std::vector<uint8_t> bytes(f.Data.size());
  size_t got = 0;
  ASSERT_TRUE(volume.ReadFile(layout, 0, bytes.data(), bytes.size(), got));
  EXPECT_EQ(bytes == f.Data, c.SameBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDeletedLayouts,
    testing::Values(TDeletedCase{"Contiguous",
                                 true,
                                 false,
                                 [](TExfatImageBuilder&, uint32_t) {},
                                 TExfatDeletedRead::Contiguous,
                                 {{0, 3}},
                                 true},
                    TDeletedCase{"ChainWholeAndFree",
                                 false,
                                 true,
                                 [](TExfatImageBuilder&, uint32_t) {},
                                 TExfatDeletedRead::Chain,
                                 {{0, 1}, {2, 1}, {4, 1}},
                                 true},
                    // The second cluster went to another file: free clusters from the first.
                    TDeletedCase{"ChainThroughUsedCluster",
                                 false,
                                 true,
                                 [](TExfatImageBuilder& b, uint32_t first) {
                                   // The file occupies first, first + 2 and first + 4. With first
                                   // + 2 in use the chain is dropped, and the next free clusters
                                   // from the start are first, first + 1 and first + 3, hence {0,
                                   // 2}, {3, 1} and foreign bytes.
                                   b.SetBitmapBit(first + 2, true);
                                 },
                                 TExfatDeletedRead::FreeClusters,
                                 {{0, 2}, {3, 1}},
                                 false},
                    // A FAT cleared on delete: a contiguous file still comes back whole.
                    TDeletedCase{"ChainCleared",
                                 false,
                                 false,
                                 [](TExfatImageBuilder& b, uint32_t first) {
                                   // The bitmap is left alone, so the three clusters still count
                                   // as free, and the search from the first one finds exactly the
                                   // file's own.
                                   for (uint32_t c = first; c < first + 3; ++c) b.SetFat(c, 0);
                                 },
                                 TExfatDeletedRead::FreeClusters,
                                 {{0, 3}},
                                 true}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
