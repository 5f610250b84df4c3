// The overlay after the sections and the entropy of each section's bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include <kesto/Checksum.h>
#include <kesto/PeFile.h>
#include <kesto/SectionData.h>

#include "ExpectError.h"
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
    // Past the counters' spans of 256 KiB, and lengths that are no multiple of four.
    ByteVector uniform(std::size_t{256} * 4097 * 4 + 256);
    for (std::size_t i = 0; i < uniform.size(); ++i) uniform[i] = static_cast<std::uint8_t>(i);
    EXPECT_DOUBLE_EQ(shannonEntropy(uniform), 8.0);
    ByteVector halves((std::size_t{1} << 21) + 2, 0);  // 2^20 + 1 ones, then as many zeros
    std::fill(halves.begin(), halves.begin() + static_cast<std::ptrdiff_t>(halves.size() / 2), 1);
    EXPECT_DOUBLE_EQ(shannonEntropy(halves), 1.0);

    // The same bytes as a section, counted in the pass over a file.
    ImageBuilder builder(32);
    builder.section(".half", 0x1000, halves);
    TempDir dir;
    const PeFile32 file = readHeaders(builder.build().writeTo(dir / "halves.exe"));
    EXPECT_EQ(computeSectionEntropy(file.getFileName(), file.getPeHeader()),
              std::vector<double>{1.0});
}

// More sections than one pass counts, some sharing bytes, one cut short by the end of
// the file: every figure is what its own computation gives over the file's bytes.
TEST(SectionData, WholeFileFiguresMatchEachPartComputedAlone) {
    ImageBuilder builder(32);
    SectionOptions shared;
    shared.rawOffset = 0x400;  // the first section's bytes again
    for (std::uint32_t i = 0; i < 40; ++i) {
        ByteVector body(0x80 + 0x37 * i);  // i + 2 values, unevenly
        for (std::size_t j = 0; j < body.size(); ++j) {
            body[j] = static_cast<std::uint8_t>(j * j % (i + 2));
        }
        builder.section(".s" + std::to_string(i), 0x1000 * (i + 1), body,
                        i % 7 == 6 ? shared : SectionOptions{});
    }
    Image image = builder.checksum().build();
    image.bytes.resize(image.bytes.size() + 0x123, 9);                 // an overlay
    image.putU32(image.layout.sectionTable + 39 * 40 + 16, 0x100000);  // past the end
    TempDir dir;
    const PeFile32 file = readHeaders(image.writeTo(dir / "many.exe"));
    const auto& header = file.getPeHeader();

    const WholeFileFigures all = readWholeFileFigures(file.getFileName(), header, {});
    std::vector<double> expected;
    for (std::uint16_t i = 0; i < header.getSectionCount(); ++i) {
        const SectionHeader& section = header.getSectionHeader(i);
        const std::size_t begin =
            std::min<std::size_t>(section.PointerToRawData, image.bytes.size());
        const std::size_t size =
            std::min<std::size_t>(section.SizeOfRawData, image.bytes.size() - begin);
        expected.push_back(shannonEntropy(std::span(image.bytes).subspan(begin, size)));
    }
    EXPECT_EQ(all.sectionEntropy, expected);
    EXPECT_EQ(computeSectionEntropy(file.getFileName(), header), expected);
    EXPECT_EQ(all.checksum, computePeChecksum(image.bytes, image.layout.optionalHeader + 64));
    EXPECT_FALSE(all.overlay.has_value());  // the cut section reaches past the end

    const WholeFileFigures checksumOnly =
        readWholeFileFigures(file.getFileName(), header, {false, true});
    EXPECT_TRUE(checksumOnly.sectionEntropy.empty());
    EXPECT_EQ(checksumOnly.checksum, all.checksum);
    const WholeFileFigures entropyOnly =
        readWholeFileFigures(file.getFileName(), header, {true, false});
    EXPECT_EQ(entropyOnly.sectionEntropy, expected);
    EXPECT_FALSE(entropyOnly.checksum.has_value());

    EXPECT_KESTO_THROW(readWholeFileFigures((dir / "missing.exe").string(), header, {}),
                       CannotOpenFile, Units::PeHeader, kLocationWholeFileCannotOpen);
}

// Sections whose ends fall on either side of the count blocks' edges and midpoints, at
// the end of a file that ends inside a block, or that cover the same bytes as another:
// each section's entropy is that of its own bytes. The scan keeps the counts at the
// sections' own ends when they are few, and every block when there are thousands of
// sections (here with 2100 more of up to 9 KiB each, all over the same bytes).
TEST(SectionData, EntropyOfSectionsOverManyBlocksIsThatOfTheirBytes) {
    constexpr std::uint32_t kBlock = 4096;
    constexpr std::uint32_t kData = 0x400;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> placed = {
        {kData, 6 * kBlock + 1234},  // to the end of the file
        {kData, kBlock},
        {kData, kBlock + 1},
        {kData + 1, 2 * kBlock},
        {kBlock - 1, 3 * kBlock + 2},
        {kBlock + 1, 3 * kBlock - 2},
        {kBlock + kBlock / 2, kBlock + 1},
        {kBlock + kBlock / 2 + 1, 2 * kBlock - 1},
        {2 * kBlock + kBlock / 2 - 1, 3 * kBlock + kBlock / 2},
        {3 * kBlock, 3 * kBlock + 1234 + kData},  // the last byte of the file
        {3 * kBlock, 3 * kBlock + 1234 + kData},  // the same bytes again
        {kData + 5, 6 * kBlock + 1229},
    };
    for (const std::uint32_t fillers : {0u, 2100u}) {
        SCOPED_TRACE(fillers);
        // The bytes start past the section table, at a block's edge.
        const std::uint32_t tableEnd =
            0x400 + 40 * static_cast<std::uint32_t>(placed.size() + fillers);
        const std::uint32_t base = (tableEnd + kBlock - 1) / kBlock * kBlock;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (const auto& [offset, size] : placed) {
            ranges.emplace_back(base + offset, size);
        }
        for (std::uint32_t k = 0; k < fillers; ++k) {
            ranges.emplace_back(base + kData + k * 97 % (5 * kBlock), 1 + k * 37 % 9000);
        }
        ImageBuilder builder(64);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            builder.section(".s" + std::to_string(i), 0x1000 * static_cast<std::uint32_t>(i + 1),
                            ByteVector(1));
        }
        Image image = builder.build();
        ASSERT_LE(image.layout.sectionTable + 40 * ranges.size(), base);
        image.bytes.resize(base + kData + 6 * kBlock + 1234);
        std::uint32_t state = 12345;
        for (std::size_t i = base + kData; i < image.bytes.size(); ++i) {
            state = state * 1103515245u + 12345u;
            // Uneven counts, and a different mix in each block.
            image.bytes[i] = static_cast<std::uint8_t>((state >> 16) % (17 + i / kBlock * 31));
        }
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const auto header = image.layout.sectionTable + 40 * static_cast<std::uint32_t>(i);
            image.putU32(header + 16, ranges[i].second);
            image.putU32(header + 20, ranges[i].first);
        }
        TempDir dir;
        PeFile64 file(image.writeTo(dir / "blocks.exe"));
        file.readDosHeader();
        file.readPeHeader();

        std::vector<double> expected;
        for (const auto& [offset, size] : ranges) {
            const std::size_t end = std::min<std::size_t>(offset + size, image.bytes.size());
            expected.push_back(
                shannonEntropy(std::span(image.bytes).subspan(offset, end - offset)));
        }
        EXPECT_EQ(computeSectionEntropy(file.getFileName(), file.getPeHeader()), expected);
    }
}

}  // namespace
