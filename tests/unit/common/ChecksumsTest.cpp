// CRC-32 and SHA-256 against published vectors, and SHA-256 fed in uneven
// pieces against the system's sha256sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/Checksums.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

// Checks that both checksums give the same result however their input is cut up. The CRC carries
// its state in the value passed back as the third argument, while the SHA-256 object gathers bytes
// over Update calls until FinishHex. The parameterized cases use fixed digests; the last test uses
// an outside tool.
TEST(Crc32, KnownVectorsAndContinuation) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  uint32_t part = Crc32("12345", 5);
  EXPECT_EQ(Crc32("6789", 4, part), 0xCBF43926u);
}

struct TShaCase {
  const char* Name;
  std::string Input;
  const char* Digest;
};

class Sha256Vectors : public testing::TestWithParam<TShaCase> {};

TEST_P(Sha256Vectors, WholeAndByteByByte) {
  const TShaCase& c = GetParam();
  TSha256 whole;
  whole.Update(c.Input.data(), c.Input.size());
  EXPECT_EQ(whole.FinishHex(), c.Digest);
  TSha256 bytes;
  // For the empty case this loop makes no call, so FinishHex runs without an Update.
  for (char ch : c.Input) bytes.Update(&ch, 1);
  EXPECT_EQ(bytes.FinishHex(), c.Digest);
}

// Padding adds one byte and an 8-byte length: 55 bytes still fill one 64-byte block, 56 need a
// second. Names become test names, so keep them unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    testing::Values(
        TShaCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TShaCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TShaCase{"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TShaCase{"fiftyFive", std::string(55, 'a'),
                 "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        TShaCase{"fiftySix", std::string(56, 'a'),
                 "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        TShaCase{"millionA", std::string(1000000, 'a'),
                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<TShaCase>& test) { return test.param.Name; });

TEST(Sha256, UnevenPiecesMatchSha256sum) {
  // Used only for its folder; no image is created.
  TMtoolsImage work;
  std::vector<uint8_t> data = PatternBytes(200003, 7);
  std::string path = work.Folder + "/data.bin";
  WriteFileBytes(path, data);
  std::string output;
  ASSERT_EQ(RunProgram({"sha256sum", path}, &output), 0) << output;
  TSha256 sha;
  size_t at = 0;
  // Pieces run 1, 4, 13, 40 and so on; the modulo turns 88573 into 18573.
  for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
    size_t take = std::min(piece % 70000, data.size() - at);
    sha.Update(data.data() + at, take);
    at += take;
  }
  // sha256sum prints the file name after the 64 hex digits.
  EXPECT_EQ(sha.FinishHex(), output.substr(0, 64));
  sha.Reset();
  sha.Update("abc", 3);
  EXPECT_EQ(sha.FinishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
