// Destination names: the name on the disk made into a single path component,
// so that no name from the disk places a file outside the destination, and
// the numbered names that keep two saved entries of one name apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The longest file name, in bytes, that Linux file systems take.
inline constexpr size_t MaxDestinationNameBytes = 255;

/// The name a file or folder is written under: its display name (UTF-8) made
/// safe as one path component: "/" and NUL become "_", "." becomes "_", ".."
/// becomes "__", an empty name "_"; a name longer than the 255 bytes a Linux
/// file name takes is cut at a character boundary before its extension.
/// `replaced` tells whether it changed.
std::string DestinationName(const std::string& displayName, bool& replaced);

/// `name` with "~N" before its extension ("REPORT~2.TXT"; a folder "DOCS~2"), the
/// base cut at a character boundary so that the whole stays within
/// `MaxDestinationNameBytes`.
std::string NumberedName(const std::string& name, uint32_t number);

/// The hidden name a file is written under until it is whole: ".NAME.part", or
/// ".NAME.N.part" for `number` > 0, NAME cut at a character boundary so that the
/// whole stays within `MaxDestinationNameBytes`.
std::string PartName(const std::string& name, uint32_t number);
