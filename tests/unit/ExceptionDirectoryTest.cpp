// Reading the exception directory's function table in the AMD64 and ARM forms.
#include <gtest/gtest.h>

#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 15;

// Builds a 64-bit image for the given machine, then reads both headers and the table in the order
// they depend on each other. The directory size is passed apart from the bytes of pdata, so a test
// decides how much of them counts as table. Without xdata the second section holds four zero
// bytes.
PeFile64 readTable(const TempDir& dir, std::uint16_t machine, const ByteVector& pdata,
                   std::uint32_t size, const ByteVector& xdata = {}) {
    const Image image = ImageBuilder(64)
                            .machine(machine)
                            .section(".pdata", 0x1000, pdata)
                            .section(".xdata", 0x2000, xdata.empty() ? ByteVector(4, 0) : xdata)
                            .directory(kExceptionTable, 0x1000, size)
                            .build();
    PeFile64 file(image.writeTo(dir / "pdata.dll"));
    file.readDosHeader();
    file.readPeHeader();
    file.readExceptionDirectory();
    return file;
}

TEST(ExceptionDirectory, ReadsAmd64EntriesAndIgnoresATrailingPart) {
    TempDir dir;
    const ByteVector pdata =
        Bytes().u32(0x3000).u32(0x3040).u32(0x2000).u32(0x3040).u32(0x3100).u32(0x2008).u32(0x3100);
    // 28 bytes are two 12-byte entries and 4 bytes of a third, and 28 / 12 rounds down to 2.
    const PeFile64 file = readTable(dir, kMachineAmd64, pdata, 28);
    const auto& functions = file.getExceptionDirectory().getFunctions();
    ASSERT_EQ(functions.size(), 2u);
    // The last member is the flag, which stays 0 for AMD64 entries.
    EXPECT_EQ(functions[1], (RuntimeFunction{0x3040, 0x3100, 0x2008, 0}));
}

TEST(ExceptionDirectory, ReadsArm64PackedAndXdataEntries) {
    TempDir dir;
    // Packed (flag 1) with a function length of 0x10 words; an .xdata RVA whose record
    // gives 0x20 words; a reference (flag 3) whose length stays unknown.
    const ByteVector pdata =
        Bytes().u32(0x3000).u32(0x10 << 2 | 1).u32(0x3100).u32(0x2000).u32(0x3200).u32(0x1003);
    // The low part, 0x20, is the function length in 4-byte words; the high bit set here must not
    // enter it.
    const ByteVector xdata = Bytes().u32(0x08000020);
    const PeFile64 file = readTable(dir, kMachineArm64, pdata, 24, xdata);
    const auto& functions = file.getExceptionDirectory().getFunctions();
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_TRUE(functions[0].isPacked());
    // 0x10 words of 4 bytes are 0x40, so the function ends at 0x3000 + 0x40.
    EXPECT_EQ(functions[0].EndAddress, 0x3040u);
    EXPECT_EQ(functions[1].flag, 0);
    // The .xdata record gives 0x20 * 4 = 0x80 bytes, added to the start 0x3100.
    EXPECT_EQ(functions[1].EndAddress, 0x3180u);
    EXPECT_EQ(functions[2].flag, 3);
    // 0 stands for an unknown end, so code that computes a length from EndAddress must test for it
    // first.
    EXPECT_EQ(functions[2].EndAddress, 0u);
}

TEST(ExceptionDirectory, LeavesTheEndUnknownWhenTheXdataIsOutsideTheFile) {
    TempDir dir;
    // 0x9000 has flag bits 0 and so names an .xdata record, but no section covers it. The entry is
    // kept and the read does not throw.
    const PeFile64 file = readTable(dir, kMachineArm64, Bytes().u32(0x3000).u32(0x9000), 8);
    ASSERT_EQ(file.getExceptionDirectory().getFunctions().size(), 1u);
    EXPECT_EQ(file.getExceptionDirectory().getFunctions()[0].EndAddress, 0u);
}

TEST(ExceptionDirectory, RefusesUnknownMachinesAndShortTables) {
    TempDir dir;
    // No directory entry is set, because the table is read directly below: 0x200 is the file
    // offset of the section's bytes.
    const Image image =
        ImageBuilder(64).machine(0x1234).section(".pdata", 0x1000, ByteVector(12)).build();
    PeFile64 file(image.writeTo(dir / "odd.dll"));
    file.readDosHeader();
    file.readPeHeader();
    ExceptionDirectory<64> table;
    // 12 bytes would be one full AMD64 entry, so only the machine can be the reason for the
    // refusal.
    EXPECT_KESTO_THROW(table.read(file.getFileName(), 0x200, 12, file.getPeHeader()), InvalidFormat,
                       kUnit, ExceptionDirectory<64>::kLocationUnknownMachine);
    // Changes the header in memory, not the file; the next two reads get past the machine check
    // and reach the size checks.
    file.getPeHeader().setMachine(kMachineAmd64);
    EXPECT_KESTO_THROW(table.read(file.getFileName(), 0x200, 11, file.getPeHeader()), InvalidFormat,
                       kUnit, ExceptionDirectory<64>::kLocationSizeBelowEntry);
    // Two entries from 0x200 would need a file of 0x218 bytes, but the section supplies only 12 of
    // the 24.
    EXPECT_KESTO_THROW(table.read(file.getFileName(), 0x200, 24, file.getPeHeader()), InvalidFormat,
                       kUnit, ExceptionDirectory<64>::kLocationFileTooShort);
}

}  // namespace
