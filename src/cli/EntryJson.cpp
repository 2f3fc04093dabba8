// The JSON row of one listed entry, the same for ls, search and find-lost.
#include "cli/EntryJson.h"

#include "cli/JsonDates.h"
#include "cli/ReadMode.h"
#include "cli/TreeList.h"
#include "diskfs/Directory.h"
#include "views/Views.h"

const char* StateText(uint8_t state) {
  // Deleted is tested as a bit, so it wins whatever other bits are set. Lost must match the whole
  // value, and any other state reads as "live".
  if (state & StateDeleted) return "deleted";
  if (state == StateLost) return "lost";
  return "live";
}

const char* NameFromText(const TObject* object) {
  if (const auto* file = dynamic_cast<const TFATFile*>(object)) {
    if (file->NameFrom == NameFromCluster) return "cluster";
    if (file->NameFrom == NameFromMetadata) return "metadata";
    return "entry";
  }
  // A lost folder is named by where the search found it.
  if (const auto* folder = dynamic_cast<const TFATDirectory*>(object);
      folder != nullptr && folder->State == StateLost)
    return "cluster";
  // Reached by folders that are not lost, by objects of other types and by a null object, since
  // `dynamic_cast` of null gives null.
  return "entry";
}

nlohmann::ordered_json EntryJson(const std::string& path, const TListItem& item, bool isFolder,
                                 uint8_t state, std::optional<uint64_t> size) {
  // A row may carry fewer cells than the list has columns. A missing one reads as empty, which
  // becomes null for the date and an empty string for condition and type.
  auto cell = [&item](size_t i) {
    return i < item.SubItems.size() ? item.SubItems[i] : std::string();
  };
  const auto* file = dynamic_cast<const TFATFile*>(item.Object);
  // The ordered JSON type keeps keys as inserted, so moving a line here changes the output. For
  // "cluster" the cell only decides between null and a value; the number itself comes from the
  // sort keys, so it is not the cell's text.
  nlohmann::ordered_json row = {
      {"path", path},
      {"name", item.Caption},
      {"name_from", NameFromText(item.Object)},
      {"kind", isFolder ? "folder" : "file"},
      {"state", StateText(state)},
      {"condition", cell(3)},
      {"size", size ? nlohmann::ordered_json(*size) : nlohmann::ordered_json(nullptr)},
      {"size_estimated", file != nullptr && file->SizeEstimated},
      {"date", cell(1).empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(cell(1))},
      {"mtime", MtimeJson<nlohmann::ordered_json>(item.Object)},
      {"cluster", cell(2).empty() ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json(item.Keys.Cluster)},
      {"type", cell(4)}};
  // Appends its three keys after "type", which keeps them last in the row.
  AddClusterCounts(row, item.Object);
  return row;
}

nlohmann::ordered_json EntryJson(const TTreeRow& row) {
  const auto* file = dynamic_cast<const TFATFile*>(row.Item.Object);
  std::optional<uint64_t> size;
  // A folder leaves `size` unset and gets null, while an empty file gets 0, so the two stay
  // distinguishable.
  if (!row.IsFolder && file) size = file->Size;
  return EntryJson(row.Path, row.Item, row.IsFolder, row.State, size);
}
