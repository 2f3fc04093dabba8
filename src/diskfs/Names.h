// The display form of deleted names (the deleted-name setting). The format's
// names (short names, checksums, long-name characters) are in fat/Names.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fat/Names.h"

/// True when `storedName` begins with the deletion marker of a deleted short
/// name: the byte 0xE5 not continuing a UTF-8 sequence (a long name that starts
/// with a character encoded E5 xx xx is not marked).
bool HasDeletionMarker(const std::string& storedName);

/// The stored name with the deletion marker at its first byte replaced by the
/// deleted-name setting (`DeletedCharMultibyte` when `DeletedUseMultiByte`,
/// else `DeletedCharAnsi`), read from the options at each call. Other names,
/// and 0xE5 anywhere else, come back unchanged.
std::string DisplayName(const std::string& storedName);
