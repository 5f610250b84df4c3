// Parsing and building the version resource, and the typed views on its blocks.
#include <kesto/VersionInfo.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include <kesto/Exceptions.h>
#include <kesto/TextEncoding.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

constexpr std::size_t kHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::uint16_t kTextType = 1;
constexpr std::uint16_t kBinaryType = 0;
constexpr std::uint16_t kUtf16CodePage = 1200;
constexpr std::uint16_t kFallbackLanguage = 1033;

const std::u16string kRootKey = u"VS_VERSION_INFO";
const std::u16string kStringFileInfo = u"StringFileInfo";
const std::u16string kVarFileInfo = u"VarFileInfo";
const std::u16string kTranslation = u"Translation";

constexpr std::size_t align4(std::size_t position) { return (position + 3) & ~std::size_t{3}; }

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::VersionInfo, location);
}

// UTF-16 units as the resource stores them, little-endian, to and from text: a copy
// where the machine's order is the same. An empty vector's data may be null, which
// memcpy must not get even for no bytes.
void loadUnits(const std::uint8_t* from, std::size_t count, char16_t* to) {
    if (count == 0) {
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, from, 2 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = static_cast<char16_t>(from[2 * i] | from[2 * i + 1] << 8);
        }
    }
}

void storeUnits(const char16_t* from, std::size_t count, std::uint8_t* to) {
    if (count == 0) {
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, from, 2 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            to[2 * i] = static_cast<std::uint8_t>(from[i]);
            to[2 * i + 1] = static_cast<std::uint8_t>(from[i] >> 8);
        }
    }
}

// Reads the blocks of a resource. Positions are offsets into the resource's bytes, which
// start on 32 bits, so aligning an offset aligns the address. Every child lies within its
// parent and is at least a header long, so the blocks read are at most one per 6 bytes,
// and the nesting is capped at kMaxDepth.
class BlockParser {
  public:
    explicit BlockParser(std::span<const std::uint8_t> resource) : bytes(resource) {}

    // Reads the root block into `root`; throws when it is no block.
    void parseRoot(VersionBlock& root) const {
        if (bytes.size() < kHeaderSize) {
            fail(VersionInfo::kLocationTooShort);
        }
        const std::size_t length = loadU16(bytes, 0);
        if (length < kHeaderSize || length > bytes.size()) {
            fail(VersionInfo::kLocationBadRootLength);
        }
        const std::optional<std::size_t> afterKey = keyEnd(0, length);
        if (!afterKey) {
            fail(VersionInfo::kLocationUnterminatedKey);
        }
        parse(root, 0, *afterKey, 0);
    }

  private:
    // Reads the block at `start`, whose header and key (ending at `afterKey`) have been
    // checked against its parent, into `block`, which is new.
    void parse(VersionBlock& block, std::size_t start, std::size_t afterKey,
               std::uint32_t depth) const {
        const std::size_t end = start + loadU16(bytes, start);
        block.valueLength = loadU16(bytes, start + 2);
        block.type = loadU16(bytes, start + 4);
        // The key's units, without the NUL that ends them.
        const std::size_t keyUnits = (afterKey - start - kHeaderSize) / 2 - 1;
        block.key = std::u16string(keyUnits, u'\0');
        loadUnits(bytes.data() + start + kHeaderSize, keyUnits, block.key.data());

        const std::size_t valueStart = std::min(align4(afterKey), end);
        const std::size_t stated =
            block.type == kTextType ? std::size_t{block.valueLength} * 2 : block.valueLength;
        // A text value's wValueLength counts characters, but some writers count bytes:
        // the value never runs past its block.
        const std::size_t valueEnd = valueStart + std::min(stated, end - valueStart);
        block.value = copy(valueStart, valueEnd);

        std::size_t contentEnd = block.value.empty() ? afterKey : valueEnd;
        // Nested deeper than any version resource needs, the rest stays the tail.
        if (depth + 1 < VersionInfo::kMaxDepth) {
            // The headers in a row that fit, counted first so that the children take one
            // allocation; the first whose key does not end in it ends them.
            const std::size_t count = headersThatFit(align4(contentEnd), end);
            block.children.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t position = align4(contentEnd);
                const std::size_t childEnd = position + loadU16(bytes, position);
                const std::optional<std::size_t> childKeyEnd = keyEnd(position, childEnd);
                if (!childKeyEnd) {
                    break;
                }
                parse(block.children.emplace_back(), position, *childKeyEnd, depth + 1);
                contentEnd = childEnd;
            }
        }
        if (end != contentEnd && align4(contentEnd) <= end) {
            block.lengthCountsPadding = true;
            block.tail = copy(align4(contentEnd), end);
        } else {
            block.tail = copy(contentEnd, end);
        }
    }

    // The position behind the NUL of the key that starts 6 bytes into the block at
    // `start`, when it ends by `end` (at most the resource's size).
    std::optional<std::size_t> keyEnd(std::size_t start, std::size_t end) const {
        const std::uint8_t* const data = bytes.data();
        for (std::size_t at = start + kHeaderSize; at + 2 <= end; at += 2) {
            if ((data[at] | data[at + 1]) == 0) {
                return at + 2;
            }
        }
        return std::nullopt;
    }

    // The number of headers from `position` on, one behind the other on 32 bits, each
    // at least a header long and ending by `end`.
    std::size_t headersThatFit(std::size_t position, std::size_t end) const {
        std::size_t count = 0;
        while (fits(position, kHeaderSize, end)) {
            const std::size_t length = loadU16(bytes, position);
            if (length < kHeaderSize || !fits(position, length, end)) {
                break;
            }
            ++count;
            position = align4(position + length);
        }
        return count;
    }

    ByteVector copy(std::size_t from, std::size_t to) const {
        return ByteVector(bytes.data() + from, bytes.data() + to);
    }

    std::span<const std::uint8_t> bytes;
};

// Writes the text's UTF-16 units at `at` of `out`, whose NUL (two zero bytes) follows.
void storeText(std::span<std::uint8_t> out, std::size_t at, std::u16string_view text) {
    if (fits(at, 2 * text.size(), out.size())) {
        storeUnits(text.data(), text.size(), out.data() + at);
    }
}

// Appends the text's UTF-16 units and a NUL, growing `out` once.
void putText(ByteVector& out, std::u16string_view text) {
    const std::size_t at = out.size();
    out.resize(at + 2 * (text.size() + 1));  // the NUL is the last two zero bytes
    storeText(out, at, text);
}

// The bytes writeBlock writes for the block (which starts on 32 bits, so that its own
// positions align as the resource's do). Throws InvalidFormat (kLocationBlockTooLong)
// when it or a block in it is longer than wLength can say.
std::size_t builtSize(const VersionBlock& block) {
    std::size_t size = kHeaderSize + 2 * (block.key.size() + 1);
    if (!block.value.empty()) {
        size = align4(size) + block.value.size();
    }
    for (const VersionBlock& child : block.children) {
        size = align4(size) + builtSize(child);
    }
    if (block.lengthCountsPadding) {
        size = align4(size);
    }
    size += block.tail.size();
    if (size > 0xFFFF) {
        fail(VersionInfo::kLocationBlockTooLong);
    }
    return size;
}

// Writes the block at `start` of `out`, which holds builtSize bytes of zeros there, and
// returns its length.
std::size_t writeBlock(const VersionBlock& block, std::span<std::uint8_t> out, std::size_t start) {
    std::size_t at = start + kHeaderSize;
    storeText(out, at, block.key);
    at += 2 * (block.key.size() + 1);
    if (!block.value.empty()) {
        at = align4(at);
        std::copy_n(block.value.data(), block.value.size(), out.data() + at);
        at += block.value.size();
    }
    for (const VersionBlock& child : block.children) {
        at = align4(at);
        at += writeBlock(child, out, at);
    }
    if (block.lengthCountsPadding) {
        at = align4(at);
    }
    std::copy_n(block.tail.data(), block.tail.size(), out.data() + at);
    at += block.tail.size();
    const std::size_t length = at - start;
    storeU16(out, start, static_cast<std::uint16_t>(length));
    storeU16(out, start + 2, block.valueLength);
    storeU16(out, start + 4, block.type);
    return length;
}

// The text of a value: its UTF-16 units up to the first NUL.
std::u16string textOf(const ByteVector& value) {
    std::size_t units = 0;
    while (2 * units + 1 < value.size() && loadU16(value, 2 * units) != 0) {
        ++units;
    }
    std::u16string text(units, u'\0');
    loadUnits(value.data(), units, text.data());
    return text;
}

// Makes the block a text block of this text, without children or tail; its key and its
// way of counting the length stay.
void setText(VersionBlock& block, std::u16string_view text) {
    block.type = kTextType;
    block.value.clear();
    putText(block.value, text);
    block.valueLength = static_cast<std::uint16_t>(text.size() + 1);
    block.children.clear();
    block.tail.clear();
}

VersionBlock textBlock(std::u16string key, std::u16string_view text) {
    VersionBlock block;
    block.key = std::move(key);
    setText(block, text);
    return block;
}

// Appends a child, with room for a few more at once: strings come in a handful.
void appendChild(VersionBlock& parent, VersionBlock&& child) {
    std::vector<VersionBlock>& children = parent.children;
    if (children.size() == children.capacity()) {
        children.reserve(std::max<std::size_t>(4, 2 * children.size()));
    }
    children.push_back(std::move(child));
}

VersionBlock containerBlock(std::u16string key) {
    VersionBlock block;
    block.key = std::move(key);
    block.type = kTextType;
    return block;
}

std::u16string tableKey(std::uint16_t language, std::uint16_t codePage) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    const std::uint32_t both = std::uint32_t{language} << 16 | codePage;
    std::u16string key(8, u'0');
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = kDigits[both >> (28 - 4 * i) & 0xF];
    }
    return key;
}

std::optional<std::uint16_t> hexField(std::u16string_view key, std::size_t at) {
    if (key.size() != 8) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char16_t c = key[i];
        std::uint16_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = static_cast<std::uint16_t>(c - u'0');
        } else if (c >= u'a' && c <= u'f') {
            digit = static_cast<std::uint16_t>(c - u'a' + 10);
        } else if (c >= u'A' && c <= u'F') {
            digit = static_cast<std::uint16_t>(c - u'A' + 10);
        } else {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

// The first child of `block` with that key, or nullptr; const or not as `block` is.
template <typename Block>
Block* findChild(Block& block, std::u16string_view key) {
    for (Block& child : block.children) {
        if (child.key == key) {
            return &child;
        }
    }
    return nullptr;
}

// Writes the fields over the first 52 bytes of `value`, which holds them.
void storeFixed(ByteVector& value, const FixedFileInfo& info) {
    std::size_t at = 0;
    for (std::uint32_t field :
         {info.dwSignature, info.dwStrucVersion, info.dwFileVersionMS, info.dwFileVersionLS,
          info.dwProductVersionMS, info.dwProductVersionLS, info.dwFileFlagsMask, info.dwFileFlags,
          info.dwFileOS, info.dwFileType, info.dwFileSubtype, info.dwFileDateMS,
          info.dwFileDateLS}) {
        storeU32(value, at, field);
        at += 4;
    }
}

// True when the root's value holds fixed file information (fixedFileInfo).
bool holdsFixed(const ByteVector& value) {
    return value.size() >= FixedFileInfo::kSize && loadU32(value, 0) == FixedFileInfo::kSignature;
}

// Replaces the Translation value of the root's VarFileInfo, adding the blocks when missing.
void storeTranslations(VersionBlock& rootBlock, std::span<const std::uint32_t> entries) {
    VersionBlock* vars = findChild(rootBlock, kVarFileInfo);
    if (vars == nullptr) {
        rootBlock.children.push_back(containerBlock(kVarFileInfo));
        vars = &rootBlock.children.back();
    }
    VersionBlock* list = findChild(*vars, kTranslation);
    if (list == nullptr) {
        vars->children.push_back(containerBlock(kTranslation));
        list = &vars->children.back();
    }
    list->type = kBinaryType;
    list->value.assign(4 * entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        storeU32(list->value, 4 * i, entries[i]);
    }
    list->valueLength = static_cast<std::uint16_t>(list->value.size());
}

}  // namespace

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    VersionNumber version;
    std::size_t part = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        if (part == version.parts.size() || position == end || *position < '0' || *position > '9') {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        const auto [next, error] = std::from_chars(position, end, value);
        if (error != std::errc() || value > 0xFFFF || next - position > 5) {
            return std::nullopt;
        }
        version.parts[part++] = static_cast<std::uint16_t>(value);
        position = next;
        if (position == end) {
            return version;
        }
        if (*position != '.') {
            return std::nullopt;
        }
        ++position;
    }
}

std::string VersionNumber::toString() const {
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' +
           std::to_string(parts[2]) + '.' + std::to_string(parts[3]);
}

std::uint16_t VersionStringTable::language() const { return hexField(key, 0).value_or(0); }
std::uint16_t VersionStringTable::codePage() const { return hexField(key, 4).value_or(0); }

VersionInfo VersionInfo::parse(std::span<const std::uint8_t> bytes) {
    VersionInfo info;
    BlockParser(bytes).parseRoot(info.rootBlock);
    if (info.rootBlock.key != kRootKey) {
        fail(kLocationNotVersionInfo);
    }
    const std::size_t rootLength = loadU16(bytes, 0);
    info.trailer.assign(bytes.data() + rootLength, bytes.data() + bytes.size());
    return info;
}

ByteVector VersionInfo::build() const {
    const std::size_t rootSize = builtSize(rootBlock);
    ByteVector bytes(rootSize + trailer.size());
    writeBlock(rootBlock, bytes, 0);
    std::copy_n(trailer.data(), trailer.size(), bytes.data() + rootSize);
    return bytes;
}

VersionInfo VersionInfo::createDefault(std::uint16_t language) {
    VersionInfo info;
    info.rootBlock.key = kRootKey;
    info.rootBlock.children.reserve(2);  // StringFileInfo and VarFileInfo
    info.setFixedFileInfo(FixedFileInfo{});
    VersionBlock strings = containerBlock(kStringFileInfo);
    strings.children.push_back(containerBlock(tableKey(language, kUtf16CodePage)));
    info.rootBlock.children.push_back(std::move(strings));
    const std::uint32_t translation = std::uint32_t{language} | std::uint32_t{kUtf16CodePage} << 16;
    storeTranslations(info.rootBlock, std::span(&translation, 1));
    return info;
}

std::optional<FixedFileInfo> VersionInfo::fixedFileInfo() const {
    const ByteVector& value = rootBlock.value;
    if (!holdsFixed(value)) {
        return std::nullopt;
    }
    FixedFileInfo info;
    std::uint32_t* fields[] = {
        &info.dwSignature,     &info.dwStrucVersion,     &info.dwFileVersionMS,
        &info.dwFileVersionLS, &info.dwProductVersionMS, &info.dwProductVersionLS,
        &info.dwFileFlagsMask, &info.dwFileFlags,        &info.dwFileOS,
        &info.dwFileType,      &info.dwFileSubtype,      &info.dwFileDateMS,
        &info.dwFileDateLS};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = loadU32(value, 4 * i);
    }
    return info;
}

void VersionInfo::setFixedFileInfo(const FixedFileInfo& info) {
    if (!holdsFixed(rootBlock.value)) {
        rootBlock.value.assign(FixedFileInfo::kSize, 0);
        rootBlock.valueLength = static_cast<std::uint16_t>(FixedFileInfo::kSize);
        rootBlock.type = kBinaryType;
    }
    storeFixed(rootBlock.value, info);
}

void VersionInfo::setFixedVersion(std::size_t at, const VersionNumber& version) {
    if (!holdsFixed(rootBlock.value)) {
        setFixedFileInfo(FixedFileInfo{});
    }
    storeU32(rootBlock.value, at, version.mostSignificant());
    storeU32(rootBlock.value, at + 4, version.leastSignificant());
}

void VersionInfo::setFileVersion(const VersionNumber& version) {
    setFixedVersion(8, version);  // dwFileVersionMS, dwFileVersionLS
}

void VersionInfo::setProductVersion(const VersionNumber& version) {
    setFixedVersion(16, version);  // dwProductVersionMS, dwProductVersionLS
}

std::vector<VersionStringTable> VersionInfo::stringTables() const {
    std::vector<VersionStringTable> tables;
    for (const VersionBlock& child : rootBlock.children) {
        if (child.key != kStringFileInfo) {
            continue;
        }
        for (const VersionBlock& table : child.children) {
            VersionStringTable view{table.key, {}};
            for (const VersionBlock& string : table.children) {
                view.strings.emplace_back(string.key, textOf(string.value));
            }
            tables.push_back(std::move(view));
        }
    }
    return tables;
}

std::optional<std::u16string> VersionInfo::getString(std::u16string_view tableKey,
                                                     std::u16string_view key) const {
    for (const VersionBlock& child : rootBlock.children) {
        if (child.key != kStringFileInfo) {
            continue;
        }
        for (const VersionBlock& table : child.children) {
            if (table.key != tableKey) {
                continue;
            }
            if (const VersionBlock* string = findChild(table, key)) {
                return textOf(string->value);
            }
        }
    }
    return std::nullopt;
}

void VersionInfo::setString(std::u16string_view key, std::u16string_view value) {
    bool anyTable = false;
    for (VersionBlock& child : rootBlock.children) {
        if (child.key != kStringFileInfo) {
            continue;
        }
        for (VersionBlock& table : child.children) {
            anyTable = true;
            if (VersionBlock* string = findChild(table, key)) {
                // A changed value keeps its block's way of counting the length.
                setText(*string, value);
            } else {
                VersionBlock added = textBlock(std::u16string(key), value);
                if (!table.children.empty()) {
                    added.lengthCountsPadding = table.children.back().lengthCountsPadding;
                }
                appendChild(table, std::move(added));
            }
        }
    }
    if (anyTable) {
        return;
    }
    const std::vector<std::uint32_t> languages = translations();
    const std::u16string newKey =
        languages.empty() ? tableKey(kFallbackLanguage, kUtf16CodePage)
                          : tableKey(static_cast<std::uint16_t>(languages.front()),
                                     static_cast<std::uint16_t>(languages.front() >> 16));
    VersionBlock* strings = findChild(rootBlock, kStringFileInfo);
    if (strings == nullptr) {
        auto before = std::find_if(rootBlock.children.begin(), rootBlock.children.end(),
                                   [](const VersionBlock& b) { return b.key == kVarFileInfo; });
        strings = &*rootBlock.children.insert(before, containerBlock(kStringFileInfo));
    }
    VersionBlock table = containerBlock(newKey);
    appendChild(table, textBlock(std::u16string(key), value));
    strings->children.push_back(std::move(table));
}

void VersionInfo::setString(std::string_view key, std::string_view value) {
    // Key and value side by side in one room, on the stack for the strings of most
    // programs: never more units than bytes.
    std::array<char16_t, 256> local;
    std::u16string large;
    std::span<char16_t> room(local);
    if (key.size() + value.size() > local.size()) {
        large.resize(key.size() + value.size());
        room = large;
    }
    const std::optional<std::size_t> keyUnits = utf8ToUtf16(key, room);
    const std::optional<std::size_t> valueUnits =
        keyUnits ? utf8ToUtf16(value, room.subspan(*keyUnits)) : std::nullopt;
    if (!valueUnits) {
        fail(kLocationNotUtf8);
    }
    setString(std::u16string_view(room.data(), *keyUnits),
              std::u16string_view(room.data() + *keyUnits, *valueUnits));
}

std::vector<std::uint32_t> VersionInfo::translations() const {
    std::vector<std::uint32_t> entries;
    const VersionBlock* vars = findChild(rootBlock, kVarFileInfo);
    const VersionBlock* list = vars != nullptr ? findChild(*vars, kTranslation) : nullptr;
    if (list != nullptr) {
        for (std::size_t at = 0; at + 4 <= list->value.size(); at += 4) {
            entries.push_back(loadU32(list->value, at));
        }
    }
    return entries;
}

void VersionInfo::setTranslations(const std::vector<std::uint32_t>& entries) {
    storeTranslations(rootBlock, entries);
}

}  // namespace Kesto
