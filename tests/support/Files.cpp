// Host files for the tests.
#include "support/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Checksums.h"

namespace fs = std::filesystem;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  // Read to the end rather than to the size stat gives: files under /proc
  // show size 0.
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  return bytes;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  return AsBytes(ReadWholeFile(path));
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> AsBytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.FinishHex();
}

std::string Digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, sha256 " + Sha256Hex(bytes);
}

TTempDir::TTempDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("tolvane-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data())) Path = pattern;
}

TTempDir::~TTempDir() {
  if (Path.empty()) return;
  std::error_code error;
  // Give back write permission that a test took away, then remove.
  ::chmod(Path.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(Path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
  fs::remove_all(Path, error);
}

std::string TTempDir::Sub(const std::string& name) const {
  std::string sub = Path + "/" + name;
  fs::create_directories(sub);
  return sub;
}

std::string TTempDir::File(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string path = Path + "/" + name;
  WriteFileBytes(path, bytes);
  return path;
}
