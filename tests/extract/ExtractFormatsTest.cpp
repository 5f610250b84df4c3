// --type values, extensions of raw resources, and the file header of .bmp files.
#include <gtest/gtest.h>

#include "ExtractFormats.h"

using namespace Kesto::Tool::Extract;
using Kesto::ByteVector;

namespace {

// Feeds literal inputs to parseTypeChoice, parseLanguage, rawExtension and bitmapFileHeader and
// compares the results with values worked out by hand. Refused input comes back as an empty
// optional, so the two table loops compare has_value() before they look inside. The bitmap cases
// get their input from dib(), which lays out its fields with putU32, and the expected file header
// is put together with putU32 as well. The tests share no state.
TEST(ParseTypeChoice, NumbersWordsNamesAndAll) {
    struct Case {
        const char* text;
        std::optional<TypeChoice> choice;
    };
    const auto id = [](std::uint32_t value) { return TypeChoice{false, {false, value, {}}}; };
    const auto named = [](const char* value) { return TypeChoice{false, {true, 0, value}}; };
    // The limit is 32 bits: 4294967295 is taken and one more is refused. Known words match in
    // either case, but an unknown word counts as a name only in capitals, so "12ABC" passes and
    // "12abc" does not. The prefix "name:" forces a string, which keeps "name:24" apart from id
    // 24.
    const std::vector<Case> cases{
        {"14", id(14)},
        {"0x18", id(24)},
        {"4294967295", id(0xFFFFFFFF)},
        {"4294967296", std::nullopt},
        {"0x", std::nullopt},
        {"12ABC", named("12ABC")},
        {"12abc", std::nullopt},
        {"nonsense", std::nullopt},
        {"Png", std::nullopt},
        {"name:nonsense", named("nonsense")},
        {"group_icon", id(14)},
        {"GROUP_CURSOR", id(12)},
        {"icon", id(3)},
        {"bitmap", id(2)},
        {"manifest", id(24)},
        {"version", id(16)},
        {"string", id(6)},
        {"PNG", named("PNG")},
        {"name:ICON", named("ICON")},
        {"name:24", named("24")},
        {"name:", std::nullopt},
        {"", std::nullopt},
        {"ALL", TypeChoice{true, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TypeChoice> choice = parseTypeChoice(c.text);
        // ASSERT rather than EXPECT, since the lines below dereference both optionals.
        ASSERT_EQ(choice.has_value(), c.choice.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->all, c.choice->all);
        EXPECT_EQ(choice->key, c.choice->key);
    }
}

TEST(ParseLanguage, DecimalOrHexadecimal) {
    EXPECT_EQ(parseLanguage("1033"), 1033u);
    EXPECT_EQ(parseLanguage("0x409"), 1033u);
    EXPECT_EQ(parseLanguage("0"), 0u);
    EXPECT_EQ(parseLanguage("en"), std::nullopt);
    EXPECT_EQ(parseLanguage("-1"), std::nullopt);
    EXPECT_EQ(parseLanguage(""), std::nullopt);
}

TEST(RawExtension, SignatureFirstThenType) {
    const EntryKey icon{false, 3, {}}, manifest{false, 24, {}}, rcdata{false, 10, {}},
        named{true, 0, "PNG"};
    const ByteVector png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
    EXPECT_EQ(rawExtension(icon, png), ".png");
    EXPECT_EQ(rawExtension(rcdata, png), ".png");
    EXPECT_EQ(rawExtension(named, ByteVector{'G', 'I', 'F', '8', '9', 'a'}), ".gif");
    EXPECT_EQ(rawExtension(named, ByteVector{0xFF, 0xD8, 0xFF, 0xE0}), ".jpg");
    // The same icon type gave .png above; here the data opens with 40, the size of a bitmap info
    // header, stored low byte first.
    EXPECT_EQ(rawExtension(icon, ByteVector{40, 0, 0, 0}), ".dib");
    EXPECT_EQ(rawExtension(manifest, ByteVector{'<', '?'}), ".manifest");
    EXPECT_EQ(rawExtension({false, 21, {}}, ByteVector{'R', 'I', 'F', 'F'}), ".ani");
    EXPECT_EQ(rawExtension(rcdata, ByteVector{}), ".bin");
    EXPECT_EQ(rawExtension(named, ByteVector{1, 2}), ".bin");
}

// Overwrites four bytes in place, lowest first. The vector must already reach at + 4, because the
// index is not checked.
void putU32(ByteVector& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A DIB with an info header of `headerSize` bytes and the given fields.
ByteVector dib(std::uint32_t headerSize, std::uint16_t bits, std::uint32_t compression,
               std::uint32_t used, std::size_t size) {
    ByteVector out(size, 0);
    putU32(out, 0, headerSize);
    // The 12-byte core header keeps its bit count at offset 10, the longer ones at 14. One byte is
    // enough for the counts used here, 32 at most.
    if (headerSize == 12) {
        out[10] = static_cast<std::uint8_t>(bits);
    } else {
        out[14] = static_cast<std::uint8_t>(bits);
        putU32(out, 16, compression);
        putU32(out, 32, used);
    }
    return out;
}

TEST(BitmapFileHeader, PixelOffsetFollowsHeaderAndColourTable) {
    struct Case {
        const char* name;
        ByteVector dib;
        std::optional<std::uint32_t> pixels;  // bfOffBits, empty when refused
    };
    // The offset is 14 for the file header, plus the info header, plus what follows it: 256
    // colours of 4 bytes make 1024, three 4-byte masks make 12, and two 3-byte core colours make
    // 6. 0xFFFFFFFF colours of 4 bytes would overflow 32 bits and must be refused, not wrapped.
    const std::vector<Case> cases{
        {"TrueColour", dib(40, 24, 0, 0, 40 + 12), 14 + 40},
        {"EightBitFullTable", dib(40, 8, 0, 0, 40 + 1024 + 4), 14 + 40 + 1024},
        {"FourBitWithColoursUsed", dib(40, 4, 0, 3, 40 + 12 + 4), 14 + 40 + 12},
        {"BitFieldsMasks", dib(40, 16, 3, 0, 40 + 12 + 4), 14 + 40 + 12},
        {"V5HeaderHoldsMasks", dib(124, 32, 3, 0, 124 + 4), 14 + 124},
        {"CoreHeaderOneBit", dib(12, 1, 0, 0, 12 + 6 + 4), 14 + 12 + 6},
        {"TableEndsExactlyAtDataEnd", dib(40, 8, 0, 0, 40 + 1024), 14 + 40 + 1024},
        {"TableOneBytePastDataEnd", dib(40, 8, 0, 0, 40 + 1023), std::nullopt},
        {"HugeColoursUsed", dib(40, 8, 0, 0xFFFFFFFF, 64), std::nullopt},
        {"UnknownHeaderSize", dib(41, 24, 0, 0, 64), std::nullopt},
        {"TooShort", ByteVector(11, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = bitmapFileHeader(c.dib);
        ASSERT_EQ(header.has_value(), c.pixels.has_value());
        if (!header) continue;
        const ByteVector bytes(header->begin(), header->end());
        ByteVector expected{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The file size counts the 14 header bytes too: the 52-byte TrueColour DIB gives 66.
        putU32(expected, 2, static_cast<std::uint32_t>(14 + c.dib.size()));
        putU32(expected, 10, *c.pixels);
        EXPECT_EQ(bytes, expected);
    }
}

}  // namespace
