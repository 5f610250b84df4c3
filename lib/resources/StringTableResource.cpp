// String table blocks (type 6): parsing, building, and setting one string of a tree.
#include <kesto/StringTableResource.h>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceEdit.h>
#include <kesto/TextEncoding.h>
#include <kesto/buffer/OutputBuffer.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

// Reads and changes single strings inside string table resources, where strings are stored in
// blocks of length-prefixed UTF-16 text. A string id is split in two: stringBlockId names the
// block, and the id modulo kStringsPerBlock picks the entry in it. Reading finds the leaf and
// parses it; writing parses the whole block, replaces one entry, rebuilds the block and puts it
// back, so its neighbours survive.
const ResourceName kStringType = ResourceName::fromId(kRtString);

// The block of string `id` in `language`, else in the block's first language; nullptr
// when the block is absent.
const ResourceLeaf* findBlock(const ResourceDirectory& tree, std::uint32_t id,
                              std::optional<std::uint16_t> language) {
    const ResourceName block = ResourceName::fromId(stringBlockId(id));
    const ResourceLeaf* leaf = findResource(tree, kStringType, block, language);
    return leaf != nullptr ? leaf : findResource(tree, kStringType, block);
}

}  // namespace

// Walks the length prefixes in order, as entries have no index of their own. For example, 02 00 48
// 00 69 00 gives "Hi" and moves position to 6, where the next prefix is expected.
StringTableBlock StringTableBlock::parse(std::span<const std::uint8_t> bytes) {
    StringTableBlock block;
    std::size_t position = 0;
    std::uint32_t index = 0;
    // Data that ends early leaves the later strings empty; an odd byte at the end of
    // such data is dropped with them.
    for (; index < kStringsPerBlock && fits(position, 2, bytes.size()); ++index) {
        const std::size_t length = loadU16(bytes, position);
        position += 2;
        // A string cut off in its text is an error, unlike data that ends before a prefix.
        if (!fits(position, length * 2, bytes.size())) {
            throw Exceptions::InvalidFormat(Units::StringTableResource, kLocationStringPastEnd);
        }
        std::u16string& text = block.entries[index];
        text.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char16_t>(loadU16(bytes, position + 2 * i));
        }
        position += length * 2;
    }
    // Only when every entry was read are the leftover bytes a trailer, which build() writes back
    // unchanged.
    if (index == kStringsPerBlock) {
        block.trailer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position), bytes.end());
    }
    return block;
}

// Writes every entry, an empty one as a zero length, so a block parsed from short data comes out
// with all its prefixes.
ByteVector StringTableBlock::build() const {
    ByteVector bytes;
    OutputBuffer out(bytes);
    for (const std::u16string& text : entries) {
        out << static_cast<std::uint16_t>(text.size());
        for (char16_t unit : text) {
            out << static_cast<std::uint16_t>(unit);
        }
    }
    out.add(trailer.data(), static_cast<std::uint32_t>(trailer.size()));
    return bytes;
}

void setResourceString(ResourceDirectory& tree, std::uint32_t id, std::string_view value,
                       std::uint16_t language) {
    if (id > 0xFFFF) {
        throw Exceptions::InvalidFormat(Units::StringTableResource, kLocationStringIdTooLarge);
    }
    const std::optional<std::u16string> text = utf8ToUtf16(value);
    if (!text) {
        throw Exceptions::InvalidFormat(Units::StringTableResource, kLocationStringNotUtf8);
    }
    // The length prefix has 16 bits and counts UTF-16 units, not characters or UTF-8 bytes.
    if (text->size() > 0xFFFF) {
        throw Exceptions::InvalidFormat(Units::StringTableResource, kLocationStringTooLong);
    }
    // When the block exists only in another language, its strings are the starting point for the
    // new block in `language`; the other leaf is not written.
    const ResourceLeaf* existing = findBlock(tree, id, language);
    StringTableBlock block =
        existing != nullptr ? StringTableBlock::parse(existing->viewData()) : StringTableBlock();
    block.strings()[id % StringTableBlock::kStringsPerBlock] = *text;
    setResource(tree, kStringType, ResourceName::fromId(stringBlockId(id)), language,
                block.build());
}

// With a language given there is no fallback to another, unlike in setResourceString. An unused
// entry of a present block gives an empty string, not nullopt.
std::optional<std::u16string> getResourceString(const ResourceDirectory& tree, std::uint32_t id,
                                                std::optional<std::uint16_t> language) {
    if (id > 0xFFFF) {
        return std::nullopt;
    }
    const ResourceLeaf* leaf =
        language
            ? findResource(tree, kStringType, ResourceName::fromId(stringBlockId(id)), language)
            : findBlock(tree, id, std::nullopt);
    if (leaf == nullptr) {
        return std::nullopt;
    }
    // A malformed block reads as an absent string here, while setResourceString lets the exception
    // through.
    try {
        return StringTableBlock::parse(leaf->viewData())
            .strings()[id % StringTableBlock::kStringsPerBlock];
    } catch (const Exceptions::InvalidFormat&) {
        return std::nullopt;
    }
}

}  // namespace Kesto
