// Names of directory entries as the format stores them: 8.3 short names in a
// code page, their checksum, and long-name characters in UTF-16. The code page
// is the caller's; names come out as UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fat/Format.h"

/// Name part (bytes 0-7) and extension (8-10) without any blanks, joined by "."
/// when the extension is not empty. Raw bytes: no case change, no code page;
/// 0x05 and 0xE5 stay as they are. At most 12 bytes. For comparing with "." and
/// "..".
std::string ShortNameOf(const uint8_t* name11);

/// The short name as shown, in UTF-8: the bytes of `ShortNameOf` decoded from
/// `codePage`, the name part and the extension lower-cased when `caseFlags`
/// (byte 12) says so. A first byte 0x05 is the code page's character 0xE5. A
/// first byte 0xE5 marks a deleted entry and stays as that one raw byte, ahead
/// of the decoded rest, for `DisplayName` to replace.
std::string ShortNameText(const uint8_t* name11, uint8_t caseFlags, int codePage);

/// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

/// The first name byte that, with bytes 1 to 10 of `name11`, gives `checksum`. A
/// deleted entry has lost its first byte to the marker; exactly one byte fits.
uint8_t FirstByteForChecksum(const uint8_t* name11, uint8_t checksum);

/// Whether the 8.3 name `name11` can have been made from the long name (`count`
/// UTF-16 units) by the rules that writers follow for the short name: its first
/// character (when `checkFirst`; a deleted entry gives the byte from the checksum)
/// and its extension, the first three characters after the long name's last
/// period, upper-cased, with "_" for characters a short name cannot hold.
/// Characters outside ASCII match any byte a code page gives them.
bool ShortNameFitsLongName(const uint8_t* name11, const uint16_t* units, size_t count,
                           bool checkFirst);

/// The extension of the long name (`count` UTF-16 units) in UTF-8, after its last
/// period; empty when it has none. For keeping a long extension on a short name.
std::string LongNameExtension(const uint16_t* units, size_t count);

/// Long-name characters (UTF-16) as UTF-8, up to the first zero unit or
/// `maximum` units (0 to 255), whichever comes first; an unpaired surrogate
/// becomes U+FFFD. `units` holds at least `maximum` units.
std::string WideCharsToText(const uint16_t* units, int maximum);
