// Finding and decoding the Rich header between the DOS stub and the PE header.
#include <gtest/gtest.h>

#include <kesto/RichHeader.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 17;
constexpr std::uint32_t kKey = 0x1A2B3C4D;
constexpr std::uint32_t kPeHeader = 0xC0;

// An image whose PE header is at 0xC0, with a Rich header at 0x80: "DanS", three
// padding words and two entries, XOR-ed with kKey, then "Rich" and the key.
Image richImage() {
    Image image = ImageBuilder(32).lfanew(kPeHeader).build();
    const ByteVector rich = Bytes()
                                .u32(0x536E6144 ^ kKey)
                                .u32(kKey)
                                .u32(kKey)
                                .u32(kKey)
                                .u32((0x0104u << 16 | 30729) ^ kKey)
                                .u32(12 ^ kKey)
                                .u32((0x0001u << 16) ^ kKey)
                                .u32(3 ^ kKey)
                                .u32(0x68636952)
                                .u32(kKey);
    image.putBytes(0x80, rich);
    return image;
}

TEST(RichHeader, DecodesTheEntries) {
    TempDir dir;
    RichHeader rich;
    ASSERT_TRUE(rich.read(richImage().writeTo(dir / "rich.exe"), kPeHeader));
    EXPECT_EQ(rich.getKey(), kKey);
    EXPECT_EQ(rich.getOffset(), 0x80u);
    EXPECT_EQ(rich.getRichOffset(), 0xA0u);
    EXPECT_EQ(rich.getEntries(), (std::vector<RichEntry>{{0x0104, 30729, 12}, {0x0001, 0, 3}}));
}

TEST(RichHeader, TheChecksumCoversTheStubButNotTheLfanewField) {
    TempDir dir;
    RichHeader rich;
    Image image = richImage();
    rich.read(image.writeTo(dir / "a.exe"), kPeHeader);
    const std::uint32_t checksum = rich.getComputedChecksum();

    image.putU32(0x3C, 0x12345678);  // e_lfanew, which the checksum leaves out
    rich.read(image.writeTo(dir / "b.exe"), kPeHeader);
    EXPECT_EQ(rich.getComputedChecksum(), checksum);

    image.putU8(0x50, 0x01);  // a byte of the stub
    rich.read(image.writeTo(dir / "c.exe"), kPeHeader);
    EXPECT_NE(rich.getComputedChecksum(), checksum);
    EXPECT_EQ(rich.getKey(), kKey);
}

TEST(RichHeader, AbsentOrDamaged) {
    TempDir dir;
    RichHeader rich;
    EXPECT_FALSE(rich.read(ImageBuilder(32).build().writeTo(dir / "plain.exe"), 0x80));

    Image noStart = richImage();
    noStart.putU32(0x80, 0);  // "DanS" gone
    EXPECT_KESTO_THROW(rich.read(noStart.writeTo(dir / "nostart.exe"), kPeHeader), InvalidFormat,
                       kUnit, RichHeader::kLocationNoStartMarker);
    EXPECT_KESTO_THROW(rich.read(noStart.writeTo(dir / "nostart.exe"), 0x10000000), InvalidFormat,
                       kUnit, RichHeader::kLocationPeHeaderPastEnd);
    EXPECT_TRUE(rich.getEntries().empty());
}

}  // namespace
