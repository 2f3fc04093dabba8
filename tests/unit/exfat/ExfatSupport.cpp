// The sample volume of the exFAT tests and a reader over image files.
#include "ExfatSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "support/MtoolsImage.h"

// Gives the tests a reader over an image file and a sample volume with its list of expected files.
// The reader keeps its descriptor in a shared_ptr, so copies of it share one descriptor, closed
// when the last copy goes. A failed open isn't reported here: pread fails on the negative
// descriptor and the read returns false. SampleVolume writes the files in a fixed order and
// records them alongside, since the tests match them by index.
TExfatReadBytes ReaderOfFile(const std::string& path) {
  auto fd = std::shared_ptr<int>(new int(open(path.c_str(), O_RDONLY)), [](int* f) {
    if (*f >= 0) close(*f);
    delete f;
  });
  return [fd](uint64_t offset, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(*fd, out + done, size - done, static_cast<off_t>(offset + done));
      // The loop goes on after short reads; reaching the end of the file early fails the whole
      // read, with out partly filled.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
}

TExfatImageBuilder SampleVolume(std::vector<TSampleFile>& files,
                                const TExfatImageBuilder::TParams& params) {
  TExfatImageBuilder b(params);
  b.Format();
  files.clear();
  const uint32_t cluster = b.BytesPerCluster();
  auto add = [&](TExfatImageBuilder::TFile f) {
    b.AddFile(b.Root(), f);
    TSampleFile s{f.Name, f.Data, f.Deleted, f.NoFatChain, false};
    // UINT64_MAX stands for no separate DataLength. Otherwise the expected bytes are the valid
    // ones followed by zeros: cut to ValidDataLength first, then padded.
    if (f.DataLength != UINT64_MAX) {
      s.Data.resize(f.ValidDataLength);
      s.Data.resize(f.DataLength, 0);
    }
    files.push_back(s);
  };
  TExfatImageBuilder::TFile f;
  f.Name = "readme.txt";
  f.Data = PatternBytes(2 * cluster + 100, 1);
  add(f);
  f.Name = "Contiguous file.bin";
  f.Data = PatternBytes(3 * cluster - 7, 2);
  f.NoFatChain = true;
  add(f);
  f.Name = "Fragmented.dat";
  f.Data = PatternBytes(4 * cluster, 3);
  f.NoFatChain = false;
  f.Fragmented = true;
  add(f);
  // f is reused for the next file, so a flag left set would carry over.
  f.Fragmented = false;
  f.Name = "Gone picture.jpg";
  f.Data = PatternBytes(cluster + 1, 4);
  f.Deleted = true;
  add(f);
  f.Name = "gone-contiguous.bin";
  f.Data = PatternBytes(2 * cluster, 5);
  f.NoFatChain = true;
  add(f);
  f.Deleted = f.NoFatChain = false;
  // 46 UTF-16 units (one outside the BMP): four name entries.
  f.Name = "Ünïcödé фото 写真 \xF0\x9F\x98\x80 and a name past fifteen.txt";
  f.Data = PatternBytes(10, 6);
  add(f);
  f.Name = "empty";
  f.Data.clear();
  add(f);
  // Allocated for two clusters, written for one and a bit.
  f.Name = "half written.bin";
  f.Data = PatternBytes(cluster + 300, 7);
  f.DataLength = 2 * cluster;
  f.ValidDataLength = cluster + 300;
  add(f);

  const uint32_t docs = b.AddDirectory(b.Root(), "Docs").FirstCluster;
  files.push_back({"Docs", {}, false, false, true});
  TExfatImageBuilder::TFile inner;
  inner.Name = "inside.txt";
  inner.Data = PatternBytes(500, 8);
  b.AddFile(docs, inner);
  const uint32_t old = b.AddDirectory(b.Root(), "Old folder", 1, true, true).FirstCluster;
  files.push_back({"Old folder", {}, true, true, true});
  inner.Name = "was inside.txt";
  inner.Deleted = true;
  b.AddFile(old, inner);
  return b;
}
