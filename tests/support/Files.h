// Host files for the tests: whole-file reads and writes, bytes as text and
// back, digests, and private temporary folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The whole file (read to its end, so /proc files too), or "" when it cannot
/// be read.
std::string ReadWholeFile(const std::string& path);
/// The whole file as bytes; none when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

/// Creates or truncates `path` and writes `bytes` to it.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileBytes(const std::string& path, const std::string& bytes);

std::string AsText(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> AsBytes(const std::string& text);

/// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);
/// "N bytes, sha256 HEX" for `bytes`: short enough to show in a failing test.
std::string Digest(const std::string& bytes);

/// A private folder under $TMPDIR (or /tmp), "tolvane-`tag`-XXXXXX", removed
/// with everything in it, also folders a test made read-only. `Path` is empty
/// when it could not be made.
class TTempDir {
 public:
  explicit TTempDir(const std::string& tag = "test");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  /// `Path` + "/" + `name`, the folder created.
  std::string Sub(const std::string& name) const;
  /// `Path` + "/" + `name`, written with `bytes`.
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const;

  std::string Path;
};
