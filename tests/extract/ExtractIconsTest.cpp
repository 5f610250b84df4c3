// Icon and cursor groups assembled into .ico and .cur files, byte for byte, and the
// choice of an image's language.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "ExtractIcons.h"
#include "ResourceBuilder.h"

using namespace Kesto::Tool::Extract;
using KestoTest::ByteVector;
using KestoTest::makeBitmapIcon;
using KestoTest::makeIconGroup;
using KestoTest::makePngIcon;

namespace {

// Builds icon and cursor groups in memory, lets assembleGroup turn them into files, and compares
// the bytes with an expected file put together field by field. Images reach assembleGroup through
// a finder that maps an id to bytes, and problems come back as text in the fixture's warnings
// vector. The finder holds pointers, so the image vectors must outlive the call. The last test
// works without the fixture and checks which language ImageIndex picks for an id.
void appendU16(ByteVector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(ByteVector& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

ByteVector concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A finder over a fixed id -> image table.
ImageFinder finderOf(const std::map<std::uint16_t, const ByteVector*>& images) {
    // The map is copied into the closure, so a table written in the call's braces may go away, but
    // the vectors it points to must stay alive. An unknown id gives an empty optional, which
    // differs from an image of zero bytes.
    return [images](std::uint16_t id) -> std::optional<Bytes> {
        const auto found = images.find(id);
        if (found == images.end()) return std::nullopt;
        return Bytes(*found->second);
    };
}

// GoogleTest makes a new fixture for each test, so warnings starts empty; a test that loops over
// several cases has to clear it itself.
class IconGroups : public ::testing::Test {
  protected:
    const ByteVector small = makeBitmapIcon(16, 0xFF3366CC);
    const ByteVector large = makeBitmapIcon(32, 0xFF3366CC);
    const ByteVector png = makePngIcon(256, 0xFF3366CC);
    std::vector<std::string> warnings;
};

TEST_F(IconGroups, DirectoryThenEachImageAsStoredWithRealSizesAndOffsets) {
    // The group's stated sizes are wrong on purpose: the file must carry the real ones.
    const ByteVector group = makeIconGroup(
        {{16, 16, 32, 1, 1}, {32, 32, 32, 999999, 2}, {0, 0, 32, sizeOf(png) + 5, 3}});
    const AssembledGroup file = assembleGroup(
        GroupKind::Icon, group, finderOf({{1, &small}, {2, &large}, {3, &png}}), warnings);

    ByteVector expected{0, 0, 1, 0, 3, 0};
    // The first image follows the 6-byte header and three 16-byte entries, at 54.
    std::uint32_t offset = 6 + 3 * 16;
    const ByteVector* images[] = {&small, &large, &png};
    // Group entries are 14 bytes and file entries 16. The first 8 bytes are the same in both; then
    // the file has a 4-byte size and a 4-byte offset where the group has its size and a 2-byte id.
    // Group entry j starts at 6 + 14 * j, so at 6, 20 and 34.
    for (int j = 0; j < 3; ++j) {
        // bWidth .. wBitCount copied from the group entry.
        expected.insert(expected.end(), group.begin() + 6 + 14 * j, group.begin() + 6 + 14 * j + 8);
        appendU32(expected, sizeOf(*images[j]));
        appendU32(expected, offset);
        offset += sizeOf(*images[j]);
    }
    EXPECT_EQ(file.bytes(), concat({expected, small, large, png}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(IconGroups, EntryNamingAMissingImageIsLeftOutWithAWarning) {
    const ByteVector group =
        makeIconGroup({{16, 16, 32, sizeOf(small), 1}, {32, 32, 32, 0, 7}, {0, 0, 32, 0, 3}});
    const AssembledGroup file =
        assembleGroup(GroupKind::Icon, group, finderOf({{1, &small}, {3, &png}}), warnings);

    ASSERT_EQ(file.images.size(), 2u);
    EXPECT_EQ(file.directory.size(), 6u + 2 * 16);
    EXPECT_EQ(file.directory[4], 2);  // the count says what follows
    // The PNG, second in the file, starts right after the first image.
    const ByteVector bytes = file.bytes();
    // 38 is the 6-byte header plus two entries of 16. Had the offsets or the directory kept room
    // for the missing image, the PNG would not start here.
    EXPECT_EQ(ByteVector(bytes.begin() + 38 + sizeOf(small), bytes.end()), png);
    ASSERT_EQ(warnings.size(), 1u);
    // Entries are numbered from 1 by their place in the group, so the missing one is entry 2.
    EXPECT_EQ(warnings[0], "entry 2 (icon 7): the file has no such icon; left out");
}

TEST_F(IconGroups, ShortOrOverstatedGroupDataIsNeverReadPastItsEnd) {
    struct Case {
        const char* name;
        ByteVector group;
        std::size_t images;
        const char* warning;
    };
    ByteVector overstated = makeIconGroup({{16, 16, 32, 0, 1}, {16, 16, 32, 0, 1}});
    // The data is 34 bytes: a 6-byte header and two entries of 14. The entries to read must
    // therefore come from the length, not from the stated count.
    overstated[4] = 0xFF;  // 65535 entries stated
    overstated[5] = 0xFF;
    ByteVector cut = makeIconGroup({{16, 16, 32, 0, 1}, {16, 16, 32, 0, 1}});
    // This leaves 33 bytes, and (33 - 6) / 14 gives one whole entry.
    cut.pop_back();  // the second entry lacks its last byte
    const std::vector<Case> cases{
        {"Empty", {}, 0, "its data is 0 bytes, too short for a group header"},
        {"FiveBytes", {0, 0, 1, 0, 1}, 0, "its data is 5 bytes, too short for a group header"},
        {"HugeCount", overstated, 2, "states 65535 images, its data holds 2"},
        {"SecondEntryOneByteShort", cut, 1, "states 2 images, its data holds 1"},
        {"NoEntries", makeIconGroup({}), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's vector lasts through the loop, and each case looks at its first warning.
        warnings.clear();
        const AssembledGroup file =
            assembleGroup(GroupKind::Icon, c.group, finderOf({{1, &small}}), warnings);
        EXPECT_EQ(file.images.size(), c.images);
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings[0], c.warning);
        }
    }
}

TEST_F(IconGroups, EmptyImageIsLeftOut) {
    // The finder does return this image, so the warning must speak of 0 bytes and not of a missing
    // icon.
    const ByteVector empty;
    const AssembledGroup file = assembleGroup(GroupKind::Icon, makeIconGroup({{16, 16, 32, 0, 4}}),
                                              finderOf({{4, &empty}}), warnings);
    EXPECT_TRUE(file.images.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "entry 1 (icon 4): the image is 0 bytes, nothing to show; left out");
}

// A cursor group entry: wWidth, wHeight (both masks), wPlanes, wBitCount, dwBytesInRes, nID.
ByteVector cursorGroup(std::initializer_list<std::array<std::uint32_t, 5>> entries) {
    // Type 2 marks a cursor group, where icon groups have 1.
    ByteVector out{0, 0, 2, 0};
    appendU16(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        appendU16(out, e[0]);
        appendU16(out, e[1]);
        appendU16(out, e[2]);
        appendU16(out, e[3]);
        // The stated size is left at 0, so a correct size in the file can only come from the image
        // itself.
        appendU32(out, 0);
        appendU16(out, e[4]);
    }
    return out;
}

TEST_F(IconGroups, CursorTakesItsHotspotFromTheResourceAndItsShapeFromTheImage) {
    // A cursor resource starts with its hotspot, x then y in two bytes each, so 5, 0, 7, 0 is (5,
    // 7). The image follows from byte 4.
    const ByteVector bitmap = concat({{5, 0, 7, 0}, makeBitmapIcon(32, 0xFF000000)});
    const ByteVector colour = concat({{0x10, 0x01, 0x02, 0x00}, makePngIcon(256, 0xFF00FF00)});
    const ByteVector unknown = concat({{1, 0, 2, 0}, ByteVector(20, 0xAB)});
    // The first entry's height counts one mask, as some compilers write it, and its bit
    // count is wrong: the image's own header says 32 x 32 at 32 bits. The third image has
    // no header kesto reads, so the group's values stand.
    const ByteVector group =
        cursorGroup({{32, 32, 1, 1, 1}, {256, 512, 1, 32, 2}, {48, 96, 1, 4, 3}});
    const AssembledGroup file = assembleGroup(
        GroupKind::Cursor, group, finderOf({{1, &bitmap}, {2, &colour}, {3, &unknown}}), warnings);

    ByteVector expected{0, 0, 2, 0, 3, 0};
    std::uint32_t offset = 6 + 3 * 16;
    // The hotspot stands where an icon entry has planes and bit count, and the size leaves out its
    // 4 bytes. The lambda moves offset forward, so the calls must follow the group's order.
    const auto entry = [&](std::initializer_list<std::uint8_t> head, const ByteVector& image) {
        expected.insert(expected.end(), head);
        expected.insert(expected.end(), image.begin(), image.begin() + 4);  // the hotspot
        appendU32(expected, sizeOf(image) - 4);
        appendU32(expected, offset);
        offset += sizeOf(image) - 4;
    };
    entry({32, 32, 0, 0}, bitmap);
    entry({0, 0, 0, 0}, colour);  // 256 x 256 is written as 0 x 0
    // The group says 48 x 96 at 4 bits: the height is halved to 48, and 4 bits give a colour count
    // of 16.
    entry({48, 48, 16, 0}, unknown);
    for (const ByteVector* image : {&bitmap, &colour, &unknown}) {
        expected.insert(expected.end(), image->begin() + 4, image->end());
    }
    EXPECT_EQ(file.bytes(), expected);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(IconGroups, CursorResourceNoLongerThanItsHotspotIsLeftOut) {
    // Exactly the 4 hotspot bytes and no image behind them, the longest resource that must still
    // be left out.
    const ByteVector hotspotOnly{1, 0, 1, 0};
    const ByteVector tooShort{1, 0};
    const AssembledGroup file = assembleGroup(
        GroupKind::Cursor, cursorGroup({{32, 64, 1, 1, 1}, {32, 64, 1, 1, 2}, {32, 64, 1, 1, 3}}),
        finderOf({{1, &hotspotOnly}, {2, &tooShort}}), warnings);
    EXPECT_TRUE(file.images.empty());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "entry 1 (cursor 1): the image is 4 bytes, nothing to show; left out",
                            "entry 2 (cursor 2): the image is 2 bytes, nothing to show; left out",
                            "entry 3 (cursor 3): the file has no such cursor; left out"}));
}

TEST(ImageIndex, SameLanguageWhenStoredElseTheFirstStored) {
    const ByteVector german{1}, english{2}, french{3}, named{4};
    const EntryKey de{false, 1031, {}}, en{false, 1033, {}}, fr{false, 1036, {}};
    // Id 7 has German before English, so German is its first stored language. The entry named
    // "SEVEN" must not be mistaken for the number 7.
    std::vector<ResourceTypeItem> types{
        {{false, 3, {}},
         {{{false, 7, {}}, {{de, german}, {en, english}}}, {{true, 0, "SEVEN"}, {{en, named}}}}},
        // The same type again, with id 7 once more: the first one counts.
        {{false, 3, {}}, {{{false, 7, {}}, {{fr, french}}}}},
    };
    const ImageIndex index(types, 3);
    // Comparing data pointers shows that the result refers to the stored bytes and is not a copy.
    EXPECT_EQ(index.find(7, en)->data(), english.data());
    EXPECT_EQ(index.find(7, de)->data(), german.data());
    EXPECT_EQ(index.find(7, fr)->data(),
              german.data());  // not stored in French under the first id 7
    EXPECT_FALSE(index.find(8, en).has_value());
    // The table has no type 1, so the index is empty and finds nothing.
    EXPECT_FALSE(ImageIndex(types, 1).find(7, en).has_value());
}

}  // namespace
