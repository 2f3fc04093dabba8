// The recent images list in the settings store.
#include "ui/RecentImages.h"

#include <algorithm>

#include "common/Log.h"
#include "settings/KeyStore.h"

namespace {

// Keeps the recent paths in numbered values of their own store file, with index 0 saved as
// "RecentImage1". Loading and remembering share ReadList, which filters what the store returns;
// remembering then moves the new path to the front, rewrites all the slots and saves.
std::string ValueName(int index) {
  return "RecentImage" + std::to_string(index + 1);
}

/// A path the store's line format can hold.
bool Storable(const std::string& path) {
  return !path.empty() && path.front() == '/' && std::none_of(path.begin(), path.end(), [](char c) {
    return c == '\n' || c == '\r' || c == '\0';
  });
}

// Skips missing, unusable and repeated entries, so gaps close up and the order stays.
std::vector<std::string> ReadList(TKeyStore& store) {
  std::vector<std::string> paths;
  for (int i = 0; i < RecentImageCount; ++i) {
    std::string path;
    if (store.ReadString(ValueName(i), path) && Storable(path) &&
        std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(path);
  }
  return paths;
}

}  // namespace

std::string RecentImagesPath() {
  std::string key = TKeyStore::SettingsPath();
  const std::string suffix = ".conf";
  // "/a/tool.conf" becomes "/a/tool/Recent.conf"; a key without the suffix is used whole.
  if (key.size() > suffix.size() &&
      key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
    key.resize(key.size() - suffix.size());
  return key + "/Recent.conf";
}

std::vector<std::string> LoadRecentImages() {
  TKeyStore store(RecentImagesPath());
  if (!store.OpenKey(false)) return {};
  return ReadList(store);
}

bool RememberRecentImage(const std::string& path) {
  if (!Storable(path)) return false;
  TKeyStore store(RecentImagesPath());
  if (!store.OpenKey(true)) {
    LogMessage("recent images not kept: " + store.LastError, 1);
    return false;
  }
  std::vector<std::string> paths = ReadList(store);
  // Removing the path before inserting it keeps a reopened image from appearing twice.
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
  paths.insert(paths.begin(), path);
  if (paths.size() > size_t(RecentImageCount)) paths.resize(RecentImageCount);
  // Slots past the end are overwritten with empty text, which Storable rejects on the next read.
  for (int i = 0; i < RecentImageCount; ++i)
    store.WriteString(ValueName(i), i < int(paths.size()) ? paths[size_t(i)] : std::string());
  if (store.Save()) return true;
  LogMessage("recent images not kept: " + store.LastError, 1);
  return false;
}
