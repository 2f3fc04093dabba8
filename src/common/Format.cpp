// Text formatting helpers shared by the engine and the front ends.
#include "common/Format.h"

#include <cstdarg>
#include <cstdio>

#include "common/Platform.h"

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";

// Cuts `text` to at most `maxBytes` without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}
}  // namespace

std::string Printf(const char* format, ...) {
  // Most texts fit the stack buffer: one pass, no heap work beyond the result.
  char buffer[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text;
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string DosDateTimeToText(uint16_t time, uint16_t date) {
  unsigned day = date & 0x1F;
  unsigned month = (date >> 5) & 0x0F;
  unsigned year = (date >> 9) + 1980;
  unsigned hour = time >> 11;
  unsigned minute = (time >> 5) & 0x3F;
  // "%02u.%02u.%02u %02u:%02u" written by hand: every list row shows one, and
  // formatting through printf cost as much as the rest of the row. Each field
  // fits its digits (year 1980..2107, the others below 100).
  char text[16];
  const auto two = [&text](int at, unsigned value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, day);
  text[2] = '.';
  two(3, month);
  text[5] = '.';
  two(6, year / 100);
  two(8, year % 100);
  text[10] = ' ';
  two(11, hour);
  text[13] = ':';
  two(14, minute);
  return std::string(text, sizeof text);
}

std::string UIntToText(uint64_t value) {
  return std::to_string(value);
}

std::string ByteToHex(uint8_t value) {
  return {HexDigits[value >> 4], HexDigits[value & 0x0F]};
}

std::string WordToHex(int32_t value) {
  auto word = static_cast<uint32_t>(value);
  return ByteToHex(static_cast<uint8_t>(word >> 8)) + ByteToHex(static_cast<uint8_t>(word));
}

bool BufferStartsWith(const void* buffer, const std::string& text) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < text.size(); ++i)
    if (bytes[i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

int CountDifferentBytes(const void* a, const void* b, int length) {
  const auto* left = static_cast<const uint8_t*>(a);
  const auto* right = static_cast<const uint8_t*>(b);
  int count = 0;
  for (int i = 0; i < length; ++i)
    if (left[i] != right[i]) ++count;
  return count;
}

void ReadTextLine(const char*& cursor, const char* end, std::string& line) {
  line.clear();
  // The limit is tested first so that nothing past the byte at `end` is read,
  // and the skip over CR LF stops at the limit so a later call stays inside it.
  while (cursor < end && cursor[0] != '\r' && cursor[1] != '\n') {
    if (line.size() < ShortTextMax) line += *cursor;
    ++cursor;
  }
  if (cursor < end) cursor = end - cursor >= 2 ? cursor + 2 : end;
}

std::string ShortenPath(const std::string& path, int maxLength) {
  const auto length = static_cast<long long>(path.size());
  long long first = 0, last = 0, cut = 0;  // 1-based positions of separators
  for (long long i = 1; i < length && length - cut + 5 > maxLength; ++i) {
    if (path[i - 1] != '/') continue;
    if (first == 0) {
      first = i;
    } else {
      last = i;
      cut = last - first + 1;
    }
  }
  if (cut == 0) return path;
  return path.substr(0, first) + "..." + path.substr(last - 1);
}

bool GetShellTypeName(const std::string& name, uint32_t attributes, std::string& typeName) {
  std::string found = TypeNameOf(name, (attributes & FileAttributeDirectory) != 0);
  if (found.empty()) return false;
  // The shell's record holds at most 80 characters of type name.
  CutUtf8(found, 80);
  typeName = found;
  return true;
}

std::string MegabytesToText(double megabytes, double gigabyteFrom) {
  char buffer[64];
  if (megabytes >= gigabyteFrom)
    std::snprintf(buffer, sizeof buffer, "%.2f GB", megabytes / 1024);
  else
    std::snprintf(buffer, sizeof buffer, "%.2f MB", megabytes);
  return buffer;
}

std::string CutShortText(const std::string& text) {
  std::string result = text;
  CutUtf8(result, ShortTextMax);
  return result;
}
