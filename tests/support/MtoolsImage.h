// Realistic FAT images made at test time with mkfs.fat and filled, changed and
// listed with mtools, in a temporary folder that goes away with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diskio/Device.h"
#include "support/Files.h"

class TMtoolsImage {
 public:
  /// Makes a private temporary folder for the image and the files copied in.
  TMtoolsImage();
  /// Removes the folder and everything in it.
  ~TMtoolsImage();
  TMtoolsImage(const TMtoolsImage&) = delete;
  TMtoolsImage& operator=(const TMtoolsImage&) = delete;

  /// True when mkfs.fat and the mtools commands are installed.
  static bool Available();

  /// `mkfs.fat -C -i 12345678 -F fatBits -s sectorsPerCluster [-n label] [extra...]`
  /// for an image of `sizeKiB`. False with `LastError` set on failure.
  bool Create(uint32_t sizeKiB, int fatBits, int sectorsPerCluster, const std::string& label = "",
              const std::vector<std::string>& extraArgs = {});
  /// `mcopy` of `data` to `dosPath` ("/DIR/Long name.txt"); folders must exist.
  bool CopyIn(const std::string& dosPath, const std::vector<uint8_t>& data);
  /// One `mcopy` of several files into the existing folder `dosFolder` ("/TRASH");
  /// each pair is a file name and its bytes.
  bool CopyInMany(const std::string& dosFolder,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);
  bool MakeDir(const std::string& dosPath);     ///< mmd
  bool Delete(const std::string& dosPath);      ///< mdel
  bool DeleteTree(const std::string& dosPath);  ///< mdeltree
  /// `mdir -/ -a` output of the image's root, recursive.
  std::string DirListing();
  /// Runs an mtools command (argv[0] the tool) with `-i image` inserted after it.
  bool RunTool(std::vector<std::string> argv, std::string* output = nullptr);

  /// The image's bytes as they are now.
  std::vector<uint8_t> ReadImage() const;
  /// A memory TDevice over the image as it is now (later changes are not seen).
  std::unique_ptr<TDevice> MakeDevice() const;

  TTempDir Temp{"image"};
  std::string Folder;     ///< Temp.Path
  std::string ImagePath;  ///< Folder + "/disk.img"
  std::string LastError;  ///< command line and output of the last failure

 private:
  int HostFileCounter = 0;
};

/// Runs `argv` without a shell, with MTOOLS_SKIP_CHECK=1 in the environment;
/// stdout and stderr go to `output`. Returns the exit status (-1 when it could not run).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

/// One entry of an `mdir -/ -a` listing ("." and ".." left out).
struct TMdirEntry {
  std::string Folder;  ///< "/" or "/DOCS/OLD"
  std::string Name;    ///< the long name when mdir shows one, else NAME.EXT
  bool IsDir = false;
  uint32_t Size = 0;
};
std::vector<TMdirEntry> ParseMdirListing(const std::string& listing);

/// Deterministic test bytes: a pattern seeded by `seed`, `size` bytes long.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
