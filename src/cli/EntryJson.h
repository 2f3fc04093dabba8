// The JSON row of one listed entry, the same for ls, search and find-lost.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct TListItem;
struct TTreeRow;

/// "deleted", "lost" or "live" for an entry's state.
const char* StateText(uint8_t state);

/// The row of the list item `item` (its cells as the list view fills them)
/// shown at `path`. Keys in the documented order: path, name, kind, state,
/// condition, size, size_estimated, date, mtime, cluster, type and the cluster
/// counts. `size` is the object's own (the cell may carry the estimate mark);
/// none gives null.
nlohmann::ordered_json EntryJson(const std::string& path, const TListItem& item, bool isFolder,
                                 uint8_t state, std::optional<uint64_t> size);

/// `EntryJson` of a row of the tree lister (ls, find-lost): files give their size.
nlohmann::ordered_json EntryJson(const TTreeRow& row);
