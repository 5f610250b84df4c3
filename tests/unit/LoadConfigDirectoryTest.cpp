// Reading the load configuration record at the sizes linkers of different years write.
#include <gtest/gtest.h>

#include <kesto/LoadConfigDirectory.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 14;
// readRecord passes this constant on without consulting image.layout, so it has to match where
// ImageBuilder places the first section's raw data.
constexpr std::uint32_t kOffset = 0x200;  // the record's file offset

// A record whose Size field is `size` and whose every other byte is its own offset,
// so that each field's value says where it was read from. `stored` bytes of it are in
// the file.
ByteVector record(std::uint32_t size, std::uint32_t stored) {
    ByteVector bytes(stored);
    // The cast keeps only the low byte of the offset, so the pattern repeats every 256 bytes:
    // offset 0x140 would hold 0x40 again.
    for (std::uint32_t i = 0; i < stored; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const ByteVector field = Bytes().u32(size);
    // Size overwrites the pattern in bytes 0 to 3, so `stored` must be at least 4 or the copy runs
    // past the vector.
    std::copy(field.begin(), field.end(), bytes.begin());
    return bytes;
}

// The three sizes vary independently: `size` is what the record claims, `stored` is how much of it
// the file has, and `directorySize` goes both into the image's directory entry and to read().
template <int bits>
LoadConfigDirectory<bits> readRecord(const TempDir& dir, std::uint32_t size, std::uint32_t stored,
                                     std::uint32_t directorySize) {
    const Image image = ImageBuilder(bits)
                            .section(".rdata", 0x1000, record(size, stored))
                            .directory(kLoadConfigTable, 0x1000, directorySize)
                            .build();
    LoadConfigDirectory<bits> config;
    config.read(image.writeTo(dir / "config.exe"), kOffset, directorySize);
    return config;
}

struct SizeCase {
    const char* name;
    int bits;
    std::uint32_t size;
    // The last field the record holds, and the first it does not.
    LoadConfigField last;
    // Empty when the record reaches the end of the known fields, so there is nothing further to
    // look for.
    std::optional<LoadConfigField> firstAbsent;
};

class LoadConfigSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LoadConfigSizes, HoldsTheFieldsThatFitInTheRecordSize) {
    const SizeCase& c = GetParam();
    TempDir dir;
    // A generic lambda, because the 32-bit and 64-bit configs are different types.
    const auto check = [&](const auto& config) {
        EXPECT_EQ(config.getSize(), c.size);
        EXPECT_TRUE(config.get(c.last).has_value());
        if (c.firstAbsent) {
            EXPECT_FALSE(config.get(*c.firstAbsent).has_value());
        }
    };
    if (c.bits == 32) {
        // The directory size of 0x40 is smaller than every record size in the table, yet fields
        // beyond 0x40 are expected: the record's own Size decides what is held, not the directory
        // entry.
        check(readRecord<32>(dir, c.size, 0x200, 0x40));
    } else {
        check(readRecord<64>(dir, c.size, 0x200, 0x40));
    }
}

// The sizes sit on field edges. In PE32, GuardFlags takes bytes 0x58 to 0x5B, so size 0x5C holds
// it and 0x5B, one byte less, drops the whole field.
INSTANTIATE_TEST_SUITE_P(
    Linkers, LoadConfigSizes,
    ::testing::Values(
        SizeCase{"Pe32SafeSeh", 32, 0x48, LoadConfigField::SEHandlerCount,
                 LoadConfigField::GuardCFCheckFunctionPointer},
        SizeCase{"Pe32GuardFlags", 32, 0x5C, LoadConfigField::GuardFlags,
                 LoadConfigField::CodeIntegrityFlags},
        SizeCase{"Pe32OneByteShortOfGuardFlags", 32, 0x5B, LoadConfigField::GuardCFFunctionCount,
                 LoadConfigField::GuardFlags},
        SizeCase{"Pe32Newest", 32, 0xC0, LoadConfigField::GuardMemcpyFunctionPointer, {}},
        SizeCase{"Pe32PlusFirst", 64, 0x70, LoadConfigField::SEHandlerCount,
                 LoadConfigField::GuardCFCheckFunctionPointer},
        SizeCase{"Pe32PlusGuardFlags", 64, 0x94, LoadConfigField::GuardFlags,
                 LoadConfigField::CodeIntegrityFlags},
        SizeCase{"Pe32PlusChpe", 64, 0xD0, LoadConfigField::CHPEMetadataPointer,
                 LoadConfigField::GuardRFFailureRoutine},
        SizeCase{
            "Pe32PlusLargerThanKnown", 64, 0x400, LoadConfigField::GuardMemcpyFunctionPointer, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadConfigDirectory, ReadsEachWidthsLayout) {
    TempDir dir;
    // Each byte holds its offset: a field's value names where it was taken from.
    const auto narrow = readRecord<32>(dir, 0xC0, 0xC0, 0xC0);
    // Values are little-endian: bytes 2C 2D 2E 2F read as 0x2F2E2D2C.
    EXPECT_EQ(narrow.get(LoadConfigField::ProcessHeapFlags), 0x2F2E2D2Cu);  // 0x2C
    EXPECT_EQ(narrow.get(LoadConfigField::ProcessAffinityMask), 0x33323130u);
    EXPECT_EQ(narrow.get(LoadConfigField::SecurityCookie), 0x3F3E3D3Cu);
    const auto wide = readRecord<64>(dir, 0x140, 0x140, 0x140);
    // The two widths order these fields differently: PE32 has the heap flags at 0x2C before the
    // mask at 0x30, PE32+ has the mask at 0x40 before the flags at 0x48.
    EXPECT_EQ(wide.get(LoadConfigField::ProcessAffinityMask), 0x4746454443424140u);
    EXPECT_EQ(wide.get(LoadConfigField::ProcessHeapFlags), 0x4B4A4948u);
    EXPECT_EQ(wide.get(LoadConfigField::SecurityCookie), 0x5F5E5D5C5B5A5958u);
    EXPECT_EQ(wide.get(LoadConfigField::CHPEMetadataPointer), 0xCFCECDCCCBCAC9C8u);
    EXPECT_EQ(wide.getBytesRead(), LoadConfigDirectory<64>::fullSize());
}

TEST(LoadConfigDirectory, TakesNoMoreThanTheFileHolds) {
    TempDir dir;
    // Size says 0x5C; the file ends 0x40 bytes into the record.
    const auto config = readRecord<32>(dir, 0x5C, 0x40, 0x40);
    EXPECT_EQ(config.getBytesRead(), 0x40u);
    // The cookie takes bytes 0x3C to 0x3F, the last four in the file; SEHandlerTable would start
    // at 0x40, though Size still claims it.
    EXPECT_TRUE(config.get(LoadConfigField::SecurityCookie).has_value());
    EXPECT_FALSE(config.get(LoadConfigField::SEHandlerTable).has_value());
}

TEST(LoadConfigDirectory, RefusesWhatHasNoSizeField) {
    TempDir dir;
    LoadConfigDirectory<32> config;
    // The file does not exist, so getting InvalidFormat here shows that the size is checked before
    // the file is opened.
    EXPECT_KESTO_THROW(config.read((dir / "none").string(), 0, 3), InvalidFormat, kUnit,
                       LoadConfigDirectory<32>::kLocationSizeBelowSizeField);
    const Image image = ImageBuilder(32).section(".rdata", 0x1000, record(0x48, 0x48)).build();
    const std::string path = image.writeTo(dir / "short.exe");
    // The record's 0x48 bytes start at 0x200, so starting 0x46 further on leaves two bytes, too
    // few for the four-byte Size field.
    EXPECT_KESTO_THROW(config.read(path, 0x200 + 0x46, 0x48), InvalidFormat, kUnit,
                       LoadConfigDirectory<32>::kLocationFileTooShort);
    EXPECT_KESTO_THROW(config.read((dir / "none").string(), 0, 0x48), CannotOpenFile, kUnit,
                       LoadConfigDirectory<32>::kLocationCannotOpen);
    // The same object went through all three failures, and none of them left a partial count
    // behind.
    EXPECT_EQ(config.getBytesRead(), 0u);
}

}  // namespace
