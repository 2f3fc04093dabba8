// Names of directory entries: 8.3 short names, long-name characters, the
// display form of deleted names and the Latin-1 to UTF-8 step for front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The deletion marker that a deleted entry carries in place of its first character.
inline constexpr uint8_t DeletedMarker = 0xE5;

/// Name part (bytes 0-7) and extension (8-10) without any blanks, joined by "."
/// when the extension is not empty. No case change; 0x05 and 0xE5 stay as they are.
/// At most 12 characters.
std::string ShortNameOf(const uint8_t* name11);

/// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

/// Low byte of each 16-bit unit (no code page), up to the first zero unit or
/// `maximum` units (0 to 255), whichever comes first. `units` holds at least
/// `maximum` units.
std::string WideCharsToText(const uint16_t* units, int maximum);

/// The stored name with its first 0xE5 byte replaced by the deleted-name setting
/// (`DeletedCharMultibyte` when `DeletedUseMultiByte`, else `DeletedCharAnsi`),
/// read from the options at each call. Names without 0xE5 come back unchanged.
std::string DisplayName(const std::string& storedName);

/// Bytes of a name read from disk (Latin-1) as UTF-8 for showing and for file names.
std::string ToUtf8(const std::string& latin1);

/// The inverse for text typed by the user: UTF-8 to Latin-1 bytes; characters
/// outside Latin-1 become "?". Invalid UTF-8 bytes are taken as Latin-1.
std::string FromUtf8(const std::string& utf8);
