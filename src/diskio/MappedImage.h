// An image file with the rescue map that its copy left beside it: the sectors
// the map does not count rescued are unreadable, as they were on the device,
// without a read that would only return the zeros the copy left there.
#pragma once

#include <memory>
#include <string>

#include "diskio/Device.h"

/// The map of every image file opened from now on, instead of "IMAGE.map"
/// beside it; "" for the one beside it (when there is one).
void SetImageMapPath(const std::string& mapPath);

/// `image` (an image file at `path`) read through its map: the chosen one, else
/// `path` + ".map" when it exists. The image itself when there is no map; null
/// with `error` set when the chosen map cannot be read. A map beside the image
/// that is no rescue map is left aside (said in the log).
std::unique_ptr<TSectorSource> WithImageMap(std::unique_ptr<TSectorSource> image,
                                            const std::string& path, std::string& error);
