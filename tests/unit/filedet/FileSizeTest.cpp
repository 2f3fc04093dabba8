// Tests of the size finders: real files written by python, cjpeg and lame,
// followed by what a volume holds after them; cut and hostile structures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "filedet/FileDet.h"
#include "filedet/FileSize.h"
#include "support/Files.h"
#include "support/IsoMediaFixture.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// The files of tests/support/found_files.py (and an MP3 that lame made from
/// its WAV), by name, written once for the whole test program.
class FoundFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* source = std::getenv("TOLVANE_SOURCE_DIR");
    if (!source) return;
    Temp = new TTempDir("sizes");
    Folder = &Temp->Path;
    const std::string script = std::string(source) + "/tests/support/found_files.py";
    if (RunProgram({"python3", script, *Folder, "7"}) != 0) return;
    if (RunProgram({"lame", "--quiet", "--resample", "44.1", "-b", "128", *Folder + "/sound.wav",
                    *Folder + "/song.mp3"}) != 0)
      return;
    // Tagged: an ID3v2 tag before the frames and an ID3v1 tag after them; kept at
    // 22.05 kHz, whose MPEG-2 frames are half as long.
    RunProgram({"lame", "--quiet", "-V", "4", "--add-id3v2", "--tt", "Title", "--ta", "Artist",
                *Folder + "/sound.wav", *Folder + "/tagged.mp3"});
    // Longer than the finders' 64 KiB window: 12 s of a rising tone, mono.
    {
      std::ofstream raw(*Folder + "/long.raw", std::ios::binary);
      for (uint32_t i = 0; i < 44100 * 12; ++i) {
        const auto sample = static_cast<int16_t>(8000 * std::sin(i * (0.02 + i * 1e-8)));
        raw.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
    }
    RunProgram({"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "-m", "m", "-b", "128",
                *Folder + "/long.raw", *Folder + "/long.mp3"});
    Files = new std::map<std::string, std::vector<uint8_t>>;
    for (const auto& entry : fs::directory_iterator(*Folder))
      (*Files)[entry.path().filename().string()] = ReadFileBytes(entry.path());
  }
  static void TearDownTestSuite() {
    delete Temp;
    delete Files;
    Temp = nullptr;
    Folder = nullptr;
    Files = nullptr;
  }
  void SetUp() override {
    if (!Files || !Files->count("tagged.mp3")) GTEST_SKIP() << "python3, cjpeg or lame missing";
  }
  static const std::vector<uint8_t>& File(const std::string& name) { return Files->at(name); }

  static TTempDir* Temp;
  static std::string* Folder;  ///< Temp's path
  static std::map<std::string, std::vector<uint8_t>>* Files;
};
TTempDir* FoundFiles::Temp = nullptr;
std::string* FoundFiles::Folder = nullptr;
std::map<std::string, std::vector<uint8_t>>* FoundFiles::Files = nullptr;

/// The type text of a fixture, as the detection names its kind of file.
std::string TypeOf(const std::string& name) {
  std::string type = name.substr(name.rfind('.') + 1);
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

std::vector<uint8_t> Followed(std::vector<uint8_t> data, const std::vector<uint8_t>& after) {
  data.insert(data.end(), after.begin(), after.end());
  return data;
}

bool SizeOf(const std::string& type, const std::vector<uint8_t>& bytes, uint64_t& size,
            bool cut = false) {
  TMemoryFileBytes source(bytes, cut);
  return FindFileSize(type, source, size);
}

const char* const Names[] = {"photo.jpg",    "progress.jpg", "image.png",   "anim.gif",
                             "picture.bmp",  "sound.wav",    "archive.zip", "nested.zip",
                             "document.pdf", "program.exe",  "dosprog.exe", "bundle.tar",
                             "letter.rtf",   "song.mp3",     "tagged.mp3"};

TEST_F(FoundFiles, EveryTypeEndsWhereTheFileEndsWhateverFollows) {
  // What lies after a file on a volume: zeros of a fresh one, old data, or the
  // next file.
  const std::vector<std::vector<uint8_t>> afters = {
      std::vector<uint8_t>(20000, 0), PatternBytes(20000, 5), File("letter.rtf"), File("song.mp3")};
  for (const char* name : Names) {
    const std::vector<uint8_t>& data = File(name);
    const std::string type = TypeOf(name);
    ASSERT_TRUE(HasSizeFinder(type)) << name;
    for (size_t i = 0; i < afters.size(); ++i) {
      uint64_t size = 0;
      EXPECT_TRUE(SizeOf(type, Followed(data, afters[i]), size)) << name << " followed by " << i;
      EXPECT_EQ(size, data.size()) << name << " followed by " << i;
    }
  }
}

TEST_F(FoundFiles, ThumbnailAndInnerArchiveDoNotEndTheOuterFile) {
  // The Exif segment holds a whole JPEG with its own end marker.
  const std::vector<uint8_t>& photo = File("photo.jpg");
  const uint8_t eoi[] = {0xFF, 0xD9};
  const auto inner = std::search(photo.begin() + 2, photo.end(), std::begin(eoi), std::end(eoi));
  ASSERT_LT(inner + 2, photo.end()) << "the fixture has no thumbnail";
  uint64_t size = 0;
  ASSERT_TRUE(SizeOf("JPG", photo, size));
  EXPECT_EQ(size, photo.size());
  // An archive stored whole inside another keeps its own end record.
  const std::vector<uint8_t>& nested = File("nested.zip");
  ASSERT_TRUE(SizeOf("ZIP", nested, size));
  EXPECT_EQ(size, nested.size());
}

TEST_F(FoundFiles, FileCutShortHasNoEnd) {
  // MP3 is a run of frames: wherever it is cut, the run ends there.
  for (const char* name : Names) {
    const std::vector<uint8_t>& data = File(name);
    if (TypeOf(name) == "MP3") continue;
    std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(data.size() / 3));
    uint64_t size = 0;
    EXPECT_FALSE(SizeOf(TypeOf(name), cut, size)) << name << " gave " << size;
  }
}

TEST_F(FoundFiles, ReadingStoppedByALimitLeavesOpenEndsUnknown) {
  // A PDF's last mark and an MP3's last frame are only last as far as the bytes
  // go: when a limit stopped the reading, more may follow.
  for (const char* name : {"document.pdf", "song.mp3"}) {
    const std::vector<uint8_t>& data = File(name);
    uint64_t size = 0;
    EXPECT_TRUE(SizeOf(TypeOf(name), data, size, false)) << name;
    EXPECT_FALSE(SizeOf(TypeOf(name), data, size, true)) << name;
  }
  // A file with a recorded end is found whatever stopped the reading after it.
  uint64_t size = 0;
  EXPECT_TRUE(SizeOf("PNG", Followed(File("image.png"), std::vector<uint8_t>(100, 0)), size, true));
  EXPECT_EQ(size, File("image.png").size());
}

TEST_F(FoundFiles, Mp3EndsAtTheNextEncodersInformationFrame) {
  // Two lame files back to back: the run of frames would go on, the second
  // file's information frame starts it anew.
  const std::vector<uint8_t>& song = File("song.mp3");
  ASSERT_TRUE(IsMpegInfoFrame(song.data(), static_cast<uint32_t>(song.size())));
  uint64_t size = 0;
  ASSERT_TRUE(SizeOf("MP3", Followed(song, song), size));
  EXPECT_EQ(size, song.size());
  // A tag starts a file too.
  const std::vector<uint8_t>& tagged = File("tagged.mp3");
  uint64_t tagSize = 0;
  ASSERT_TRUE(IsId3v2Header(tagged.data(), static_cast<uint32_t>(tagged.size()), tagSize));
  EXPECT_TRUE(IsPlausibleFileStart("MP3", tagged.data(), static_cast<uint32_t>(tagged.size())));
  EXPECT_FALSE(IsPlausibleFileStart("MP3", song.data() + 4096, 4096));
}

TEST_F(FoundFiles, FilesLongerThanTheWindowEndWhereTheyEnd) {
  // A frame header near the window's end moves the window when the frame is
  // tested as the next file's information frame. Zeros before the first frame
  // shift the headers across that edge.
  const std::vector<uint8_t>& song = File("long.mp3");
  ASSERT_GT(song.size(), 2u * 64 * 1024);
  for (size_t shift = 0; shift < 420; shift += 20) {
    uint64_t size = 0;
    EXPECT_TRUE(SizeOf("MP3", Followed(std::vector<uint8_t>(shift, 0), song), size)) << shift;
    EXPECT_EQ(size, shift + song.size()) << shift;
  }
  // A DOS program of 100,000 bytes whose new-header field points past the window
  // at bytes that are no new header.
  std::vector<uint8_t> program = PatternBytes(100000, 3);
  program[0] = 'M';
  program[1] = 'Z';
  StoreLE16(&program[2], 100000 % 512);
  StoreLE16(&program[4], 100000 / 512 + 1);
  StoreLE16(&program[8], 2);
  StoreLE32(&program[0x3C], 70000);
  program[70000] = 'X';
  uint64_t size = 0;
  EXPECT_TRUE(SizeOf("EXE", Followed(program, std::vector<uint8_t>(4096, 0)), size));
  EXPECT_EQ(size, program.size());
}

TEST_F(FoundFiles, WeakSignaturesInsideDataAreNoFileStart) {
  // Two bytes "II", "BM" or "MZ" at a cluster start inside compressed data are
  // chance; the full headers are starts.
  struct TCase {
    const char* Type;
    std::vector<uint8_t> Start;
    bool Plausible;
  };
  std::vector<uint8_t> chance = PatternBytes(2048, 9);
  const auto with = [&chance](const std::string& head) {
    std::vector<uint8_t> block = chance;
    std::memcpy(block.data(), head.data(), head.size());
    return block;
  };
  const TCase cases[] = {
      {"TIF", with("II"), false},
      {"TIF", with(std::string("II*\0", 4)), true},
      {"BMP", with("BM"), false},
      {"BMP", File("picture.bmp"), true},
      {"EXE", File("program.exe"), true},
      {"EXE", File("dosprog.exe"), true},
      {"JPG", File("photo.jpg"), true},
      {"HTML", with("text text <HTML>"), false},
      {"HTML", with("\r\n<!DOCTYPE html><HTML>"), true},
  };
  for (const TCase& c : cases) {
    const std::vector<uint8_t>& block = c.Start;
    EXPECT_EQ(IsPlausibleFileStart(c.Type, block.data(), static_cast<uint32_t>(block.size())),
              c.Plausible)
        << c.Type << " " << std::string(block.begin(), block.begin() + 4);
  }
  // A new header offset near 4 GiB does not wrap around to the block's start.
  std::vector<uint8_t> far = File("program.exe");
  StoreLE32(&far[0x3C], 0xFFFFFFFE);
  StoreLE16(&far[4], 0);  // and no DOS program to fall back on
  EXPECT_FALSE(IsPlausibleFileStart("EXE", far.data(), 512));
  // "MZ" on chance data: a DOS header's fields hardly ever fit together.
  int starts = 0;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::vector<uint8_t> block = PatternBytes(2048, seed);
    block[0] = 'M';
    block[1] = 'Z';
    starts += IsPlausibleFileStart("EXE", block.data(), 2048) ? 1 : 0;
  }
  EXPECT_LE(starts, 4);
}

TEST_F(FoundFiles, Mp3StartNeedsATagOrARunOfFrames) {
  const std::vector<uint8_t>& song = File("song.mp3");
  const auto confirms = [](const std::vector<uint8_t>& bytes, size_t from = 0) {
    TMemoryFileBytes source(bytes.data() + from, bytes.size() - from);
    return ConfirmFileStart("MP3", source, 512);
  };
  EXPECT_TRUE(confirms(song));
  EXPECT_TRUE(confirms(File("tagged.mp3")));
  // Found from within the stream, a cluster in.
  EXPECT_TRUE(confirms(song, 5000));
  // The song's first frames, then other data: a run of four is a start, three are not.
  std::vector<size_t> ends;
  for (size_t at = 0; ends.size() < 4; at = ends.back()) {
    ASSERT_NE(MpegFrameLength(&song[at]), 0u) << at;
    ends.push_back(at + MpegFrameLength(&song[at]));
  }
  for (size_t frames = 1; frames <= 4; ++frames) {
    const std::vector<uint8_t> head(song.begin(), song.begin() + ends[frames - 1]);
    EXPECT_EQ(confirms(Followed(head, PatternBytes(8192, 11))), frames >= Mp3StartFrames) << frames;
  }
  // Chance data that the block test takes for MPEG audio is no file.
  const std::vector<uint8_t> noise = PatternBytes(8u << 20, 12);
  uint32_t blocks = 0;
  for (size_t at = 0; at + 512 <= noise.size(); at += 512) {
    std::string type;
    uint8_t kind = 0;
    if (!DetectFileType(&noise[at], 512, type, kind)) continue;
    ++blocks;
    EXPECT_EQ(type, "MP3") << at;
    EXPECT_FALSE(confirms(noise, at)) << at;
  }
  EXPECT_GT(blocks, 0u) << "no block of the noise looked like MPEG audio";
}

// ---------------------------------------------------------------------------
// ISO base media files

TEST(IsoMediaSizes, EveryLayoutEndsAfterItsLastBox) {
  const std::vector<TIsoSample> samples = IsoMediaSamples();
  const std::vector<std::vector<uint8_t>> afters = {
      std::vector<uint8_t>(20000, 0), PatternBytes(20000, 5), samples[0].Bytes, samples[4].Bytes};
  for (const TIsoSample& sample : samples) {
    std::string type;
    uint8_t kind = 0;
    ASSERT_TRUE(DetectFileType(sample.Bytes.data(), 512, type, kind)) << sample.Name;
    EXPECT_EQ(type, sample.Type) << sample.Name;
    ASSERT_TRUE(HasSizeFinder(type)) << sample.Name;
    for (size_t i = 0; i < afters.size(); ++i) {
      uint64_t size = 0;
      EXPECT_TRUE(SizeOf(type, Followed(sample.Bytes, afters[i]), size)) << sample.Name << " " << i;
      EXPECT_EQ(size, sample.Bytes.size()) << sample.Name << " followed by " << i;
    }
    // The bytes stopping right after the last box end the file, unless a limit
    // on reading stopped them.
    uint64_t size = 0;
    EXPECT_TRUE(SizeOf(type, sample.Bytes, size)) << sample.Name;
    EXPECT_EQ(size, sample.Bytes.size()) << sample.Name;
    EXPECT_FALSE(SizeOf(type, sample.Bytes, size, true)) << sample.Name;
    // Cut inside a box: no end.
    const std::vector<uint8_t> cut(sample.Bytes.begin(), sample.Bytes.end() - 100);
    EXPECT_FALSE(SizeOf(type, cut, size)) << sample.Name;
  }
}

// ---------------------------------------------------------------------------
// Hostile structures: each ends the search with a clean "no end".

struct THostile {
  const char* Name;
  const char* Type;
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t padTo = 0, uint8_t pad = 0) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  if (out.size() < padTo) out.resize(padTo, pad);
  return out;
}

std::vector<uint8_t> Text(const std::string& text, size_t padTo = 0) {
  std::vector<uint8_t> out(text.begin(), text.end());
  if (out.size() < padTo) out.resize(padTo, 0);
  return out;
}

class HostileSizes : public ::testing::TestWithParam<THostile> {};

TEST_P(HostileSizes, NoEnd) {
  uint64_t size = 0;
  TMemoryFileBytes bytes(GetParam().Bytes);
  EXPECT_FALSE(FindFileSize(GetParam().Type, bytes, size)) << size;
}

std::vector<uint8_t> RiffWithSize(uint32_t size) {
  std::vector<uint8_t> out = Text("RIFF....WAVEfmt ", 64);
  StoreLE32(&out[4], size);
  StoreLE32(&out[16], 16);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSizes,
    ::testing::Values(
        THostile{"JpegSegmentLengthBelowTwo", "JPG", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, 4096)},
        THostile{"JpegSecondStartMarker", "JPG", Bytes({0xFF, 0xD8, 0xFF, 0xD8}, 4096)},
        THostile{"JpegEndlessFillBytes", "JPG", Bytes({0xFF, 0xD8}, 100000, 0xFF)},
        THostile{"JpegScanWithoutEnd", "JPG", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, 100000, 0x55)},
        THostile{"PngChunkLengthHuge", "PNG",
                 Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'I', 'H', 'D', 'R'}, 64)},
        THostile{"PngWrongCrc", "PNG",
                 Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'I', 'H', 'D', 'R', 1, 2, 3, 4}, 64)},
        THostile{"GifEndlessBlocks", "GIF",
                 Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE}, 100000, 0xFF)},
        THostile{"BmpSizeBeyondTheBytes", "BMP",
                 Bytes({'B', 'M', 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}, 512)},
        THostile{"BmpUnknownHeader", "BMP", Bytes({'B', 'M', 100, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 41}, 512)},
        THostile{"RiffSizeUnset", "WAV", RiffWithSize(0xFFFFFFFF)},
        THostile{"RiffChunksDoNotFill", "WAV", RiffWithSize(50)},
        THostile{"ZipWithoutEndRecord", "ZIP", Text("PK\x03\x04", 5000)},
        THostile{"ZipEndRecordPointsElsewhere", "ZIP",
                 Text(std::string("PK\x03\x04", 4) + std::string(40, 'x') + std::string("PK\x05\x06\0\0\0\0\1\0\1\0\x10\0\0\0\x05\0\0\0\0\0", 22))},
        THostile{"PdfWithoutEndMark", "PDF", Text("%PDF-1.4\n1 0 obj\n", 3000)},
        THostile{"ExeSectionBeyondTheBytes", "EXE", [] {
                   std::vector<uint8_t> pe = Text("MZ", 1024);
                   StoreLE32(&pe[0x3C], 0x80);
                   std::memcpy(&pe[0x80], "PE\0\0", 4);
                   StoreLE16(&pe[0x86], 1);     // one section
                   StoreLE16(&pe[0x94], 0);     // no optional header
                   StoreLE32(&pe[0x98 + 16], 0x7FFFFFFF);  // raw size
                   StoreLE32(&pe[0x98 + 20], 0x200);       // raw start
                   return pe;
                 }()},
        THostile{"ExeNewStyleNotPe", "EXE", [] {
                   std::vector<uint8_t> ne = Text("MZ", 1024);
                   StoreLE32(&ne[0x3C], 0x80);
                   std::memcpy(&ne[0x80], "NE", 2);
                   StoreLE16(&ne[4], 1);
                   return ne;
                 }()},
        THostile{"Mp3NoFrames", "MP3", PatternBytes(70000, 3)},
        THostile{"Id3TagBeyondTheBytes", "MP3", Bytes({'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 4096)},
        THostile{"TarBadChecksum", "TAR", Text(std::string(257, 'a') + std::string("ustar\0", 6), 2048)},
        THostile{"TarZeroFirstBlock", "TAR", std::vector<uint8_t>(4096, 0)},
        THostile{"RtfUnclosed", "RTF", Text(std::string("{\\rtf1 ") + std::string(5000, '{'), 0)},
        THostile{"RtfBinBeyondTheBytes", "RTF", Text("{\\rtf1 \\bin99999999999 }}}}", 0)},
        THostile{"RtfEndsInNul", "RTF", Text("{\\rtf1 text", 600)},
        THostile{"NoFinderForType", "XLS", Text("\x09\x04", 600)},
        THostile{"IsoFtypAlone", "MP4", Followed(IsoFtyp("isom", {"isom"}), std::vector<uint8_t>(4096, 0))},
        THostile{"IsoBoxToTheEndOfTheFile", "MP4",
                 Joined({IsoFtyp("isom", {"isom"}), Bytes({0, 0, 0, 0, 'm', 'd', 'a', 't'}, 4096, 7)})},
        THostile{"IsoBoxBeyondTheBytes", "MP4",
                 Joined({IsoFtyp("isom", {"isom"}), Bytes({0x7F, 0, 0, 0, 'm', 'd', 'a', 't'}, 4096, 7)})},
        THostile{"IsoBoxShorterThanItsHeader", "MOV",
                 Joined({IsoFtyp("qt  ", {"qt  "}), Bytes({0, 0, 0, 4, 'm', 'd', 'a', 't'}, 4096, 7)})},
        THostile{"IsoLargeSizeBelowItsHeader", "MP4",
                 Joined({IsoFtyp("isom", {"isom"}),
                         Bytes({0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 8}, 4096, 7)})},
        THostile{"IsoLargeSizeBeyondFourGiB", "MP4",
                 Joined({IsoFtyp("isom", {"isom"}),
                         Bytes({0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 16}, 4096, 7)})}),
    [](const ::testing::TestParamInfo<THostile>& row) { return std::string(row.param.Name); });

}  // namespace
