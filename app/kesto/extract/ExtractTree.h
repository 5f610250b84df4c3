// The resource tree of one file flattened into types, resources and languages, with
// every language kept, walked through the tree itself so that a damaged shape is
// skipped with a warning instead of failing the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <kesto/ResourceDirectory.h>

namespace Kesto::Tool::Extract {

// Bytes of a resource's data, borrowed from the tree (or from the caller).
using Bytes = std::span<const std::uint8_t>;

// How a type, a resource or a language is identified: by a name, or by its stored id.
struct EntryKey {
    bool named = false;
    std::uint32_t id = 0;  // the entry's Name, for an id entry
    std::string name;      // the entry's name text, for a named entry

    bool operator==(const EntryKey&) const = default;
};

struct LanguageData {
    EntryKey language;
    Bytes data;  // borrowed from the tree
};

struct ResourceItem {
    EntryKey key;
    std::vector<LanguageData> languages;  // in stored order, never empty
};

struct ResourceTypeItem {
    EntryKey key;
    std::vector<ResourceItem> resources;  // in stored order
};

// A part of the tree that was skipped, and the type it belongs to. The warnings of one
// type share its key: a damaged tree holds a warning for each of its entries, and a
// copy of a long type name in each would hold that name once per entry.
struct TreeWarning {
    std::shared_ptr<const EntryKey> type;
    std::string text;
};

// Types, resources and languages in stored order. Pointers into `directory` stay valid
// while it is unchanged. Each element of the wrong kind or missing (a type or resource
// entry that leads to no directory table, a language entry that leads to no data entry,
// data that lies outside the resource section) and each resource left without a
// language is skipped and described in one warning appended to `warnings`.
std::vector<ResourceTypeItem> flattenResources(const Kesto::ResourceDirectory& directory,
                                               std::vector<TreeWarning>& warnings);

// Longest name shown in full by typeWord and keyText; a longer one is cut to
// kShownNameBytes - 3 bytes and "..." is appended. A name from the file may be 65,535
// bytes long and many entries may name it, so a message quoting it whole would hold it
// once per entry. The cut keeps more than the 64 bytes that a file name takes of it.
inline constexpr std::size_t kShownNameBytes = 80;

// "group_icon", "manifest", ... for the standard type ids, else the id in decimal;
// a named type by its name, cut as said above.
std::string typeWord(const EntryKey& type);
// The id in decimal, or the name, cut as said above.
std::string keyText(const EntryKey& key);

}  // namespace Kesto::Tool::Extract
