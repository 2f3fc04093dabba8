// The JSON row of one listed entry, the same for ls, search and find-lost.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class TObject;
struct TListItem;
struct TTreeRow;

/// "deleted", "lost" or "live" for an entry's state.
const char* StateText(uint8_t state);

/// Where an item's name came from: "entry" (a directory entry), "cluster" (a
/// lost folder or a file found by type, named by where it lies) or "metadata"
/// (a found file named by what it records, a photo's date taken).
const char* NameFromText(const TObject* object);

/// The row of the list item `item` (its cells as the list view fills them)
/// shown at `path`. Keys in the documented order: path, name, name_from, kind,
/// state, condition, size, size_estimated, date (null when the item has none),
/// mtime, cluster, type and the cluster counts. `size` is the object's own (the
/// cell may carry the estimate mark); none gives null.
nlohmann::ordered_json EntryJson(const std::string& path, const TListItem& item, bool isFolder,
                                 uint8_t state, std::optional<uint64_t> size);

/// `EntryJson` of a row of the tree lister (ls, find-lost): files give their size.
nlohmann::ordered_json EntryJson(const TTreeRow& row);
