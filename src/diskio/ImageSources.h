// Disk images in several files: EnCase/EWF images (.E01 and further segments,
// read through libewf) and split raw images named by their first segment
// (NAME.000 or NAME.001 and on, NAME.aa and on). Both read only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskio/Device.h"

/// The segment names that follow `firstSegment` in its numbering scheme, each
/// one after the other: "disk.img.001" -> "disk.img.002", "disk.000" ->
/// "disk.001", "disk.aa" -> "disk.ab" .. "disk.zz". Empty when the name is not
/// a first segment of a split image or the scheme ends.
std::string NextSplitSegment(const std::string& segment);
/// True for names ending in ".000", ".001" or ".aa" (three digits or two letters).
bool IsFirstSplitSegment(const std::string& path);

/// The segments of a split image from its first segment: the first and every
/// following name that exists. False with `error` set when a later segment
/// exists beyond a missing one (a gap) or a segment is empty.
bool FindSplitSegments(const std::string& firstSegment, std::vector<std::string>& segments,
                       std::string& error);

/// Opens `path` as an EWF image or as a split raw image when it is one.
/// nullptr with `error` empty: the path is neither (open it as a plain file);
/// nullptr with `error` set: it is one, but cannot be read.
std::unique_ptr<TSectorSource> OpenImageContainer(const std::string& path, std::string& error);
