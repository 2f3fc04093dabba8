// List rows: their texts with their typed fields, and their order.
#include "views/Rows.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

#include "common/Format.h"
#include "views/Columns.h"

namespace {

std::string& Cell(TListItem& item, int column) {
  if (item.SubItems.size() < SubItemCount) item.SubItems.resize(SubItemCount);
  return item.SubItems[static_cast<size_t>(column - 1)];
}

template <typename T>
int Order(T value1, T value2) {
  return value1 < value2 ? -1 : (value1 > value2 ? 1 : 0);
}

/// The names the lost data search gives its items start with one of these and
/// a number: "cluster 6" goes before "cluster 335".
constexpr std::string_view NumberedPrefixes[] = {"cluster ", "fragment at cluster ", "sector "};

/// The length of the numbered prefix that `text` starts with, `number` the
/// number after it; 0 when it starts with none.
size_t NumberedPrefix(const std::string& text, uint64_t& number) {
  for (const std::string_view prefix : NumberedPrefixes) {
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
    size_t at = prefix.size();
    uint64_t value = 0;
    // Ten digits hold every cluster and sector number.
    while (at < text.size() && at - prefix.size() < 10 && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
    if (at == prefix.size()) return 0;
    number = value;
    return prefix.size();
  }
  return 0;
}

/// Two names alike up to a "~" and a number ("2024-07-15 09-00-01~2.jpg" and
/// "...~10.jpg", as names that two items share are numbered): the order of
/// those numbers, or 0 where the names differ elsewhere first.
int NumberedSuffixOrder(const std::string& name1, const std::string& name2) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = 0;
  while (at < name1.size() && at < name2.size() && name1[at] == name2[at]) ++at;
  // Back to the start of the number the names differ in.
  size_t start = at;
  while (start > 0 && digit(name1[start - 1])) --start;
  if (start == 0 || name1[start - 1] != '~' || at >= name1.size() || at >= name2.size() ||
      !digit(name1[at]) || !digit(name2[at]))
    return 0;
  size_t end1 = at;
  size_t end2 = at;
  while (end1 < name1.size() && digit(name1[end1])) ++end1;
  while (end2 < name2.size() && digit(name2[end2])) ++end2;
  // Without leading zeros the longer run is the larger number.
  if (end1 - start != end2 - start) return end1 < end2 ? -1 : 1;
  return name1[at] < name2[at] ? -1 : 1;
}

/// What the compare looks at in one row for a column.
struct TSortKey {
  uint64_t Number = 0;                ///< the typed field of a column that has one
  const std::string* Text = nullptr;  ///< the text of the name and type columns
  size_t Prefix = 0;                  ///< a name's numbered prefix (`Number` the number after it)
  TRowKind Kind = TRowKind::Other;
  bool HasObject = false;  ///< for the sort only
  bool InFolder = false;   ///< for the sort only
};

/// How a column's keys compare.
enum class TKeyRule { Number, Day, Text };

TKeyRule RuleOf(int column) {
  switch (column) {
    case ColumnSize:
    case ColumnCluster:
    case ColumnCondition:
      return TKeyRule::Number;
    case ColumnDate:
      return TKeyRule::Day;
    default:
      return TKeyRule::Text;
  }
}

TSortKey SortKeyOf(const TListItem& item, int column) {
  TSortKey key;
  key.Kind = item.Kind;
  switch (column) {
    case ColumnSize:
      key.Number = item.Keys.Size;
      break;
    case ColumnDate:
      key.Number = item.Keys.Day;
      break;
    case ColumnCluster:
      key.Number = item.Keys.Cluster;
      break;
    case ColumnCondition:
      key.Number = static_cast<uint64_t>(item.Keys.Condition);
      break;
    case ColumnName:
      key.Text = &CellText(item, column);
      key.Prefix = NumberedPrefix(*key.Text, key.Number);
      break;
    default:
      key.Text = &CellText(item, column);
      break;
  }
  return key;
}

template <TKeyRule Rule>
int CompareBy(const TSortKey& key1, const TSortKey& key2) {
  if (key1.Kind == TRowKind::Folder && key2.Kind == TRowKind::File) return -1;
  if (key1.Kind == TRowKind::File && key2.Kind == TRowKind::Folder) return 1;
  if constexpr (Rule == TKeyRule::Text) {
    if (key1.Prefix != 0 && key1.Prefix == key2.Prefix && key1.Number != key2.Number)
      return Order(key1.Number, key2.Number);
    if (key1.Prefix == 0 && key2.Prefix == 0)
      if (const int order = NumberedSuffixOrder(*key1.Text, *key2.Text); order != 0) return order;
    return Order(std::strcoll(key1.Text->c_str(), key2.Text->c_str()), 0);
  } else {
    // A row without a day is equal to every other.
    if (Rule == TKeyRule::Day && (key1.Number == 0 || key2.Number == 0)) return 0;
    return Order(key1.Number, key2.Number);
  }
}

// The order of `keys` by one rule; the rule is fixed for the whole sort, so
// each compare is a few loads.
template <TKeyRule Rule>
void SortOrder(std::vector<size_t>& order, const std::vector<TSortKey>& keys, bool ascending) {
  std::stable_sort(order.begin(), order.end(), [&keys, ascending](size_t a, size_t b) {
    const TSortKey& key1 = keys[a];
    const TSortKey& key2 = keys[b];
    if (!key1.HasObject || !key2.HasObject || !key1.InFolder) return false;
    const int result = CompareBy<Rule>(key1, key2);
    return (ascending ? result : -result) < 0;
  });
}

}  // namespace

TListItem NewListRow(TObject* object, TRowKind kind, std::string caption, bool deleted) {
  TListItem item;
  item.Object = object;
  item.Kind = kind;
  item.Caption = std::move(caption);
  item.SubItems.resize(SubItemCount);
  if (kind == TRowKind::Folder) item.ImageIndex = deleted ? ImageDeletedFolder : ImageFolder;
  if (kind == TRowKind::File) item.ImageIndex = deleted ? ImageDeletedFile : ImageFile;
  return item;
}

void SetRowType(TListItem& item, const std::string& storedName, bool folder) {
  std::string typeName;
  if (!GetShellTypeName(storedName, folder ? FileAttributeDirectory : FileAttributeNormal,
                        typeName)) {
    typeName.clear();
  }
  Cell(item, ColumnType) = std::move(typeName);
}

int CompareListRows(const TListItem& item1, const TListItem& item2, int column) {
  const TSortKey key1 = SortKeyOf(item1, column);
  const TSortKey key2 = SortKeyOf(item2, column);
  switch (RuleOf(column)) {
    case TKeyRule::Number:
      return CompareBy<TKeyRule::Number>(key1, key2);
    case TKeyRule::Day:
      return CompareBy<TKeyRule::Day>(key1, key2);
    case TKeyRule::Text:
      break;
  }
  return CompareBy<TKeyRule::Text>(key1, key2);
}

void SortListRows(std::vector<TListItem>& rows, int column, bool ascending,
                  const std::function<bool(const TListItem&)>& inFolder) {
  // The keys sit side by side: a compare reads two of them, not two whole rows.
  std::vector<TSortKey> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    keys[i] = SortKeyOf(rows[i], column);
    keys[i].HasObject = rows[i].Object != nullptr;
    keys[i].InFolder = keys[i].HasObject && inFolder(rows[i]);
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  switch (RuleOf(column)) {
    case TKeyRule::Number:
      SortOrder<TKeyRule::Number>(order, keys, ascending);
      break;
    case TKeyRule::Day:
      SortOrder<TKeyRule::Day>(order, keys, ascending);
      break;
    case TKeyRule::Text:
      SortOrder<TKeyRule::Text>(order, keys, ascending);
      break;
  }
  std::vector<TListItem> sorted;
  sorted.reserve(rows.size());
  for (size_t index : order) sorted.push_back(std::move(rows[index]));
  rows.swap(sorted);
}
