// Exact texts of the formatting helpers: dates, numbers, hex, paths, text lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Platform.h"

namespace {

// Compares each helper's result with a literal text, mostly at the edges: zero, overlong, negative
// or missing input. The tests stand alone, except that the type name test installs a service
// through a pointer kept outside the test and has to clear it again. Path shortening runs as a
// table of named rows through one parameterized test. The line reader is driven through a cursor
// that carries its position from one call to the next, so the order of those calls matters.
TEST(DosDateTimeToText, FormatsFieldsAsStored) {
  struct Row {
    uint16_t time, date;
    const char* expected;
  };
  // First row worked out: date 0x2D8F holds year 22 (1980 + 22 = 2002), month 12 and day 15; time
  // 0x7BBD holds hour 15, minute 29 and 29 two-second units.
  const Row rows[] = {
      {0x7BBD, 0x2D8F, "15.12.2002 15:29"},  // seconds (58) are not shown
      {0x0000, 0x0000, "00.00.1980 00:00"},  // zero date: day and month 0
      {0x0000, 0xFFFF, "31.15.2107 00:00"},  // no range check on the date
      {0xFFFF, 0x0021, "01.01.1980 31:63"},  // nor on the time
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(DosDateTimeToText(row.time, row.date), row.expected);
  }
}

TEST(Printf, FormatsShortAndLongTextsWhole) {
  EXPECT_EQ(Printf("cluster %u of %s: 0x%02X", 7u, "A.TXT", 0x2Au), "cluster 7 of A.TXT: 0x2A");
  EXPECT_EQ(Printf("%s", ""), "");
  // Around and past the stack buffer: nothing cut, nothing left over.
  for (size_t length : {254u, 255u, 256u, 257u, 4000u}) {
    // The brackets add two characters, so the results are 256 to 259 and 4002 characters long.
    const std::string name(length, 'n');
    EXPECT_EQ(Printf("[%s]", name.c_str()), "[" + name + "]") << length;
  }
}

TEST(NumberText, DecimalAndHex) {
  EXPECT_EQ(UIntToText(0), "0");
  EXPECT_EQ(UIntToText(4294967295u), "4294967295");
  EXPECT_EQ(ByteToHex(10), "0A");
  EXPECT_EQ(ByteToHex(0xF0), "F0");
  EXPECT_EQ(WordToHex(0x12345), "2345");  // bits above 15 are ignored
  EXPECT_EQ(WordToHex(0xAB), "00AB");
  EXPECT_EQ(WordToHex(-1), "FFFF");
}

TEST(MegabytesToText, TwoDecimalsAndUnitThreshold) {
  // The inputs are counts of 512-byte units, 2048 to the megabyte: 2880 / 2048 = 1.40625 rounds to
  // 1.41, and 78165360 / 2048 = 38166.68 MB is divided by 1024 to give 37.27 GB.
  EXPECT_EQ(MegabytesToText(2880 / 2048.0), "1.41 MB");
  EXPECT_EQ(MegabytesToText(78165360 / 2048.0), "37.27 GB");
  EXPECT_EQ(MegabytesToText(999.99), "999.99 MB");
  // The second argument is the size at which the unit changes, so 1023.5 still shows as MB here.
  EXPECT_EQ(MegabytesToText(1023.5, 1024), "1023.50 MB");
  EXPECT_EQ(MegabytesToText(2048, 1024), "2.00 GB");
}

TEST(CutShortText, KeepsAtMost255BytesWithoutSplittingCharacters) {
  EXPECT_EQ(CutShortText(std::string(300, 'x')).size(), 255u);
  // 254 ASCII bytes then a two-byte character that would straddle the limit.
  std::string text = std::string(254, 'x') + "\xC3\xA4" + "y";
  // The text has 257 bytes. A cut at 255 would keep 0xC3 without its second byte, so the result
  // backs up to 254.
  EXPECT_EQ(CutShortText(text), std::string(254, 'x'));
}

TEST(BufferStartsWith, ComparesBytesCaseSensitively) {
  const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};
  EXPECT_TRUE(BufferStartsWith(png, "\x89PNG\r\n"));  // bytes above 127 compare equal
  EXPECT_TRUE(BufferStartsWith(png, ""));
  EXPECT_FALSE(BufferStartsWith(png, "\x89png"));
  EXPECT_FALSE(BufferStartsWith(png, "\x89PNG\r\r"));
}

TEST(CountDifferentBytes, CountsDifferingPositions) {
  std::vector<unsigned char> a(512, 0xF6), b(512, 0xF6);
  EXPECT_EQ(CountDifferentBytes(a.data(), b.data(), 512), 0);
  b[0] = 0xF0;
  EXPECT_EQ(CountDifferentBytes(a.data(), b.data(), 512), 1);
  b[511] = 0;
  EXPECT_EQ(CountDifferentBytes(a.data(), b.data(), 512), 2);
  // The buffers still differ in two places; a zero or negative length means that no byte is
  // compared.
  EXPECT_EQ(CountDifferentBytes(a.data(), b.data(), 0), 0);
  EXPECT_EQ(CountDifferentBytes(a.data(), b.data(), -5), 0);
}

TEST(ReadTextLine, YieldsCrLfLinesAndStopsAtTheLimit) {
  const char text[] = "0\r\nSECTION\r\nrest";
  const char* cursor = text;
  const char* end = text + std::strlen(text);
  std::string line = "old";
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, "0");
  // The cursor passes both CR and LF: "0" is at offset 0, the line end at 1 and 2, the next line
  // at 3.
  EXPECT_EQ(cursor, text + 3);
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, "SECTION");
  EXPECT_EQ(cursor, text + 12);
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, "rest");
  EXPECT_EQ(cursor, end);
  ReadTextLine(cursor, end, line);  // at the limit: nothing more, cursor stays
  EXPECT_EQ(line, "");
  EXPECT_EQ(cursor, end);
}

TEST(ReadTextLine, KeepsOnly255CharactersButSkipsTheWholeLine) {
  std::string text = std::string(300, 'a') + "\r\nB\r\n";
  const char* cursor = text.c_str();
  const char* end = cursor + text.size();
  std::string line;
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, std::string(255, 'a'));
  // The first call has to consume the 45 characters it did not keep, or this read would return
  // them instead of "B".
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, "B");
  EXPECT_EQ(cursor, end);
}

TEST(ReadTextLine, NeverMovesPastTheLimit) {
  // A CR as the last byte before the limit: the skip over the line end stops
  // at the limit instead of one past it.
  const char text[] = "AB\rX\n";
  const char* cursor = text;
  const char* end = text + 3;
  std::string line;
  ReadTextLine(cursor, end, line);
  EXPECT_EQ(line, "AB");
  EXPECT_EQ(cursor, end);
}

// The name becomes part of the generated test name, so it must be unique and made of letters and
// digits.
struct ShortenRow {
  const char* name;
  std::string path;
  int maxLength;
  std::string expected;
};

class ShortenPathTest : public testing::TestWithParam<ShortenRow> {};

TEST_P(ShortenPathTest, CutsBetweenFirstAndALaterSeparator) {
  EXPECT_EQ(ShortenPath(GetParam().path, GetParam().maxLength), GetParam().expected);
}

// With "C:/.../" in front, 23 letters give exactly 30 characters, while 40 letters cannot fit.
const std::string Letters23(23, 'q');
const std::string Letters40(40, 'w');

// In "FirstFittingCut" the 32 characters exceed 30, and dropping "Program Files" gives 22, so
// "Common" stays. In "CutCanLengthenWithinFive" a path of 28 is cut although it is below 30, and
// grows to 30. In "AbsoluteLinuxPath" keeping "docs" would need 20 characters, so only the file
// name stays, at exactly 15.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShortenPathTest,
    testing::Values(
        ShortenRow{"ShortPathUnchanged", "C:/a/b", 30, "C:/a/b"},
        ShortenRow{"FirstFittingCut", "C:/Program Files/Common/file.txt", 30,
                   "C:/.../Common/file.txt"},
        ShortenRow{"CutCanLengthenWithinFive", "C:/a/" + Letters23, 30, "C:/.../" + Letters23},
        ShortenRow{"NoCutFitsKeepsLastPart", "C:/x/y/z/" + Letters40, 30, "C:/.../" + Letters40},
        ShortenRow{"NoSeparatorUnchanged", std::string(80, 'n'), 30, std::string(80, 'n')},
        ShortenRow{"OneSeparatorUnchanged", "Root/" + Letters40, 15, "Root/" + Letters40},
        ShortenRow{"AbsoluteLinuxPath", "/home/user/docs/report.txt", 15, "/.../report.txt"},
        ShortenRow{"LastCharacterNotExamined", "ab/cd/", 1, "ab/cd/"}),
    [](const testing::TestParamInfo<ShortenRow>& p) { return p.param.name; });

class FakeTypeNames : public ITypeNames {
 public:
  std::string TypeName(const std::string& fileName, bool isFolder) override {
    if (isFolder) return "Folder";
    // The size test keeps substr from starting before the text and asks for at least one character
    // ahead of the extension.
    if (fileName.size() > 4 && fileName.substr(fileName.size() - 4) == ".TXT")
      return "Plain text document";
    if (fileName.size() > 5 && fileName.substr(fileName.size() - 5) == ".LONG")
      return std::string(100, 't');
    return "";
  }
};

TEST(GetShellTypeName, AsksTheTypeNameServiceByAttribute) {
  FakeTypeNames names;
  SetTypeNames(&names);
  std::string type = "unchanged";
  EXPECT_TRUE(GetShellTypeName("DOCS", FileAttributeDirectory, type));
  EXPECT_EQ(type, "Folder");
  EXPECT_TRUE(GetShellTypeName("README.TXT", FileAttributeNormal, type));
  EXPECT_EQ(type, "Plain text document");
  EXPECT_TRUE(GetShellTypeName("X.LONG", FileAttributeNormal, type));
  // The service returned 100 characters; the caller gets 80.
  EXPECT_EQ(type.size(), 80u);
  type = "unchanged";
  // An empty answer from the service counts as no type: the call fails and leaves the output as it
  // was.
  EXPECT_FALSE(GetShellTypeName("NOEXT", FileAttributeNormal, type));
  EXPECT_EQ(type, "unchanged");
  // The service is a local object, so the pointer must be cleared before the test returns. This
  // also sets up the case without a service.
  SetTypeNames(nullptr);
  EXPECT_FALSE(GetShellTypeName("README.TXT", FileAttributeNormal, type));
  EXPECT_EQ(type, "unchanged");
}

}  // namespace
