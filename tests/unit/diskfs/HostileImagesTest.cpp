// Hostile images through every reading command of the command line: each run
// must end in time with a normal exit status, write only inside its destination
// and leave the image's bytes and modification time as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "support/ExfatImageBuilder.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ImageOf(TImageBuilder builder) {
  return builder.Image;
}

/// FAT16 volume with a folder whose two-cluster chain loops back to its start.
std::vector<uint8_t> LoopingDirectoryChain() {
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  TDirRef dir = b.AddDirectory(b.Root(), "LOOPDIR    ", 2);
  b.AddFile(dir, "INNER   TXT", PatternBytes(700, 1));
  const uint32_t second = b.GetFAT(dir.Cluster);
  b.SetFAT(second, dir.Cluster);
  return b.Image;
}

/// A folder two levels down with an entry "UP" that points at its own parent.
std::vector<uint8_t> EntryPointingAtParent() {
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  TDirRef outer = b.AddDirectory(b.Root(), "OUTER      ");
  TDirRef inner = b.AddDirectory(outer, "INNER      ");
  b.AddFile(inner, "FILE    BIN", PatternBytes(1500, 2));
  b.AddRecord(inner, TImageBuilder::MakeEntry("UP         ", AttrDirectory, outer.Cluster, 0));
  // And a deleted one, for the deleted mode.
  TDirEntry gone = TImageBuilder::MakeEntry("GONE       ", AttrDirectory, outer.Cluster, 0);
  gone[0] = 0xE5;
  b.AddRecord(inner, gone);
  return b.Image;
}

/// A master boot record with a FAT12 partition and an extended partition whose
/// boot record links to itself.
std::vector<uint8_t> ExtendedRecordPointingAtItself() {
  TImageBuilder v = TImageBuilder::Make(FatType12, 200);
  v.Format();
  v.AddFile(v.Root(), "A       TXT", PatternBytes(900, 3));
  const uint32_t volumeSectors = static_cast<uint32_t>(v.Image.size() / 512);
  const uint32_t ext = 1 + volumeSectors;
  std::vector<uint8_t> disk(512 * (ext + 2 + volumeSectors), 0);
  auto entry = [&disk](size_t at, uint8_t type, uint32_t start, uint32_t count) {
    disk[at + 4] = type;
    StoreLE32(&disk[at + 8], start);
    StoreLE32(&disk[at + 12], count);
  };
  entry(446, 0x01, 1, volumeSectors);
  entry(462, 0x05, ext, 2 + volumeSectors);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  std::copy(v.Image.begin(), v.Image.end(), disk.begin() + 512);
  const size_t ebr = size_t{ext} * 512;
  entry(ebr + 446, 0x01, 1, volumeSectors);
  entry(ebr + 462, 0x05, 0, 2 + volumeSectors);  // the next record is this one
  disk[ebr + 510] = 0x55;
  disk[ebr + 511] = 0xAA;
  std::copy(v.Image.begin(), v.Image.end(), disk.begin() + static_cast<std::ptrdiff_t>(ebr + 512));
  return disk;
}

std::vector<uint8_t> BytesPerSector256() {
  TImageBuilder b = TImageBuilder::Make(FatType12, 300);
  b.Format();
  b.AddFile(b.Root(), "A       TXT", PatternBytes(2000, 4));
  b.SetBoot16(BPB_BytsPerSec, 256);
  return b.Image;
}

std::vector<uint8_t> Clusters64KiB() {
  TImageBuilder b = TImageBuilder::Make(FatType12, 20, 128);
  b.Format();
  b.AddFile(b.Root(), "BIG     BIN", PatternBytes(70000, 5));
  b.AddFile(b.Root(), "GONE    BIN", PatternBytes(3000, 6), "", true);
  return b.Image;
}

/// Sizes of nearly 4 GiB on a 2.5 MB volume: a chain that ends early ends the
/// data there, and a deleted file's clusters end with the volume's free ones, so
/// nothing is written beyond what the volume holds.
std::vector<uint8_t> FileLargerThanVolume() {
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  const uint32_t first = b.AddFile(b.Root(), "HUGE    BIN", PatternBytes(1500, 7));
  b.AddRecord(b.Root(), TImageBuilder::MakeEntry("HUGE2   BIN", AttrArchive, first, 0xFFFFFFFFu));
  TDirEntry gone = TImageBuilder::MakeEntry("HUGE3   BIN", AttrArchive, first, 0xFFFFFFFEu);
  gone[0] = 0xE5;
  b.AddRecord(b.Root(), gone);
  return b.Image;
}

std::vector<uint8_t> FirstClusterBeyondCount() {
  TImageBuilder b = TImageBuilder::Make(FatType32, 66000);
  b.Format();
  const uint32_t past = b.ClusterCount() + 2;
  b.AddRecord(b.Root(), TImageBuilder::MakeEntry("PAST    BIN", AttrArchive, past, 5000));
  b.AddRecord(b.Root(), TImageBuilder::MakeEntry("TOP     BIN", AttrArchive, 0x0FFFFFFF, 5000));
  b.AddRecord(b.Root(), TImageBuilder::MakeEntry("PASTDIR    ", AttrDirectory, past, 0));
  TDirEntry gone = TImageBuilder::MakeEntry("GONEDIR    ", AttrDirectory, 0xFFFFFFF0u, 0);
  gone[0] = 0xE5;
  b.AddRecord(b.Root(), gone);
  gone = TImageBuilder::MakeEntry("GONE    BIN", AttrArchive, past + 100, 9000);
  gone[0] = 0xE5;
  b.AddRecord(b.Root(), gone);
  return b.Image;
}

std::vector<uint8_t> Fat32RootCluster(uint32_t rootCluster) {
  TImageBuilder b = TImageBuilder::Make(FatType32, 66000);
  b.Format();
  b.AddFile(b.Root(), "A       TXT", PatternBytes(900, 8));
  b.SetBoot32(BPB_RootClus, rootCluster == 0xFFFFFFFFu ? b.ClusterCount() + 2 : rootCluster);
  return b.Image;
}

std::vector<uint8_t> ShorterThanClaimed() {
  TImageBuilder b = TImageBuilder::Make(FatType16, 8000);
  b.Format();
  TDirRef dir = b.AddDirectory(b.Root(), "DOCS       ", 2);
  for (int i = 0; i < 20; ++i)
    b.AddFile(dir, "FILE" + std::to_string(10 + i) + "  BIN", PatternBytes(3000, 10 + i), "",
              i % 3 == 0);
  b.AddFile(b.Root(), "TAIL    BIN", PatternBytes(200000, 9));
  b.Image.resize(b.Image.size() / 3 / 512 * 512);
  return b.Image;
}

/// A long-name run of 20 records (260 units, longer than a name may be) and a
/// 255-character name, live and deleted.
std::vector<uint8_t> LongNames() {
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  const std::string tooLong(260, 'x');
  const std::string longest(255, 'y');
  const uint32_t c = b.AddFile(b.Root(), "SHORT   TXT", PatternBytes(100, 11));
  b.AddLongNameEntry(b.Root(), tooLong,
                     TImageBuilder::MakeEntry("XXXXXX~1TXT", AttrArchive, c, 100));
  b.AddLongNameEntry(b.Root(), longest,
                     TImageBuilder::MakeEntry("YYYYYY~1TXT", AttrArchive, c, 100));
  b.AddLongNameEntry(b.Root(), longest,
                     TImageBuilder::MakeEntry("YYYYYY~2TXT", AttrArchive, c, 100), true);
  b.AddDirectory(b.Root(), "ZZZZZZ~1   ", 1, std::string(255, 'z'));
  return b.Image;
}

/// `depth` one-cluster folders, each inside the one before, and a file at the bottom.
std::vector<uint8_t> DeepChain(int depth) {
  TImageBuilder b = TImageBuilder::Make(FatType16, static_cast<uint32_t>(depth) + 100);
  b.Format();
  TDirRef dir = b.Root();
  for (int i = 0; i < depth; ++i) dir = b.AddDirectory(dir, "D          ");
  b.AddFile(dir, "BOTTOM  TXT", PatternBytes(10, 12));
  return b.Image;
}

// --- exFAT, damaged in the manner of a file system checker's test images. Each
// starts from one volume whose files the damage leaves alone, listed with where
// `recover` saves them.

/// A file saved from the image that must come back byte for byte: its path below
/// the destination and the pattern of its bytes.
struct TSaneFile {
  const char* Path;
  size_t Size;
  uint32_t Seed;
};

void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

/// The volume every exFAT case damages, and where its sets went.
struct TExfatBase {
  TExfatImageBuilder B;
  TExfatImageBuilder::TPlaced Sane, Victim, Gone, Sub, Old;

  explicit TExfatBase(const TExfatImageBuilder::TParams& params = {}) : B(params) {
    B.Format();
    Sane = File(B.Root(), "sane.txt", 5000, 21);
    File(B.Root(), "contig.bin", 9000, 22, true);
    // Three clusters with a free one between each two: the one the damage hits.
    TExfatImageBuilder::TFile f = Of("victim.bin", 3 * B.BytesPerCluster(), 23);
    f.Fragmented = true;
    Victim = B.AddFile(B.Root(), f);
    Sub = B.AddDirectory(B.Root(), "Sub", 2);
    File(Sub.FirstCluster, "inner.txt", 700, 24);
    File(B.Root(), "Ünïcödé.txt", 300, 25);
    Gone = File(B.Root(), "gone.bin", 6000, 26, false, true);
    File(B.Root(), "gone contig.bin", 5000, 27, true, true);
    // A folder removed whole: its file's set is deleted before the folder's.
    Old = B.AddDirectory(B.Root(), "Old", 1, false, true);
    File(Old.FirstCluster, "old.txt", 1200, 28, false, true);
  }

  static TExfatImageBuilder::TFile Of(const char* name, size_t size, uint32_t seed) {
    TExfatImageBuilder::TFile f;
    f.Name = name;
    f.Data = PatternBytes(size, seed);
    return f;
  }
  TExfatImageBuilder::TPlaced File(uint32_t dir, const char* name, size_t size, uint32_t seed,
                                   bool noFatChain = false, bool deleted = false) {
    TExfatImageBuilder::TFile f = Of(name, size, seed);
    f.NoFatChain = noFatChain;
    f.Deleted = deleted;
    return B.AddFile(dir, f);
  }
  /// The stream extension entry of a placed set.
  uint8_t* Stream(const TExfatImageBuilder::TPlaced& set) {
    return B.Image.data() + set.EntryOffset + 32;
  }
  uint8_t* RootEntry(int index) { return B.Image.data() + B.ClusterOffset(B.Root()) + 32 * index; }
  /// Replaces the boot sector's fields and rewrites the checksum and the backup.
  void Reboot(const std::function<void(uint8_t*)>& edit) {
    edit(B.Sector(0));
    B.WriteChecksum(0);
    std::copy_n(B.Sector(0), size_t{12} * B.BytesPerSector(), B.Sector(12));
  }
};

std::vector<uint8_t> Exfat(const std::function<void(TExfatBase&)>& damage,
                           const TExfatImageBuilder::TParams& params = {}) {
  TExfatBase base(params);
  damage(base);
  return base.B.Image;
}

const std::vector<TSaneFile> ExfatLive = {{"root/sane.txt", 5000, 21},
                                          {"root/contig.bin", 9000, 22},
                                          {"root/Sub/inner.txt", 700, 24},
                                          {"root/Ünïcödé.txt", 300, 25}};
const std::vector<TSaneFile> ExfatDeleted = {{"deleted/gone.bin", 6000, 26},
                                             {"deleted/gone contig.bin", 5000, 27},
                                             {"deleted/Old/old.txt", 1200, 28}};

std::vector<TSaneFile> operator+(std::vector<TSaneFile> a, const std::vector<TSaneFile>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<TSaneFile> ExfatAll = ExfatLive + ExfatDeleted;

struct THostileCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
  /// `search *` prints every hit with its whole path: on a deep chain that is
  /// thousands of paths of thousands of levels, gigabytes of output. There the
  /// search looks for the one file at the bottom.
  const char* SearchMask = "*";
  /// Files that the damage leaves alone, saved by `recover Root` and `recover Deleted`.
  std::vector<TSaneFile> Sane = {};
  /// A file for `cat`, or none.
  const char* CatPath = nullptr;
};

const THostileCase Cases[] = {
    {"LoopingFatChain", [] { return ImageOf(DamagedImages::LoopingFatChain()); }},
    {"LoopingFatChainClaiming4GiB",
     [] {
       TImageBuilder b = DamagedImages::LoopingFatChain();
       b.AddRecord(b.Root(), TImageBuilder::MakeEntry("LOOP4G  BIN", AttrArchive,
                                                      b.GetFAT(b.GetFAT(2)), 0xFFFFFFFFu));
       return b.Image;
     }},
    {"LoopingDirectoryChain", LoopingDirectoryChain},
    {"DirectoryContainingItself",
     [] { return ImageOf(DamagedImages::DirectoryContainingItself()); }},
    {"EntryPointingAtParent", EntryPointingAtParent},
    {"Fat32DirectoryPointingAtRoot",
     [] { return ImageOf(DamagedImages::Fat32DirectoryPointingAtRoot()); }},
    {"ExtendedRecordPointingAtItself", ExtendedRecordPointingAtItself},
    {"ZeroSectorsPerCluster", [] { return ImageOf(DamagedImages::ZeroSectorsPerCluster()); }},
    {"ZeroBytesPerSector", [] { return ImageOf(DamagedImages::ZeroBytesPerSector()); }},
    {"BytesPerSector256", BytesPerSector256},
    {"Clusters64KiB", Clusters64KiB},
    {"AreasLargerThanVolume", [] { return ImageOf(DamagedImages::AreasLargerThanVolume()); }},
    {"FileLargerThanVolume", FileLargerThanVolume},
    {"FirstClusterBeyondCount", FirstClusterBeyondCount},
    {"Fat32RootClusterBeyondCount", [] { return Fat32RootCluster(0xFFFFFFFFu); }},
    {"Fat32RootCluster0", [] { return Fat32RootCluster(0); }},
    {"Fat32RootCluster1", [] { return Fat32RootCluster(1); }},
    {"ShorterThanClaimed", ShorterThanClaimed},
    {"LongNames", LongNames},
    {"DeepChain10000", [] { return DeepChain(10000); }, "BOTTOM.TXT"},
    // Past what the call stack of a recursive walk holds.
    {"DeepChain60000", [] { return DeepChain(60000); }, "BOTTOM.TXT"},
    // exFAT.
    {"ExfatSound", [] { return Exfat([](TExfatBase&) {}); }, "*", ExfatAll, "Root/victim.bin"},
    {"ExfatFileChainLoop",
     [] {
       return Exfat(
           [](TExfatBase& e) { e.B.SetFat(e.Victim.FirstCluster + 4, e.Victim.FirstCluster); });
     },
     "*", ExfatAll, "Root/victim.bin"},
    {"ExfatFileChainLoopClaiming1TiB",
     [] {
       return Exfat([](TExfatBase& e) {
         e.B.SetFat(e.Victim.FirstCluster + 2, e.Victim.FirstCluster);
         StoreLE64(e.Stream(e.Victim) + 8, uint64_t{1} << 40);
         StoreLE64(e.Stream(e.Victim) + 24, uint64_t{1} << 40);
       });
     },
     "*", ExfatAll, "Root/victim.bin"},
    {"ExfatDeletedChainLoop",
     [] {
       return Exfat(
           [](TExfatBase& e) { e.B.SetFat(e.Gone.FirstCluster + 1, e.Gone.FirstCluster); });
     },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatRootChainLoop",
     [] { return Exfat([](TExfatBase& e) { e.B.SetFat(e.B.Root(), e.B.Root()); }); }, "*", ExfatAll,
     "Root/sane.txt"},
    {"ExfatDirectoryChainLoop",
     [] {
       return Exfat([](TExfatBase& e) { e.B.SetFat(e.Sub.FirstCluster + 1, e.Sub.FirstCluster); });
     },
     "*", ExfatAll, "Root/Sub/inner.txt"},
    {"ExfatDirectoryContainingItself",
     [] {
       return Exfat([](TExfatBase& e) {
         const auto self = e.B.AddDirectory(e.Sub.FirstCluster, "Self");
         StoreLE32(e.Stream(self) + 20, e.Sub.FirstCluster);
         const auto up = e.B.AddDirectory(e.Sub.FirstCluster, "Up", 1, false, true);
         StoreLE32(e.Stream(up) + 20, e.B.Root());
         // The sets' checksums do not cover the edits: both are poor, neither dropped.
       });
     },
     "*", ExfatAll, "Root/Sub/inner.txt"},
    // A deleted folder claims the longest length over 64 Ki free clusters of
    // entries and of noise: the look for its clusters among the free ones ends.
    {"ExfatDeletedFolderClaims256MiB",
     [] {
       TExfatImageBuilder::TParams p;
       p.SectorsPerClusterShift = 0;
       p.ClusterCount = 70000;
       p.RootClusters = 8;
       return Exfat(
           [](TExfatBase& e) {
             StoreLE64(e.Stream(e.Old) + 8, uint64_t{256} << 20);
             StoreLE64(e.Stream(e.Old) + 24, uint64_t{256} << 20);
             // The old folder's cluster copied over every other free cluster.
             const auto old = e.B.Image.begin() +
                              static_cast<std::ptrdiff_t>(e.B.ClusterOffset(e.Old.FirstCluster));
             const std::vector<uint8_t> copy(old, old + 512);
             for (uint32_t c = 200; c < 70000; c += 2)
               std::copy(copy.begin(), copy.end(),
                         e.B.Image.begin() + static_cast<std::ptrdiff_t>(e.B.ClusterOffset(c)));
           },
           p);
     },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatBitmapTooShort",
     [] { return Exfat([](TExfatBase& e) { StoreLE64(e.RootEntry(1) + 24, 2); }); }, "*", ExfatAll,
     "Root/sane.txt"},
    {"ExfatBitmapTooLong",
     [] { return Exfat([](TExfatBase& e) { StoreLE64(e.RootEntry(1) + 24, uint64_t{1} << 40); }); },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatBitmapOneByteTooLong",
     [] {
       return Exfat(
           [](TExfatBase& e) { StoreLE64(e.RootEntry(1) + 24, (e.B.P.ClusterCount + 7) / 8 + 1); });
     },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatBadSetChecksums",
     [] {
       return Exfat([](TExfatBase& e) {
         e.B.Image[e.Victim.EntryOffset + 2] ^= 0x55;
         e.B.Image[e.Gone.EntryOffset + 2] ^= 0x55;
         e.B.Image[e.Sub.EntryOffset + 2] ^= 0x55;
       });
     },
     "*", ExfatAll + std::vector<TSaneFile>{{"root/victim.bin", 3 * 4096, 23}}, "Root/victim.bin"},
    {"ExfatClusterClaimedTwice",
     [] {
       return Exfat([](TExfatBase& e) { StoreLE32(e.Stream(e.Victim) + 20, e.Sane.FirstCluster); });
     },
     "*", ExfatAll, "Root/victim.bin"},
    {"ExfatUpcaseBadChecksum", [] { return Exfat([](TExfatBase& e) { e.RootEntry(2)[4] ^= 1; }); },
     "sane.TXT", ExfatAll, "Root/SANE.txt"},
    {"ExfatUpcaseTruncated",
     [] { return Exfat([](TExfatBase& e) { StoreLE64(e.RootEntry(2) + 24, 100); }); }, "sane.TXT",
     ExfatAll, "Root/SANE.txt"},
    {"ExfatFirstClusterOutsideHeap",
     [] {
       return Exfat([](TExfatBase& e) {
         StoreLE32(e.Stream(e.Victim) + 20, 0xFFFFFF00u);
         StoreLE32(e.Stream(e.Gone) + 20, e.B.P.ClusterCount + 2);
         const auto far = e.B.AddDirectory(e.B.Root(), "Far");
         StoreLE32(e.Stream(far) + 20, 1);
         const auto gone = e.B.AddDirectory(e.B.Root(), "Far gone", 1, false, true);
         StoreLE32(e.Stream(gone) + 20, 0xFFFFFFF7u);
       });
     },
     "*", ExfatLive + std::vector<TSaneFile>{{"deleted/Old/old.txt", 1200, 28}}, "Root/victim.bin"},
    // 2 TB claimed on a 1.2 MB medium: by the volume's length only, then with a
    // heap of that size, whose FAT and heap lie far past the medium's end.
    {"ExfatClaims2TB",
     [] {
       return Exfat(
           [](TExfatBase& e) { e.Reboot([](uint8_t* s) { StoreLE64(s + 72, 3906250000u); }); });
     },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatHeapOf2TB",
     [] {
       return Exfat([](TExfatBase& e) {
         e.Reboot([](uint8_t* s) {
           const uint32_t clusters = 3906250000u / 8 - 100000;
           StoreLE64(s + 72, 3906250000u);
           StoreLE32(s + 84, (clusters + 2) / 128 + 1);
           StoreLE32(s + 88, 32 + (clusters + 2) / 128 + 1 + 7);
           StoreLE32(s + 92, clusters);
         });
       });
     }},
    {"ExfatCutOff",
     [] {
       TExfatImageBuilder::TParams p;
       p.ClusterCount = 400;
       return Exfat(
           [](TExfatBase& e) {
             e.File(e.B.Root(), "tail.bin", 300000, 29);
             e.File(e.B.Root(), "tail gone.bin", 300000, 30, false, true);
             e.B.Image.resize(e.B.ClusterOffset(80));
           },
           p);
     },
     "*", ExfatAll, "Root/tail.bin"},
    {"ExfatMainBootChecksumBad", [] { return Exfat([](TExfatBase& e) { e.B.Sector(5)[7] ^= 1; }); },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatMainBootZeroed",
     [] { return Exfat([](TExfatBase& e) { std::fill_n(e.B.Sector(0), 12 * 512, uint8_t{0}); }); },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatMainBootZeroed4KSectors",
     [] {
       TExfatImageBuilder::TParams p;
       p.BytesPerSectorShift = 12;
       p.SectorsPerClusterShift = 0;
       p.FatOffset = 24;
       return Exfat([](TExfatBase& e) { std::fill_n(e.B.Sector(0), 12 * 4096, uint8_t{0}); }, p);
     },
     "*", ExfatAll, "Root/sane.txt"},
    {"ExfatBothBootRegionsBad",
     [] {
       return Exfat([](TExfatBase& e) {
         std::fill_n(e.B.Sector(0), 512, uint8_t{0});
         e.B.Sector(12)[100] ^= 1;  // the backup fails its checksum
       });
     }},
};

/// Every regular file, folder and link below `root`, as paths relative to it.
std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    paths.insert(it->path().lexically_relative(root).string());
  return paths;
}

class HostileImage : public testing::TestWithParam<THostileCase> {
 protected:
  void SetUp() override {
    const char* cli = std::getenv("TOLVANE_CLI");
    if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
    Cli = cli;
    ASSERT_FALSE(Temp.Path.empty());
    Folder = Temp.Path;
  }

  TTempDir Temp{"hostile"};
  std::string Cli;
  fs::path Folder;
};

TEST_P(HostileImage, EveryCommandEndsAndLeavesTheImageAlone) {
  const std::vector<uint8_t> image = GetParam().Make();
  const fs::path imageDir = Folder / "image";
  const fs::path dest = Folder / "dest";
  const fs::path cwd = Folder / "cwd";
  fs::create_directories(imageDir);
  fs::create_directories(dest);
  fs::create_directories(cwd);
  const std::string imagePath = (imageDir / "disk.img").string();
  WriteFileBytes(imagePath, image);
  // A modification time in the past, so that any write would show; read-only too.
  const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(imagePath.c_str(), times), 0);
  ASSERT_EQ(chmod(imagePath.c_str(), 0444), 0);

  std::vector<std::vector<std::string>> commands = {
      {"drives", imagePath},
      {"info", imagePath},
      {"ls", imagePath, "Root", "-r"},
      {"ls", imagePath, "Deleted", "-r"},
      {"ls", imagePath, "Lost", "-r"},
      {"ls", imagePath, "Searched", "-r"},
      {"recover", imagePath, "Root", "--to", (dest / "root").string()},
      {"recover", imagePath, "Deleted", "--to", (dest / "deleted").string()},
      {"find-lost", imagePath},
      {"search", imagePath, GetParam().SearchMask, "--to", (dest / "search").string()},
  };
  if (GetParam().CatPath) commands.push_back({"cat", imagePath, GetParam().CatPath});
  const std::string previous = fs::current_path().string();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  for (const auto& command : commands) {
    fs::create_directories(dest / "root");
    fs::create_directories(dest / "deleted");
    fs::create_directories(dest / "search");
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "20", Cli, "--no-progress"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::string output;
    const int status = RunProgram(argv, &output);
    std::string line;
    for (const auto& a : command) line += a + " ";
    // 0 done, 1 some items failed, 3 no readable drive; a kill by the timeout,
    // a signal or a usage error is a failure.
    EXPECT_TRUE(status == 0 || status == 1 || status == 3) << line << "exit " << status << "\n"
                                                           << output.substr(0, 2000);
  }
  ASSERT_EQ(chdir(previous.c_str()), 0);

  EXPECT_TRUE(TreeOf(cwd).empty()) << "the commands wrote into the working folder";
  for (const TSaneFile& sane : GetParam().Sane) {
    const fs::path saved = dest / fs::u8path(sane.Path);
    EXPECT_TRUE(fs::exists(saved) &&
                ReadFileBytes(saved.string()) == PatternBytes(sane.Size, sane.Seed))
        << sane.Path << " is not saved whole";
  }
  EXPECT_EQ(TreeOf(imageDir), std::set<std::string>{"disk.img"});
  struct stat st {};
  ASSERT_EQ(stat(imagePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_TRUE(ReadFileBytes(imagePath) == image) << "the image changed";
  // Whatever was saved is plain folders and files: no link leads out. The walk
  // follows no link and reaches each path's folders as paths of their own, so a
  // path without "." or ".." and with no link on the way lies in the
  // destination. (Canonical paths, component by component, took half a minute
  // on the deep chains.)
  const std::set<std::string> saved = TreeOf(dest);
  for (const std::string& rel : saved) {
    const fs::path relative(rel);
    EXPECT_FALSE(fs::is_symlink(dest / relative)) << rel;
    EXPECT_TRUE(relative.is_relative()) << rel;
    for (const fs::path& part : relative) EXPECT_TRUE(part != "." && part != "..") << rel;
    if (relative.has_parent_path()) {
      EXPECT_EQ(saved.count(relative.parent_path().string()), 1u) << rel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileImage, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<THostileCase>& row) {
                           return row.param.Name;
                         });

}  // namespace
