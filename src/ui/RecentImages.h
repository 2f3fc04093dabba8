// The last image files the user opened, newest first, kept in a sub-key of the
// settings store ("RecentImage1" .. "RecentImage5" in <settings key>/Recent.conf),
// so that the options' key is never created half-filled.
#pragma once

#include <string>
#include <vector>

inline constexpr int RecentImageCount = 5;

/// The remembered paths, newest first; paths that no longer exist are kept (the
/// medium may be unplugged) and shown as they are.
std::vector<std::string> LoadRecentImages();

/// The file of the sub-key: the settings file's path without ".conf", then "/Recent.conf".
std::string RecentImagesPath();

/// Puts `path` (absolute) first, dropping an older entry of it and the oldest
/// beyond five. False when the store could not be written; the list is a
/// convenience, so callers only log that.
bool RememberRecentImage(const std::string& path);
