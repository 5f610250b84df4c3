// Icon and cursor group directories read from a group resource's bytes.
#include <gtest/gtest.h>

#include <kesto/IconGroup.h>

#include "DirectoryBuilder.h"

using namespace Kesto;
using KestoTest::Bytes;

namespace {

// A group header stating `count` entries, then `entries` whole entries of distinct
// fields, then `tail` bytes of a cut entry.
ByteVector group(std::uint16_t count, std::uint16_t entries, std::uint32_t tail = 0) {
    Bytes bytes;
    bytes.u16(0).u16(1).u16(count);
    for (std::uint16_t i = 0; i < entries; ++i) {
        // An entry is 14 bytes: four single bytes, two 16-bit fields, a 32-bit size and a 16-bit
        // id. Width, size and id grow with i, so entries read in the wrong order or at a wrong
        // stride show up.
        bytes.u8(static_cast<std::uint8_t>(16 + i)).u8(32).u8(0).u8(0).u16(1).u16(32);
        bytes.u32(0x1234 + i).u16(static_cast<std::uint16_t>(100 + i));
    }
    ByteVector out = bytes;
    // A tail must stay below 14 bytes to be a cut entry; 13 is the longest.
    out.resize(out.size() + tail, 0xEE);
    return out;
}

}  // namespace

TEST(IconGroup, ReadsTheStatedEntriesThatTheBytesHold) {
    struct Case {
        const char* label;
        ByteVector bytes;
        std::uint16_t count;
        std::size_t entries;
    };
    // The stated count is reported unchanged, while the entries stop at the smaller of that count
    // and what fits: 3 stated with 6 + 2 * 14 + 13 bytes gives count 3 and two entries.
    const Case cases[] = {
        {"AsStated", group(2, 2), 2, 2},
        {"FewerStatedThanHeld", group(1, 2), 1, 1},
        {"CountPastTheBytes", group(3, 2), 3, 2},
        {"LastEntryOneByteShort", group(3, 2, 13), 3, 2},
        {"HeaderOnly", group(0, 0), 0, 0},
        {"CountOfAHeaderAlone", group(0xFFFF, 0), 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<IconGroup> read = readIconGroup(c.bytes);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->type, 1u);
        EXPECT_EQ(read->count, c.count);
        ASSERT_EQ(read->entries.size(), c.entries);
        for (std::size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(read->entries[i].width, 16 + i);
            EXPECT_EQ(read->entries[i].bytesInRes, 0x1234u + i);
            EXPECT_EQ(read->entries[i].id, 100 + i);
        }
    }
    // One byte less than the 6-byte header gives no group at all, unlike a bare header, which
    // gives an empty one.
    EXPECT_FALSE(readIconGroup(ByteVector(5, 0)).has_value());
}

TEST(IconGroup, FieldsInFileOrderAndACursorsSixteenBitSize) {
    const ByteVector bytes =
        Bytes().u16(0).u16(2).u16(1).u16(0x0120).u16(0x0240).u16(1).u16(4).u32(744).u16(7);
    // A cursor stores width and height as 16-bit values where an icon has four single bytes. The
    // value 0x0120 lies in the file as 0x20 0x01, so width reads 0x20 and height 0x01, and
    // cursorWidth() must give the whole 0x0120; 0x0240 splits into colorCount and reserved the
    // same way.
    const IconGroupEntry entry = readIconGroup(bytes).value().entries.at(0);
    EXPECT_EQ(entry.width, 0x20);
    EXPECT_EQ(entry.height, 0x01);
    EXPECT_EQ(entry.colorCount, 0x40);
    EXPECT_EQ(entry.reserved, 0x02);
    EXPECT_EQ(entry.cursorWidth(), 0x0120);
    EXPECT_EQ(entry.cursorHeight(), 0x0240);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bitCount, 4);
    EXPECT_EQ(entry.bytesInRes, 744u);
    EXPECT_EQ(entry.id, 7);
}
