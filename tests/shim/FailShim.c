// Preloaded into a program under test: reads of chosen 512-byte sectors of one
// file or block device fail with EIO, as a failing disk's do.
//
//   TOLVANE_FAIL_FILE=/dev/loop3 or /path/card.img   (matched by device and inode,
//                                                     or by device number for block
//                                                     devices, whatever path opens it)
//   TOLVANE_FAIL_SECTORS=80952,100-199               (inclusive ranges)
//   TOLVANE_FAIL_SECTORS=@/path/list                 (the same, from a file; commas,
//                                                     spaces or newlines between)
//
// A read that touches any failing sector fails whole; one that ends before it
// returns its data. Mapping the file is refused, so nothing bypasses the reads.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// Makes reads of one chosen file fail by standing in front of the C library's read, copy and
// mapping calls. Setup runs at load time and turns the environment into the file's identity and a
// sorted, merged table of sector ranges. The read and copy wrappers put their descriptor, offset
// and length to MustFail, which checks the file first and the range table second, then either
// return EIO or forward the call to the next definition of the same name. The mapping wrappers ask
// RefuseMap instead. The tables are filled before Active is set and are not changed by the
// wrappers, which therefore take no lock.
typedef struct {
  uint64_t First, Last;
} TRange;

// After ParseRanges this is sorted by First, and no two ranges overlap or touch. TouchesBad
// depends on that. The array lives as long as the process.
static TRange* Ranges;
static size_t RangeCount;
// Set as the last step of Setup, so calls made earlier, Setup's own included, are forwarded
// unchecked.
static int Active;
// FailDev and FailIno identify a regular file, FailRdev a block device, whose nodes may have
// different inodes.
static dev_t FailDev, FailRdev;
static ino_t FailIno;
static int FailIsBlock;

// Compares instead of subtracting, since a 64-bit difference does not fit the int result. Ranges
// with equal First may come out in either order, which the merge tolerates.
static int CompareRanges(const void* a, const void* b) {
  const TRange* x = a;
  const TRange* y = b;
  return x->First < y->First ? -1 : x->First > y->First;
}

// The capacity goes 64, 128, 256 and so on. Running out of memory aborts the program, so it never
// runs with part of the list.
static void AddRange(uint64_t first, uint64_t last) {
  static size_t capacity;
  if (RangeCount == capacity) {
    capacity = capacity ? capacity * 2 : 64;
    Ranges = realloc(Ranges, capacity * sizeof *Ranges);
    if (!Ranges) abort();
  }
  Ranges[RangeCount].First = first;
  Ranges[RangeCount].Last = last;
  ++RangeCount;
}

// Any character that is not a digit separates numbers. "80952,100-199" gives 80952-80952 and
// 100-199, which sorting then swaps.
static void ParseRanges(const char* text) {
  const char* p = text;
  while (*p) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    char* end = NULL;
    uint64_t first = strtoull(p, &end, 10);
    uint64_t last = first;
    // The dash makes a range when a digit follows it directly: "5-9" is one range, while "5 - 9"
    // gives the single sectors 5 and 9. A backward range such as "9-5" is dropped below.
    if (*end == '-' && end[1] >= '0' && end[1] <= '9') last = strtoull(end + 1, &end, 10);
    if (last >= first) AddRange(first, last);
    p = end;
  }
  qsort(Ranges, RangeCount, sizeof *Ranges, CompareRanges);
  // Merged, so that a lookup finds the one range that may hold a sector.
  size_t kept = 0;
  for (size_t i = 0; i < RangeCount; ++i) {
    // The + 1 joins neighbours too: 10-19 and 20-29 become 10-29. Last is raised only when the new
    // one is larger, so 12-15 inside 10-19 does not shorten it.
    if (kept && Ranges[i].First <= Ranges[kept - 1].Last + 1) {
      if (Ranges[i].Last > Ranges[kept - 1].Last) Ranges[kept - 1].Last = Ranges[i].Last;
    } else {
      // Compacts in place; kept never passes i, so no unread range is overwritten.
      Ranges[kept++] = Ranges[i];
    }
  }
  RangeCount = kept;
}

// Returns NUL-terminated text that the caller frees, or NULL when the file does not open or memory
// runs out.
static char* ReadList(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return NULL;
  size_t size = 0, capacity = 4096;
  char* text = malloc(capacity);
  size_t n;
  // One byte stays reserved for the terminator. A full first read takes 4095 of 4096 bytes, and
  // the buffer must then double, because the next request would be for 0 bytes and end the loop
  // early.
  while (text && (n = fread(text + size, 1, capacity - size - 1, f)) > 0) {
    size += n;
    if (capacity - size < 2) text = realloc(text, capacity *= 2);
  }
  fclose(f);
  if (text) text[size] = 0;
  return text;
}

// Runs when the library is loaded, before the program's main. Every early return leaves Active at
// 0, and the program then runs with ordinary reads.
__attribute__((constructor)) static void Setup(void) {
  const char* file = getenv("TOLVANE_FAIL_FILE");
  const char* sectors = getenv("TOLVANE_FAIL_SECTORS");
  if (!file || !*file || !sectors) return;
  struct stat st;
  if (stat(file, &st) != 0) {
    fprintf(stderr, "failshim: cannot stat %s: %s\n", file, strerror(errno));
    return;
  }
  FailDev = st.st_dev;
  FailIno = st.st_ino;
  FailRdev = st.st_rdev;
  FailIsBlock = S_ISBLK(st.st_mode);
  if (sectors[0] == '@') {
    char* text = ReadList(sectors + 1);
    if (!text) {
      fprintf(stderr, "failshim: cannot read %s\n", sectors + 1);
      return;
    }
    ParseRanges(text);
    free(text);
  } else {
    ParseRanges(sectors);
  }
  // With no usable range the wrappers skip even the fstat.
  Active = RangeCount > 0;
}

static int IsFailFile(int fd) {
  struct stat st;
  // A descriptor that fstat rejects is not the chosen file, so the real call gets to report the
  // error.
  if (fstat(fd, &st) != 0) return 0;
  if (FailIsBlock) return S_ISBLK(st.st_mode) && st.st_rdev == FailRdev;
  return st.st_dev == FailDev && st.st_ino == FailIno;
}

// Works on inclusive sector numbers: 100 bytes at offset 1000 touch sectors 1 to 2. Zero bytes
// touch nothing and must leave early, as the subtraction of 1 would point at the byte before.
static int TouchesBad(uint64_t offset, uint64_t bytes) {
  if (bytes == 0) return 0;
  uint64_t first = offset / 512, last = (offset + bytes - 1) / 512;
  size_t lo = 0, hi = RangeCount;
  // The last range starting at or before `last`.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (Ranges[mid].First <= last)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo is now the number of ranges starting at or before `last`. As ranges do not overlap, the one
  // before lo reaches furthest and decides alone. With 100-199 in the table, sectors 198-205 fail
  // and 200-207 pass.
  return lo > 0 && Ranges[lo - 1].Last >= first;
}

// Whether a read of `bytes` at `offset` (-1: the file position) of fd must fail.
static int MustFail(int fd, off_t offset, uint64_t bytes) {
  if (!Active || !IsFailFile(fd)) return 0;
  // Seeking by 0 from the current place reports the position without moving it. A descriptor that
  // cannot seek is let through.
  if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return 0;
  return TouchesBad((uint64_t)offset, bytes);
}

// A count of zero or less sums to 0, so the real call judges such arguments.
static uint64_t IovBytes(const struct iovec* iov, int count) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  return total;
}

// Looks the real function up once per wrapper. RTLD_NEXT searches the objects after this one;
// calling the plain name would re-enter the wrapper.
#define NEXT(name)               \
  static __typeof__(name)* next; \
  if (!next) next = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

// Returns from the wrapper itself, before the real call, so a failed read does not move the file
// position.
#define FAIL_IF(condition) \
  do {                     \
    if (condition) {       \
      errno = EIO;         \
      return -1;           \
    }                      \
  } while (0)

// Judged by the requested count, not by how many bytes the real read would deliver.
ssize_t read(int fd, void* buffer, size_t count) {
  NEXT(read);
  FAIL_IF(MustFail(fd, -1, count));
  return next(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  NEXT(pread);
  FAIL_IF(MustFail(fd, offset, count));
  return next(fd, buffer, count, offset);
}

// Programs built for 64-bit file offsets bind to the names ending in 64, so these need wrappers of
// their own.
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  NEXT(pread64);
  FAIL_IF(MustFail(fd, offset, count));
  return next(fd, buffer, count, offset);
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
  NEXT(readv);
  FAIL_IF(MustFail(fd, -1, IovBytes(iov, count)));
  return next(fd, iov, count);
}

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset) {
  NEXT(preadv);
  FAIL_IF(MustFail(fd, offset, IovBytes(iov, count)));
  return next(fd, iov, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t offset) {
  NEXT(preadv64);
  FAIL_IF(MustFail(fd, offset, IovBytes(iov, count)));
  return next(fd, iov, count, offset);
}

// preadv2 itself takes offset -1 as the current file position, which agrees with MustFail.
ssize_t preadv2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
  NEXT(preadv2);
  FAIL_IF(MustFail(fd, offset, IovBytes(iov, count)));
  return next(fd, iov, count, offset, flags);
}

ssize_t preadv64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
  NEXT(preadv64v2);
  FAIL_IF(MustFail(fd, offset, IovBytes(iov, count)));
  return next(fd, iov, count, offset, flags);
}

// Fortified callers reach these in place of read and pread.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  (void)size;
  // Goes through the wrapper above, which makes the sector check.
  return read(fd, buffer, count);
}

ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t size) {
  (void)size;
  return pread(fd, buffer, count, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t size) {
  (void)size;
  return pread64(fd, buffer, count, offset);
}

// The in-kernel copies read the source as a read would.
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count,
                        unsigned flags) {
  NEXT(copy_file_range);
  // A null offset pointer means copying from the file position, hence -1. The check covers the
  // source; writing to the chosen file passes.
  FAIL_IF(MustFail(in, inOffset ? *inOffset : -1, count));
  return next(in, inOffset, out, outOffset, count, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  NEXT(sendfile);
  // Here the source is the second descriptor, the reverse of copy_file_range.
  FAIL_IF(MustFail(in, offset ? *offset : -1, count));
  return next(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  NEXT(sendfile64);
  FAIL_IF(MustFail(in, offset ? *offset : -1, count));
  return next(out, in, offset, count);
}

// Anonymous mappings ignore their descriptor, so it is not examined. ENODEV is what mmap reports
// for a file that does not support mapping.
static int RefuseMap(int fd, int flags) {
  if (!Active || (flags & MAP_ANONYMOUS) || fd < 0 || !IsFailFile(fd)) return 0;
  errno = ENODEV;
  return 1;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  NEXT(mmap);
  // FAIL_IF does not fit here, since mmap signals failure with MAP_FAILED and RefuseMap has set
  // errno already.
  if (RefuseMap(fd, flags)) return MAP_FAILED;
  return next(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  NEXT(mmap64);
  if (RefuseMap(fd, flags)) return MAP_FAILED;
  return next(address, length, protection, flags, fd, offset);
}
