// Finding, decoding and checking the Rich header.
#include <kesto/RichHeader.h>

#include <cstdint>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

// `value` rotated left by `count` modulo 32 (std::rotl's shift is an int in one C++
// library and unsigned in another, which a cast cannot suit both).
std::uint32_t rotateLeft(std::uint32_t value, std::uint32_t count) {
    count &= 31;
    return count == 0 ? value : (value << count) | (value >> (32 - count));
}

constexpr std::uint32_t kRichMarker = 0x68636952;   // "Rich"
constexpr std::uint32_t kStartMarker = 0x536E6144;  // "DanS"
// "DanS" is followed by three words that decode to 0 before the first entry.
constexpr std::uint32_t kStartWords = 4;
// The bytes of e_lfanew, left out of the checksum.
constexpr std::uint32_t kLfanewOffset = 0x3C;

std::uint32_t wordAt(ByteView bytes, std::uint32_t offset) { return loadU32(bytes, offset); }

}  // namespace

bool RichHeader::read(const std::string& fileName, std::uint32_t peHeaderOffset) {
    return read(ImageBytes::readFile(fileName, Units::RichHeader, kLocationCannotOpen).view(),
                peHeaderOffset);
}

bool RichHeader::read(ByteView image, std::uint32_t peHeaderOffset) {
    if (peHeaderOffset > image.size()) {
        throw Exceptions::InvalidFormat(Units::RichHeader, kLocationPeHeaderPastEnd);
    }
    if (peHeaderOffset < kDosHeaderSize + 8) {
        return false;
    }
    // Everything before the PE header, which the file holds: bounded by the file.
    const ByteView bytes = image.sub(0, peHeaderOffset);

    // The marker and its key are word-aligned; the last marker is the header's end.
    std::uint32_t rich = 0;
    for (std::uint32_t at = (peHeaderOffset - 8) & ~3u; at >= kDosHeaderSize; at -= 4) {
        if (wordAt(bytes, at) == kRichMarker) {
            rich = at;
            break;
        }
    }
    if (rich == 0) {
        return false;
    }
    const std::uint32_t key = wordAt(bytes, rich + 4);
    std::uint32_t start = 0;
    for (std::uint32_t at = rich; at >= kDosHeaderSize + 4;) {
        at -= 4;
        if ((wordAt(bytes, at) ^ key) == kStartMarker) {
            start = at;
            break;
        }
    }
    if (start == 0 || rich - start < 4 * kStartWords || (rich - start) % 8 != 0) {
        throw Exceptions::InvalidFormat(Units::RichHeader, kLocationNoStartMarker);
    }

    // The checksum: the offset of "DanS", every byte before it but e_lfanew rotated by
    // its offset, and each entry's id rotated by its count.
    std::uint32_t checksum = start;
    for (std::uint32_t i = 0; i < start; ++i) {
        if (i < kLfanewOffset || i >= kLfanewOffset + 4) {
            checksum += rotateLeft(std::uint32_t{bytes.u8(i)}, i);
        }
    }
    std::vector<RichEntry> entries;
    entries.reserve((rich - start - 4 * kStartWords) / 8);
    for (std::uint32_t at = start + 4 * kStartWords; at < rich; at += 8) {
        const std::uint32_t id = wordAt(bytes, at) ^ key;
        const std::uint32_t count = wordAt(bytes, at + 4) ^ key;
        checksum += rotateLeft(id, count);
        entries.push_back(
            {static_cast<std::uint16_t>(id >> 16), static_cast<std::uint16_t>(id), count});
    }
    m_entries.swap(entries);
    m_key = key;
    m_checksum = checksum;
    m_offset = start;
    m_richOffset = rich;
    return true;
}

}  // namespace Kesto
