// Resource section layout and icon images for the tests and the bundled samples.
#include "ResourceBuilder.h"

#include <algorithm>
#include <array>

namespace KestoTest {
namespace {

// Builds the bytes of a resource section and of the icons to put in it. add() collects data in a
// tree of type, name and language; build() numbers that tree's tables, gives them offsets and
// writes tables, strings, data entries and data in that order. The icon functions are independent
// of the builder: they draw a square as a bitmap or a PNG, with a small deflate encoder of their
// own, and wrap images in a group resource or an icon file.
void putU16(ByteVector& out, std::uint32_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(ByteVector& out, std::uint32_t at, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void appendU16(ByteVector& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(ByteVector& out, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// PNG chunk fields and the zlib checksum are big-endian, unlike everything else written here.
void appendU32BigEndian(ByteVector& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t align(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// One directory table to be laid out: the keys of its entries, and for each entry
// either a subtable index or a data entry index.
struct Table {
    std::vector<ResourceKey> keys;
    // Parallel to the keys. Indices are stored because file offsets are not known until all tables
    // have been counted.
    std::vector<std::uint32_t> targets;
    // Tells what the targets index: data entries when true, as in the language tables, otherwise
    // other tables.
    bool leavesBelow = false;
};

}  // namespace

// Reuses the type and name when they are already there, so further languages join the same
// resource. Keys stay in the order of their first use. Languages are not compared: adding the same
// one twice gives two entries.
ResourceBuilder& ResourceBuilder::add(ResourceKey type, ResourceKey name, std::uint32_t language,
                                      ByteVector data, std::uint32_t codePage) {
    auto typeIt =
        std::find_if(m_types.begin(), m_types.end(), [&](const Type& t) { return t.key == type; });
    if (typeIt == m_types.end()) {
        m_types.push_back({type, {}});
        // Fetched anew, since push_back may have moved the elements and left the old iterator
        // invalid.
        typeIt = m_types.end() - 1;
    }
    auto& resources = typeIt->resources;
    auto resourceIt = std::find_if(resources.begin(), resources.end(),
                                   [&](const Resource& r) { return r.key == name; });
    if (resourceIt == resources.end()) {
        resources.push_back({name, {}});
        resourceIt = resources.end() - 1;
    }
    resourceIt->languages.push_back({language, std::move(data), codePage});
    return *this;
}

// The rva is where the section will be loaded; only the data entries use it, as the other
// references count from the section's start.
ByteVector ResourceBuilder::build(std::uint32_t rva) const {
    // Tables in breadth-first order: root, the type tables, the name tables.
    std::vector<Table> tables(1);
    // Points into the builder's own data, which stays unchanged while this runs.
    std::vector<const Language*> leaves;
    for (const Type& type : m_types) {
        tables[0].keys.push_back(type.key);
        // The size before the table is added is the index it will get.
        tables[0].targets.push_back(static_cast<std::uint32_t>(tables.size()));
        tables.emplace_back();
    }
    std::uint32_t typeTable = 1;
    for (const Type& type : m_types) {
        for (const Resource& resource : type.resources) {
            tables[typeTable].keys.push_back(resource.key);
            tables[typeTable].targets.push_back(static_cast<std::uint32_t>(tables.size()));
            tables.emplace_back();
        }
        ++typeTable;
    }
    // The counter has now passed all type tables and stands at the first name table. Two types
    // with one and two resources give the root 0, type tables 1 and 2, and name tables 3 to 5.
    // This loop must visit resources in the same order as the one above, or the indices no longer
    // match.
    std::uint32_t nameTable = typeTable;
    for (const Type& type : m_types) {
        for (const Resource& resource : type.resources) {
            Table& table = tables[nameTable++];
            table.leavesBelow = true;
            for (const Language& language : resource.languages) {
                table.keys.emplace_back(language.id);
                table.targets.push_back(static_cast<std::uint32_t>(leaves.size()));
                leaves.push_back(&language);
            }
        }
    }

    std::vector<std::uint32_t> tableOffsets;
    std::uint32_t position = 0;
    for (const Table& table : tables) {
        tableOffsets.push_back(position);
        // A 16-byte header and 8 bytes an entry: a root with two types takes 32 bytes, so the next
        // table starts at 32.
        position += 16 + 8 * static_cast<std::uint32_t>(table.keys.size());
    }
    ByteVector out(position, 0);

    // Name strings follow the tables.
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const Table& table = tables[t];
        std::uint16_t named = 0;
        for (const ResourceKey& key : table.keys)
            named = static_cast<std::uint16_t>(named + key.isName());
        // The counts imply that named entries come before numbered ones. Nothing here sorts them,
        // so named keys have to be added first.
        putU16(out, tableOffsets[t] + 12, named);
        putU16(out, tableOffsets[t] + 14, static_cast<std::uint16_t>(table.keys.size() - named));
        for (std::size_t e = 0; e < table.keys.size(); ++e) {
            const std::uint32_t entry = tableOffsets[t] + 16 + 8 * static_cast<std::uint32_t>(e);
            const ResourceKey& key = table.keys[e];
            if (key.isName()) {
                const std::string& name = std::get<std::string>(key.value);
                // The high bit says that the rest is the offset of a string. The current size is
                // that offset, so it must be read before the string is appended.
                putU32(out, entry, 0x80000000u | static_cast<std::uint32_t>(out.size()));
                appendU16(out, static_cast<std::uint16_t>(name.size()));
                // Going through an unsigned byte prevents sign extension: the character 0xE9
                // becomes 0x00E9, not 0xFFE9.
                for (char c : name) appendU16(out, static_cast<std::uint8_t>(c));
            } else {
                putU32(out, entry, std::get<std::uint32_t>(key.value));
            }
        }
    }

    // Data entries, then the data.
    out.resize(align(static_cast<std::uint32_t>(out.size()), 4), 0);
    const auto dataEntries = static_cast<std::uint32_t>(out.size());
    out.resize(dataEntries + 16 * leaves.size(), 0);
    for (std::size_t l = 0; l < leaves.size(); ++l) {
        // Starts each resource's data on a multiple of 8; it has to come before the entry records
        // the address.
        out.resize(align(static_cast<std::uint32_t>(out.size()), 8), 0);
        const std::uint32_t entry = dataEntries + 16 * static_cast<std::uint32_t>(l);
        putU32(out, entry, rva + static_cast<std::uint32_t>(out.size()));
        putU32(out, entry + 4, static_cast<std::uint32_t>(leaves[l]->data.size()));
        putU32(out, entry + 8, leaves[l]->codePage);
        out.insert(out.end(), leaves[l]->data.begin(), leaves[l]->data.end());
    }

    // Links the tables last, when the offsets of both the tables and the data entries are fixed. A
    // set high bit means another table, a clear one a data entry.
    for (std::size_t t = 0; t < tables.size(); ++t) {
        for (std::size_t e = 0; e < tables[t].targets.size(); ++e) {
            const std::uint32_t entry =
                tableOffsets[t] + 16 + 8 * static_cast<std::uint32_t>(e) + 4;
            const std::uint32_t target = tables[t].targets[e];
            if (tables[t].leavesBelow) {
                putU32(out, entry, dataEntries + 16 * target);
            } else {
                putU32(out, entry, 0x80000000u | tableOffsets[target]);
            }
        }
    }
    return out;
}

namespace {

// Whether pixel (x, y) lies inside the drawn square (a margin of size/8 on each side).
bool inSquare(std::uint32_t size, std::uint32_t x, std::uint32_t y) {
    // For size 32 the margin is 4 and pixels 4 to 27 are inside. Below size 8 the margin is 0 and
    // the square fills the picture.
    const std::uint32_t margin = size / 8;
    return x >= margin && y >= margin && x < size - margin && y < size - margin;
}

// The CRC-32 that PNG uses, computed bit by bit with the reflected polynomial instead of a table.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones or all zeros, so the polynomial is applied only when the bit
        // shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The sum that ends a zlib stream. Starting at 1 makes empty input give 1; the single byte 0x61
// gives 0x00620062.
std::uint32_t adler32(const ByteVector& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A deflate stream of fixed Huffman blocks whose matches repeat the previous pixel or
// the previous row: enough for the flat drawings of the test icons.
class FixedDeflate {
  public:
    // Takes the longer of two candidate matches at each position, or else writes one literal. The
    // output and bit buffer are members that are not reset, so an object serves for one stream.
    // Deflate reaches back 32768 bytes at most, so rowBytes must not exceed that.
    ByteVector compress(const ByteVector& input, std::uint32_t rowBytes) {
        putBits(1, 1);  // final block
        putBits(1, 2);  // fixed Huffman codes
        std::size_t at = 0;
        while (at < input.size()) {
            std::uint32_t bestLength = 0, bestDistance = 0;
            // 4 bytes back is the previous pixel, rowBytes back the same place in the row above.
            for (std::uint32_t distance : {4u, rowBytes}) {
                if (distance > at) continue;
                std::uint32_t length = 0;
                // Deflate's longest match is 258. A match may run on into the bytes it produces
                // itself, so distance 4 can repeat one pixel many times.
                while (length < 258 && at + length < input.size() &&
                       input[at + length] == input[at + length - distance]) {
                    ++length;
                }
                // On a tie the first distance tried stays.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
            // Deflate has no matches shorter than 3 bytes.
            if (bestLength >= 3) {
                putMatch(bestLength, bestDistance);
                at += bestLength;
            } else {
                putSymbol(input[at++]);
            }
        }
        // Symbol 256 ends the block; without it a decoder would read on.
        putSymbol(256);
        // The unused high bits of the last byte are 0.
        if (m_bitCount > 0) m_out.push_back(static_cast<std::uint8_t>(m_bits));
        return m_out;
    }

  private:
    // Fills bytes from the lowest bit up, as deflate wants for everything but Huffman codes: the
    // two header calls put 1, 1, 0 into bits 0 to 2.
    void putBits(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            m_bits |= ((value >> i) & 1u) << m_bitCount;
            if (++m_bitCount == 8) {
                m_out.push_back(static_cast<std::uint8_t>(m_bits));
                m_bits = 0;
                m_bitCount = 0;
            }
        }
    }
    // Huffman codes go most significant bit first.
    void putCode(std::uint32_t code, std::uint32_t length) {
        for (std::uint32_t i = length; i-- > 0;) putBits((code >> i) & 1u, 1);
    }
    void putSymbol(std::uint32_t symbol) {
        // The code ranges fixed by deflate: literals take 8 or 9 bits, symbols 256 to 279 take 7,
        // the rest 8.
        if (symbol < 144)
            putCode(0x30 + symbol, 8);
        else if (symbol < 256)
            putCode(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            putCode(symbol - 256, 7);
        else
            putCode(0xC0 + symbol - 280, 8);
    }
    void putMatch(std::uint32_t length, std::uint32_t distance) {
        static constexpr std::array<std::uint16_t, 29> kLengthBase{
            3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::array<std::uint8_t, 29> kLengthExtra{
            0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr std::array<std::uint16_t, 30> kDistanceBase{
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        // Searches from the top for the largest base that fits. Length 20 stops at base 19, index
        // 12, and is sent as symbol 269 with the extra value 1 in 2 bits.
        std::uint32_t l = 28;
        while (kLengthBase[l] > length) --l;
        putSymbol(257 + l);
        putBits(length - kLengthBase[l], kLengthExtra[l]);
        std::uint32_t d = 29;
        while (kDistanceBase[d] > distance) --d;
        putCode(d, 5);
        // Distance 129, one row of a 32-pixel icon, has code 14 and 6 extra bits. Codes below 4
        // have none; the test also keeps the unsigned d - 2 from wrapping.
        putBits(distance - kDistanceBase[d], d < 4 ? 0 : (d - 2) / 2);
    }

    ByteVector m_out;
    // Bits not yet written out, fewer than 8 between calls.
    std::uint32_t m_bits = 0;
    std::uint32_t m_bitCount = 0;
};

void appendChunk(ByteVector& png, const char* type, const ByteVector& data) {
    appendU32BigEndian(png, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, hence the joined copy.
    ByteVector body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    appendU32BigEndian(png, crc32(body.data(), body.size()));
}

}  // namespace

// An icon resource in bitmap form: header, colour rows, then a one-bit mask, without a file
// header.
ByteVector makeBitmapIcon(std::uint32_t size, std::uint32_t argb) {
    ByteVector out;
    appendU32(out, 40);                                            // biSize
    appendU32(out, size);                                          // biWidth
    appendU32(out, 2 * size);                                      // biHeight: image and mask
    appendU16(out, 1);                                             // biPlanes
    appendU16(out, 32);                                            // biBitCount
    appendU32(out, 0);                                             // biCompression: BI_RGB
    // Size 16 gives 1024 bytes of pixels and 16 mask rows of 4 bytes, 1088 in all.
    appendU32(out, size * size * 4 + size * align(size, 32) / 8);  // biSizeImage
    for (int i = 0; i < 4; ++i) appendU32(out, 0);
    // Pixels bottom-up, BGRA.
    for (std::uint32_t row = size; row-- > 0;) {
        // Little-endian order turns a 0xAARRGGBB value into the bytes B, G, R, A.
        for (std::uint32_t x = 0; x < size; ++x) appendU32(out, inSquare(size, x, row) ? argb : 0);
    }
    // AND mask: 1 bits are transparent; rows padded to 32 bits.
    const std::uint32_t maskRow = align(size, 32) / 8;
    for (std::uint32_t row = size; row-- > 0;) {
        ByteVector bits(maskRow, 0);
        for (std::uint32_t x = 0; x < size; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (!inSquare(size, x, row))
                bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80 >> (x % 8)));
        }
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

// The rows are compressed with a match distance of size * 4 + 1, which deflate's limit of 32768
// bytes holds to sizes up to 8191.
ByteVector makePngIcon(std::uint32_t size, std::uint32_t argb) {
    // Reordered for PNG: 0xFF102030 becomes 10 20 30 FF.
    const std::array<std::uint8_t, 4> rgba{
        static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
        static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
    ByteVector raw;
    for (std::uint32_t y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        for (std::uint32_t x = 0; x < size; ++x) {
            for (std::uint8_t channel : rgba) raw.push_back(inSquare(size, x, y) ? channel : 0);
        }
    }
    // The zlib header: deflate with a 32 KB window. As a big-endian number the two bytes must be a
    // multiple of 31.
    ByteVector zlib{0x78, 0x01};
    ByteVector deflated = FixedDeflate().compress(raw, size * 4 + 1);
    zlib.insert(zlib.end(), deflated.begin(), deflated.end());
    // Taken over the uncompressed rows, not the deflated bytes.
    appendU32BigEndian(zlib, adler32(raw));

    ByteVector png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ByteVector header;
    appendU32BigEndian(header, size);
    appendU32BigEndian(header, size);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", {});
    return png;
}

// Entries are 14 bytes and end in the id of the icon resource, where an icon file has a 4-byte
// offset. Sizes are written as given; by the format's convention, 0 stands for 256.
ByteVector makeIconGroup(const std::vector<GroupEntry>& entries) {
    ByteVector out;
    appendU16(out, 0);
    appendU16(out, 1);
    appendU16(out, static_cast<std::uint16_t>(entries.size()));
    for (const GroupEntry& entry : entries) {
        out.push_back(entry.width);
        out.push_back(entry.height);
        out.push_back(0);   // colour count
        out.push_back(0);   // reserved
        appendU16(out, 1);  // planes
        appendU16(out, entry.bitCount);
        appendU32(out, entry.bytesInRes);
        appendU16(out, entry.id);
    }
    return out;
}

ByteVector makeIconFile(std::uint16_t type, const std::vector<IconFileImage>& images) {
    ByteVector out;
    appendU16(out, 0);
    appendU16(out, type);
    appendU16(out, static_cast<std::uint16_t>(images.size()));
    // The first image follows the 6-byte header and the 16-byte entries: with two images of 100
    // bytes the offsets are 38 and 138.
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IconFileImage& image : images) {
        out.insert(out.end(), {image.size, image.size, 0, 0});
        // Type 1 is an icon, with planes and bit depth in these two fields; a cursor keeps its
        // hotspot there.
        appendU16(out, type == 1 ? std::uint16_t{1} : image.hotspotX);
        appendU16(out, type == 1 ? std::uint16_t{32} : image.hotspotY);
        appendU32(out, static_cast<std::uint32_t>(image.bytes.size()));
        appendU32(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    // Must follow the order of the entries, whose offsets were summed up that way.
    for (const IconFileImage& image : images)
        out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    return out;
}

}  // namespace KestoTest
