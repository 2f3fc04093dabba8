// Text formatting shared by the engine and the front ends: DOS dates, decimal
// and hexadecimal numbers, shortened paths, text lines out of sector buffers,
// byte-block comparison and shell type names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// printf-style formatting into a string of any length; the compiler checks the
/// arguments against `format`.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Longest text that names, list captions and status lines may hold.
inline constexpr size_t ShortTextMax = 255;

/// "DD.MM.YYYY hh:mm" from the packed words of a directory entry; out-of-range
/// fields print as stored, the seconds are not shown.
std::string DosDateTimeToText(uint16_t time, uint16_t date);

/// Decimal digits, no sign, separators or leading zeros.
std::string UIntToText(uint64_t value);

/// Two upper-case hex digits.
std::string ByteToHex(uint8_t value);
/// Four upper-case hex digits of the low 16 bits.
std::string WordToHex(int32_t value);

/// True when the bytes at `buffer` begin with `text`, compared case-sensitively.
/// `buffer` must hold at least `text.size()` bytes.
bool BufferStartsWith(const void* buffer, const std::string& text);

/// Number of positions in [0, length) where the two blocks differ; 0 when
/// `length` is 0 or less.
int CountDifferentBytes(const void* a, const void* b, int length);

/// Reads one CR LF terminated line at `cursor` into `line` (at most 255
/// characters kept) and leaves `cursor` on the next line's first character, or
/// on `end`. The two bytes at and after `end` must be readable.
void ReadTextLine(const char*& cursor, const char* end, std::string& line);

/// Replaces the folders between the first and a later "/" with "..." until the
/// path fits `maxLength` (or no cut is left). Paths with fewer than two "/"
/// before their last character come back unchanged.
std::string ShortenPath(const std::string& path, int maxLength);

/// Attribute values the callers pass to `GetShellTypeName`.
inline constexpr uint32_t FileAttributeDirectory = 16;
inline constexpr uint32_t FileAttributeNormal = 128;

/// The file manager's type name for `name` (by its extension) or for a folder
/// when `attributes` has the directory bit. False, and `typeName` untouched,
/// when no name is known.
bool GetShellTypeName(const std::string& name, uint32_t attributes, std::string& typeName);

/// Megabytes with two decimals as "%.2f MB", or divided by 1024 as "%.2f GB"
/// once they reach `gigabyteFrom` (1000 for device captions, 1024 for free space).
/// The decimal point is ".".
std::string MegabytesToText(double megabytes, double gigabyteFrom = 1000);

/// `text` cut to the 255 bytes of a short text, never inside a UTF-8 sequence.
std::string CutShortText(const std::string& text);
