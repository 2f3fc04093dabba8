// The decode check through the JPEG library's own decoder: a source that pulls
// the bytes through IJpegBytes and knows the offset of its buffer, and an error
// manager that stops at the first warning of corrupt data as at an error.
#include "jpeg/Decode.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h wants size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

size_t TJpegMemoryBytes::Read(uint64_t offset, uint8_t* buffer, size_t length) {
  if (offset >= Size) return 0;
  const size_t count = std::min<uint64_t>(length, Size - offset);
  std::memcpy(buffer, Data + offset, count);
  return count;
}

namespace {

constexpr size_t SourceChunk = 65536;
// Larger pictures than any camera makes are not checked: their buffers alone
// would be the danger, not their bytes.
constexpr uint64_t MaxPixels = uint64_t{1} << 29;
constexpr long MaxDecoderMemory = 512L << 20;

struct TSource {
  jpeg_source_mgr Pub;
  IJpegBytes* Bytes;
  uint64_t Limit;
  uint64_t BufferStart;  ///< the offset of Buffer[0]
  size_t Filled;
  bool AtEnd;
  JOCTET Buffer[SourceChunk];
};

struct TErrors {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// Everything the decode touches between setjmp and a jump back lives here,
// trivially destructible, so that the jump skips no destructor.
struct TContext {
  jpeg_decompress_struct Info;
  TErrors Errors;
  TSource Source;
};

uint64_t Consumed(const TSource& source) {
  return source.BufferStart + static_cast<uint64_t>(source.Pub.next_input_byte - source.Buffer);
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TSource*>(info->src);
  source->BufferStart += source->Filled;
  const uint64_t room =
      source->Limit > source->BufferStart ? source->Limit - source->BufferStart : 0;
  size_t got = 0;
  if (!source->AtEnd && room > 0)
    got = source->Bytes->Read(source->BufferStart, source->Buffer,
                              static_cast<size_t>(std::min<uint64_t>(room, SourceChunk)));
  if (got == 0) {
    // The data ends before the picture: a break at its end. The end marker is
    // what the library's own file reader inserts, should the warning return.
    source->AtEnd = true;
    source->Filled = 0;
    source->Pub.next_input_byte = source->Buffer;
    source->Pub.bytes_in_buffer = 0;
    WARNMS(info, JWRN_JPEG_EOF);
    source->Buffer[0] = 0xFF;
    source->Buffer[1] = JPEG_EOI;
    source->Pub.bytes_in_buffer = 2;
    return TRUE;
  }
  source->Filled = got;
  source->Pub.next_input_byte = source->Buffer;
  source->Pub.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<TSource*>(info->src);
  while (count > static_cast<long>(source->Pub.bytes_in_buffer)) {
    count -= static_cast<long>(source->Pub.bytes_in_buffer);
    source->Pub.next_input_byte += source->Pub.bytes_in_buffer;
    source->Pub.bytes_in_buffer = 0;
    FillInput(info);
  }
  if (count > 0) {
    source->Pub.next_input_byte += count;
    source->Pub.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void TermSource(j_decompress_ptr) {}

[[noreturn]] void Stop(j_common_ptr info) {
  auto* errors = reinterpret_cast<TErrors*>(info->err);
  (*info->err->format_message)(info, errors->Message);
  std::longjmp(errors->Jump, 1);
}

void Emit(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  // Warnings about the file's metadata, not its picture data.
  const int code = info->err->msg_code;
  if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
  Stop(info);
}

void Silent(j_common_ptr) {}

// Returns 0 when the picture decoded to its end marker, 1 on a break.
int Decode(TContext& context, uint32_t& width, uint32_t& height, bool& tooLarge) {
  jpeg_decompress_struct& info = context.Info;
  if (setjmp(context.Errors.Jump) != 0) return 1;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = MaxDecoderMemory;
  info.src = &context.Source.Pub;
  jpeg_read_header(&info, TRUE);
  if (uint64_t{info.image_width} * info.image_height > MaxPixels) {
    tooLarge = true;
    return 1;
  }
  width = info.image_width;
  height = info.image_height;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  info.quantize_colors = FALSE;
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  return 0;
}

// `count` bytes at `offset` (at most 4), in as many reads as the source gives them.
bool ReadExactly(IJpegBytes& bytes, uint64_t limit, uint64_t offset, uint8_t* into, size_t count) {
  if (offset + count > limit) return false;
  for (size_t done = 0; done < count;) {
    const size_t got = bytes.Read(offset + done, into + done, count - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

// The segments before the first scan, walked by their lengths. Where the header
// does not go on with a marker the decoder would search for the next one through
// all the bytes that follow, and warn only there; the break is here.
bool WalkHeader(IJpegBytes& bytes, uint64_t limit, uint64_t& at, std::string& reason) {
  uint8_t b[2] = {};
  at = 0;
  if (!ReadExactly(bytes, limit, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) {
    reason = "no start of image";
    return false;
  }
  uint64_t position = 2;
  for (uint32_t guard = 0; guard < 65536; ++guard) {
    if (!ReadExactly(bytes, limit, position, b, 2)) {
      at = std::min(position, limit);
      reason = "the data ends in the header";
      return false;
    }
    if (b[0] != 0xFF || b[1] == 0x00 || b[1] == 0xD8 || b[1] == JPEG_EOI) {
      at = position;
      reason = "no marker where the header goes on";
      return false;
    }
    if (b[1] == 0xFF) {  // fill byte
      ++position;
      continue;
    }
    if (b[1] == 0xDA) return true;  // the first scan: the decoder takes over
    if (b[1] == 0x01 || (b[1] >= 0xD0 && b[1] <= 0xD7)) {
      position += 2;
      continue;
    }
    if (!ReadExactly(bytes, limit, position + 2, b, 2)) {
      at = std::min(position + 2, limit);
      reason = "the data ends in the header";
      return false;
    }
    const uint64_t length = uint64_t{b[0]} << 8 | b[1];
    if (length < 2) {
      at = position + 2;
      reason = "a header segment of no length";
      return false;
    }
    position += 2 + length;
  }
  return true;
}

}  // namespace

TJpegCheck CheckJpeg(IJpegBytes& bytes, uint64_t limit) {
  TJpegCheck check;
  if (!WalkHeader(bytes, limit, check.At, check.Reason)) return check;
  auto context = std::make_unique<TContext>();
  std::memset(context.get(), 0, sizeof(TContext));
  context->Info.err = jpeg_std_error(&context->Errors.Pub);
  context->Errors.Pub.error_exit = Stop;
  context->Errors.Pub.emit_message = Emit;
  context->Errors.Pub.output_message = Silent;
  TSource& source = context->Source;
  source.Bytes = &bytes;
  source.Limit = limit;
  source.Pub.init_source = InitSource;
  source.Pub.fill_input_buffer = FillInput;
  source.Pub.skip_input_data = SkipInput;
  source.Pub.resync_to_restart = jpeg_resync_to_restart;
  source.Pub.term_source = TermSource;
  source.Pub.next_input_byte = source.Buffer;

  uint32_t width = 0;
  uint32_t height = 0;
  bool tooLarge = false;
  const int broke = Decode(*context, width, height, tooLarge);
  check.At = std::min(Consumed(source), source.Limit);
  if (broke == 0) {
    check.Whole = true;
    check.Width = width;
    check.Height = height;
  } else {
    check.Reason = tooLarge ? "the picture is too large to check" : context->Errors.Message;
  }
  jpeg_destroy_decompress(&context->Info);
  return check;
}

TJpegCheck CheckJpeg(const uint8_t* data, size_t size) {
  TJpegMemoryBytes bytes(data, size);
  return CheckJpeg(bytes, size);
}

bool MayContinueScan(const uint8_t* data, size_t size, size_t* end) {
  if (end != nullptr) *end = 0;
  size_t checked = size;
  for (size_t i = 0; i < size;) {
    const void* mark = std::memchr(data + i, 0xFF, size - i);
    if (mark == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) + 1;
    if (i == size) break;  // the next byte lies beyond: it cannot tell
    const uint8_t next = data[i];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      ++i;
    } else if (next == JPEG_EOI) {
      checked = i + 1;
      if (end != nullptr) *end = checked;
      break;
    } else if (next == 0xC4 || next == 0xDA || next == 0xDB || next == 0xDD) {
      // The tables and scan headers between the scans of a progressive picture:
      // their length says where the next data starts.
      if (i + 3 > size) break;
      const size_t length = size_t{data[i + 1]} << 8 | data[i + 2];
      if (length < 2) return false;
      i += 1 + length;
    } else if (next != 0xFF) {
      return false;  // fill bytes (0xFF 0xFF) may stand before a marker
    }
  }
  // Entropy-coded data is dense: zeros are rare in it, common in space that
  // nothing was written to; and it takes nearly every byte value, where text
  // and tables take few.
  if (checked >= 64) {
    std::array<uint32_t, 256> counts{};
    for (size_t i = 0; i < checked; ++i) ++counts[data[i]];
    if (counts[0] * 8 > checked) return false;
    if (checked >= 2048 &&
        std::count_if(counts.begin(), counts.end(), [](uint32_t n) { return n != 0; }) < 64)
      return false;
  }
  return true;
}
