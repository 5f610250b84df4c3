// The overlay after the sections and the entropy of each section's bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include <kesto/PeFile.h>
#include <kesto/SectionData.h>

#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

PeFile32 readHeaders(const std::string& path) {
    PeFile32 file(path);
    file.readDosHeader();
    file.readPeHeader();
    return file;
}

TEST(SectionData, FindsTheOverlayAfterTheLastRawData) {
    TempDir dir;
    SectionOptions empty;
    empty.rawOffset = 0x2000;  // no raw data: does not count, wherever it points
    empty.rawSize = 0;
    Image image = ImageBuilder(32)
                      .section(".text", 0x1000, ByteVector(0x100, 1))
                      .section(".bss", 0x2000, {}, empty)
                      .build();
    const PeFile32 exact = readHeaders(image.writeTo(dir / "exact.exe"));
    EXPECT_FALSE(findOverlay(exact.getFileName(), exact.getPeHeader()).has_value());

    image.putBytes(0x300, ByteVector(0x30, 7));
    const PeFile32 appended = readHeaders(image.writeTo(dir / "appended.exe"));
    const auto overlay = findOverlay(appended.getFileName(), appended.getPeHeader());
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->offset, 0x300u);
    EXPECT_EQ(overlay->size, 0x30u);

    // Raw data that the file cuts short leaves no overlay.
    image.putU32(image.layout.sectionTable + 16, 0x10000);
    const PeFile32 cut = readHeaders(image.writeTo(dir / "cut.exe"));
    EXPECT_FALSE(findOverlay(cut.getFileName(), cut.getPeHeader()).has_value());
}

TEST(SectionData, ComputesTheEntropyOfEachSectionsBytes) {
    ByteVector all(256 * 300);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    ByteVector halves(0x100, 0);
    std::fill(halves.begin() + 0x80, halves.end(), 0xFF);
    SectionOptions beyond;
    beyond.rawSize = 0x10000;  // more than the file holds: the bytes it holds count
    const Image image = ImageBuilder(32)
                            .section(".a", 0x1000, ByteVector(0x80, 0x41))
                            .section(".b", 0x2000, halves)
                            .section(".c", 0x3000, all, beyond)
                            .build();
    TempDir dir;
    const PeFile32 file = readHeaders(image.writeTo(dir / "entropy.exe"));
    const std::vector<double> entropy =
        computeSectionEntropy(file.getFileName(), file.getPeHeader());
    ASSERT_EQ(entropy.size(), 3u);
    EXPECT_DOUBLE_EQ(entropy[0], 0.0);
    EXPECT_DOUBLE_EQ(entropy[1], 1.0);
    EXPECT_DOUBLE_EQ(entropy[2], 8.0);
    EXPECT_DOUBLE_EQ(shannonEntropy({}), 0.0);
}

TEST(SectionData, EntropyCountsEveryByteOfLongAndOddLengths) {
    // Past the counter's 1 MiB chunks, and lengths that are no multiple of four.
    ByteVector uniform(std::size_t{256} * 4097 * 4 + 256);
    for (std::size_t i = 0; i < uniform.size(); ++i) uniform[i] = static_cast<std::uint8_t>(i);
    EXPECT_DOUBLE_EQ(shannonEntropy(uniform), 8.0);
    ByteVector halves((std::size_t{1} << 21) + 2, 0);  // 2^20 + 1 ones, then as many zeros
    std::fill(halves.begin(), halves.begin() + static_cast<std::ptrdiff_t>(halves.size() / 2), 1);
    EXPECT_DOUBLE_EQ(shannonEntropy(halves), 1.0);
}

}  // namespace
