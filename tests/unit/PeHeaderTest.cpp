// Reading the PE header of both widths and translating addresses.
#include <gtest/gtest.h>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Checks PeHeader32 and PeHeader64 on images patched or cut at exact bytes and then read from a
// path or a ByteView. A read first needs the whole NT headers, then the signature, then the whole
// section table, and the locations 699, 710 and 766 tell at which of these it stopped. Many tests
// therefore pair a length that just fits with one a byte shorter. The address tests use no file:
// they fill the section table through addSection and ask rvaToOffset and getSectionWithRva about
// the edges of sections.
Image imageWithTwoSections(int bits) {
    return ImageBuilder(bits)
        .section(".text", 0x1000, ByteVector(0x200, 0xC3))
        .section(".rsrc", 0x2000, ByteVector(0x100, 0x11))
        .directory(kResourceTable, 0x2000, 0x100)
        .directory(kClrRuntimeHeader, 0x2010, 0x48)
        .build();
}

// The default offset 0x80 is where the builder puts the PE header when no lfanew is given.
// Exceptions pass through to the test.
template <typename Header>
Header readHeader(const std::string& path, std::uint32_t offset = 0x80) {
    Header header;
    header.read(path, offset);
    return header;
}

}  // namespace

TEST(PeHeader, ReadThrowSitesBothWidths) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        // Signature 4, file header 20 and optional header 224 or 240 bytes, with all 16 data
        // directories: 248 or 264.
        const std::uint32_t ntSize = bits == 32 ? 248 : 264;
        Image image = ImageBuilder(bits).section(".text", 0x1000, ByteVector(16, 0)).build();

        Image shortHeaders = image;
        shortHeaders.truncate(0x80 + ntSize - 1);
        Image badSignature = image;
        badSignature.putU8(0x83, 1);  // "PE\0\1"
        Image shortTable = image;
        // The one section header lacks its last byte: for PE32 that is 128 + 248 + 40 - 1 = 415
        // bytes.
        shortTable.truncate(0x80 + ntSize + 40 - 1);

        // The two headers are different types, so both are made and the width picks the one that
        // reads.
        auto read = [&](const Image& source, const char* name) {
            PeHeader32 header32;
            PeHeader64 header64;
            const std::string path = source.writeTo(dir / name);
            if (bits == 32)
                header32.read(path, 0x80);
            else
                header64.read(path, 0x80);
        };
        EXPECT_KESTO_THROW(PeHeader32().read((dir / "missing").string(), 0), CannotOpenFile, 7,
                           693);
        EXPECT_KESTO_THROW(read(shortHeaders, "a"), InvalidFormat, 7, 699);
        EXPECT_KESTO_THROW(read(badSignature, "b"), InvalidFormat, 7, 710);
        EXPECT_KESTO_THROW(read(shortTable, "c"), InvalidFormat, 7, 766);

        Image exact = image;
        // A table that ends exactly at the end of the file is accepted. The section's data is cut
        // off here too, and the header read does not need it.
        exact.truncate(0x80 + ntSize + 40);
        EXPECT_NO_THROW(read(exact, "d"));
    }
}

TEST(PeHeader, OffsetNearTheTopOfTheRangeDoesNotWrapPastTheSizeCheck) {
    TempDir dir;
    const std::string path = imageWithTwoSections(32).writeTo(dir / "f");
    // In 32 bits 0xFFFFFFF0 + 248 wraps to 0xE8, which would lie inside the file. The size check
    // has to see the true sum and refuse.
    EXPECT_KESTO_THROW(PeHeader32().read(path, 0xFFFFFFF0u), InvalidFormat, 7, 699);
}

TEST(PeHeader, SectionCountAtTheSizeLimitIsRefusedWithoutWrapping) {
    TempDir dir;
    Image image = imageWithTwoSections(32);
    image.putU16(image.layout.fileHeader + 2, 0xFFFF);
    // The table would take 65535 * 40 = 2,621,400 bytes, far more than this file holds, so the
    // read must stop at the table check.
    EXPECT_KESTO_THROW(PeHeader32().read(image.writeTo(dir / "f"), 0x80), InvalidFormat, 7, 766);
}

// A count of 65535 over a file that holds two whole section headers and part of a third:
// the two are taken, the part is not, and addresses translate through them.
TEST(PeHeader, SectionsThatFitAreReadAfterTheTableRunsPastTheEnd) {
    TempDir dir;
    Image image = imageWithTwoSections(64);
    image.putU16(image.layout.fileHeader + 2, 0xFFFF);
    // Two whole headers of 40 bytes and 39 bytes of a third.
    image.truncate(image.layout.sectionTable + 2 * 40 + 39);
    const std::string path = image.writeTo(dir / "f");
    PeHeader64 header;
    EXPECT_KESTO_THROW(header.read(path, 0x80), InvalidFormat, 7, 766);
    // Called on the header whose read has just failed. It returns the number of sections taken,
    // which replaces the stated 65535.
    EXPECT_EQ(header.readSectionsThatFit(path, 0x80), 2);
    ASSERT_EQ(header.getSectionCount(), 2);
    EXPECT_EQ(header.getSectionName(1), ".rsrc");
    // 0x2004 is 4 bytes into .rsrc, so it maps to 4 bytes past that section's raw data. The file
    // was cut before that offset: translation goes by the section headers, not by the file's
    // length.
    EXPECT_EQ(header.rvaToOffset(0x2004), image.layout.sectionData[1] + 4);
    // Only the section table may be incomplete. At 0x1000, past the end of the cut file, there are
    // no whole NT headers, and this read throws as well.
    EXPECT_KESTO_THROW(header.readSectionsThatFit(path, 0x1000), InvalidFormat, 7, 699);
}

TEST(PeHeader, ExactlyTheNtHeadersWithNoSectionsReads) {
    TempDir dir;
    Image image = ImageBuilder(64).build();
    // 128 + 264 bytes: the file ends where a section table would begin, which is fine when the
    // count is 0.
    image.truncate(0x80 + 264);
    const auto header = readHeader<PeHeader64>(image.writeTo(dir / "f"));
    EXPECT_EQ(header.getSectionCount(), 0);
    EXPECT_EQ(header.getMagic(), 0x020B);
}

// The first read takes the section headers along up to a count; past it they are read
// on their own. Both sides of that count, and tables that end exactly at the file's end.
TEST(PeHeader, SectionTablesOfEveryLengthRead) {
    for (int bits : {32, 64}) {
        // 31, 32 and 33 lie around the count up to which the headers come with the first read.
        for (std::uint32_t count : {1u, 31u, 32u, 33u, 96u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(count) + " sections");
            TempDir dir;
            ImageBuilder builder(bits);
            for (std::uint32_t i = 0; i < count; ++i) {
                // Name and address both depend on the index, so a shifted or repeated header
                // shows. With 33 sections the last is .s32 at 0x1000 * 33 = 0x21000.
                builder.section(".s" + std::to_string(i), 0x1000 * (i + 1), ByteVector(4, 0));
            }
            Image image = builder.build();
            image.truncate(image.layout.sectionTable + 40 * count);
            const std::string path = image.writeTo(dir / "f");
            auto check = [&](const auto& header) {
                // Has to stop the lambda on a wrong count, because the lines below index the last
                // section.
                ASSERT_EQ(header.getSectionCount(), count);
                EXPECT_EQ(header.getSectionName(static_cast<std::uint16_t>(count - 1)),
                          ".s" + std::to_string(count - 1));
                EXPECT_EQ(header.getVirtualAddress(static_cast<std::uint16_t>(count - 1)),
                          0x1000 * count);
                EXPECT_EQ(header.getVirtualAddress(0), 0x1000u);
            };
            if (bits == 32) {
                check(readHeader<PeHeader32>(path));
            } else {
                check(readHeader<PeHeader64>(path));
            }
            // The image already ends with the table, so this takes away just the last byte of the
            // last section header.
            image.truncate(image.layout.sectionTable + 40 * count - 1);
            const std::string cut = image.writeTo(dir / "cut");
            if (bits == 32) {
                EXPECT_KESTO_THROW(PeHeader32().read(cut, 0x80), InvalidFormat, 7, 766);
            } else {
                EXPECT_KESTO_THROW(PeHeader64().read(cut, 0x80), InvalidFormat, 7, 766);
            }
        }
    }
}

// Headers within the first 4 KB are read from the start of the file, others after a
// seek: both sides of that limit read the same fields and refuse the same truncation.
TEST(PeHeader, HeadersNearAndFarFromTheStartRead) {
    for (int bits : {32, 64}) {
        // 0x40 is right behind the DOS header. 0xFF8 starts inside the first 4 KB but its 248
        // header bytes end at 0x10F0, beyond it; 0x1000 is the first offset past the limit.
        for (std::uint32_t lfanew : {0x40u, 0xFF8u, 0x1000u, 0x1008u, 0x3000u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, e_lfanew " + std::to_string(lfanew));
            TempDir dir;
            Image image = ImageBuilder(bits)
                              .lfanew(lfanew)
                              .section(".text", 0x1000, ByteVector(0x200, 0xC3))
                              .section(".rsrc", 0x2000, ByteVector(0x100, 0x11))
                              .directory(kResourceTable, 0x2000, 0x100)
                              .build();
            const std::string path = image.writeTo(dir / "f");
            auto check = [&](const auto& header) {
                EXPECT_EQ(header.getPeHeaderOffset(), lfanew);
                EXPECT_EQ(header.getResourceRva(), 0x2000u);
                ASSERT_EQ(header.getSectionCount(), 2);
                EXPECT_EQ(header.getSectionName(1), ".rsrc");
                // Compared with the builder's layout and not a fixed number, since the raw data
                // moves back as e_lfanew grows.
                EXPECT_EQ(header.getPointerToRawData(1), image.layout.sectionData[1]);
            };
            const std::uint32_t ntSize = bits == 32 ? 248 : 264;
            Image cut = image;
            cut.truncate(lfanew + ntSize - 1);
            const std::string cutPath = cut.writeTo(dir / "cut");
            if (bits == 32) {
                check(readHeader<PeHeader32>(path, lfanew));
                EXPECT_KESTO_THROW(PeHeader32().read(cutPath, lfanew), InvalidFormat, 7, 699);
            } else {
                check(readHeader<PeHeader64>(path, lfanew));
                EXPECT_KESTO_THROW(PeHeader64().read(cutPath, lfanew), InvalidFormat, 7, 699);
            }
        }
    }
}

TEST(PeHeader, Pe32FieldsAndSections) {
    TempDir dir;
    Image image = imageWithTwoSections(32);
    // Offset 24 is BaseOfData only in PE32; in PE32+ the 8-byte ImageBase starts there.
    image.putU32(image.layout.optionalHeader + 24, 0x3000);  // BaseOfData
    image.putU32(image.layout.fileHeader + 4, 0x5F5E0FF);    // TimeDateStamp
    const auto header = readHeader<PeHeader32>(image.writeTo(dir / "f"));
    // The bytes "PE\0\0" read as a little-endian number.
    EXPECT_EQ(header.getSignature(), 0x4550u);
    EXPECT_EQ(header.getMachine(), 0x014C);
    EXPECT_EQ(header.getMagic(), 0x010B);
    EXPECT_EQ(header.getTimeDateStamp(), 0x5F5E0FFu);
    EXPECT_EQ(header.getBaseOfData(), 0x3000u);
    EXPECT_EQ(header.getImageBase(), 0x400000u);
    EXPECT_EQ(header.getSectionAlignment(), 0x1000u);
    EXPECT_EQ(header.getSizeOfStackReserve(), 0x100000u);
    EXPECT_EQ(header.getNumberOfRvaAndSizes(), 16u);
    EXPECT_EQ(header.getResourceRva(), 0x2000u);
    EXPECT_EQ(header.getResourceSize(), 0x100u);
    EXPECT_EQ(header.getClrHeaderRva(), 0x2010u);
    EXPECT_EQ(header.getNumberOfSections(), 2);
    ASSERT_EQ(header.getSectionCount(), 2);
    EXPECT_EQ(header.getSectionName(1), ".rsrc");
    EXPECT_EQ(header.getVirtualAddress(1), 0x2000u);
    EXPECT_EQ(header.getSizeOfRawData(0), 0x200u);
    // The headers and two section headers end at 128 + 248 + 80 = 0x1C8, so .text can start at
    // 0x200. Its 0x200 bytes then put .rsrc at 0x400.
    EXPECT_EQ(header.getPointerToRawData(0), 0x200u);
    EXPECT_EQ(header.getPointerToRawData(1), 0x400u);
    EXPECT_EQ(header.getPeHeaderOffset(), 0x80u);
}

TEST(PeHeader, Pe32PlusKeepsTheUpperHalvesOfWideFields) {
    TempDir dir;
    Image image = imageWithTwoSections(64);
    // Needs 33 bits: a read of the lower half alone would give 0x40000000.
    image.putU64(image.layout.optionalHeader + 24, 0x0000000140000000ull);
    image.putU64(image.layout.optionalHeader + 88, 0x1234567800100000ull);  // SizeOfHeapReserve
    const auto header = readHeader<PeHeader64>(image.writeTo(dir / "f"));
    EXPECT_EQ(header.getImageBase(), 0x140000000ull);
    EXPECT_EQ(header.getSizeOfHeapReserve(), 0x1234567800100000ull);
    // The next field keeps the builder's value, which shows that the reserve before it took
    // exactly 8 bytes.
    EXPECT_EQ(header.getSizeOfHeapCommit(), 0x1000ull);
    EXPECT_EQ(header.getResourceRva(), 0x2000u);
    EXPECT_EQ(header.getSectionName(0), ".text");
}

TEST(PeHeader, Pe32PlusReadThroughThePe32LayoutGivesMachineAndMagic) {
    TempDir dir;
    Image image = imageWithTwoSections(64);
    // Read as PE32, the upper half of SizeOfHeapReserve lands on NumberOfRvaAndSizes.
    image.putU64(image.layout.optionalHeader + 88, 0x0000FFFF00100000ull);
    const auto header = readHeader<PeHeader32>(image.writeTo(dir / "f"));
    // Machine and Magic have the same offsets in both layouts, so a file's width can be found
    // before the right layout is known.
    EXPECT_EQ(header.getMachine(), 0x8664);
    EXPECT_EQ(header.getMagic(), 0x020B);
    EXPECT_EQ(header.getNumberOfRvaAndSizes(), 0xFFFFu);
}

TEST(PeHeader, NumberOfRvaAndSizesLimitsTheEntriesTaken) {
    struct Case {
        std::uint32_t count;
        std::uint32_t lastFilled;  // entries below this are read, the rest keep their values
    };
    // Counts above 16 fill the 16 entries there are and are not an error; smaller ones stop early,
    // so 10 fills entries 0 to 9.
    for (const Case& c :
         {Case{0, 0}, Case{10, 10}, Case{16, 16}, Case{17, 16}, Case{0xFFFFFFFF, 16}}) {
        SCOPED_TRACE(c.count);
        TempDir dir;
        ImageBuilder builder(32);
        builder.numberOfRvaAndSizes(c.count);
        for (std::uint32_t i = 0; i < 16; ++i) builder.directory(i, 0x1000 * (i + 1), i + 1);
        PeHeader32 header;
        // Set before the read, to tell an entry left alone from one reset to zero.
        header.setDataDirectory(15, {0xAAAA, 0xBBBB});
        header.read(builder.build().writeTo(dir / "f"), 0x80);
        for (std::uint32_t i = 0; i < 16; ++i) {
            const DataDirectoryEntry entry = header.getDataDirectory(i);
            if (i < c.lastFilled) {
                EXPECT_EQ(entry.VirtualAddress, 0x1000 * (i + 1));
            } else if (i == 15) {
                // With counts 0 and 10 entry 15 is not reached and keeps the preset value; the
                // other entries not reached still have the zero of a fresh header.
                EXPECT_EQ(entry.VirtualAddress, 0xAAAAu);
            } else {
                EXPECT_EQ(entry.VirtualAddress, 0u);
            }
        }
    }
}

TEST(PeHeader, LargerSizeOfOptionalHeaderIsNotConsulted) {
    TempDir dir;
    Image image = imageWithTwoSections(32);
    // If this size were used, the table would be looked for at 0x80 + 24 + 0x200 = 0x298, inside
    // the data of .text, and the first name would not be .text.
    image.putU16(image.layout.fileHeader + 16, 0x200);
    const auto header = readHeader<PeHeader32>(image.writeTo(dir / "f"));
    EXPECT_EQ(header.getSectionName(0), ".text");
}

// Where the loader finds it: behind the optional header of SizeOfOptionalHeader bytes;
// the default read keeps taking it behind the standard size.
TEST(PeHeader, SectionTableBehindTheStatedOptionalHeader) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        // The optional header grows by 40 bytes, the size of one section header. The standard
        // place therefore reads the added bytes as a nameless first section and the real .text as
        // the second.
        const Image image = withLongerOptionalHeader(imageWithTwoSections(bits), 40, 0);
        const ByteView view(image.bytes);
        // A fresh object for each read, so no name can be left over from the other placement.
        PeHeader64 standard, loaded;
        PeHeader32 standard32, loaded32;
        const auto names = [&](auto& header, SectionTablePlace place) {
            header.read(view, 0x80, place);
            // sectionTableOffset is asked after the read because the place behind the optional
            // header depends on the size the file states, which the header has to hold by then.
            EXPECT_EQ(header.getSectionTableOffset(), header.sectionTableOffset(0x80, place));
            return header.getSectionName(0) + "," + header.getSectionName(1);
        };
        if (bits == 64) {
            EXPECT_EQ(names(standard, SectionTablePlace::BehindStandardHeaders), ",.text");
            EXPECT_EQ(names(loaded, SectionTablePlace::BehindOptionalHeader), ".text,.rsrc");
            EXPECT_EQ(loaded.getSectionTableOffset(), image.layout.sectionTable);
        } else {
            EXPECT_EQ(names(standard32, SectionTablePlace::BehindStandardHeaders), ",.text");
            EXPECT_EQ(names(loaded32, SectionTablePlace::BehindOptionalHeader), ".text,.rsrc");
        }
        // The table must lie whole in the bytes where it is taken from.
        Image cut = image;
        // Takes the last byte of the table's second header.
        cut.truncate(image.layout.sectionTable + 2 * 40 - 1);
        // PeHeader32 serves for both widths here, since the stated size and not the type's own
        // layout decides where this table begins.
        EXPECT_KESTO_THROW(
            PeHeader32().read(ByteView(cut.bytes), 0x80, SectionTablePlace::BehindOptionalHeader),
            InvalidFormat, 7, 766);
    }
}

// One read for the edit's two (the standard read, then the table where the loader finds
// it): the loader's table, and a refusal wherever either of the two reads refuses. Both
// widths are read through the PE32+ layout, whose standard table lies furthest back.
TEST(PeHeader, ReadAsLoadedFailsWhereEitherReadWould) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const Image longer = withLongerOptionalHeader(imageWithTwoSections(bits), 40, 0);
        PeHeader64 loaded;
        // Equal to the BehindOptionalHeader read when both tables fit: the real names, not the
        // nameless section the standard place would give.
        loaded.readAsLoaded(ByteView(longer.bytes), 0x80);
        EXPECT_EQ(loaded.getSectionName(0) + "," + loaded.getSectionName(1), ".text,.rsrc");
        EXPECT_EQ(loaded.getSectionTableOffset(), longer.layout.sectionTable);
        EXPECT_EQ(loaded.getPeHeaderOffset(), 0x80u);

        // The loader's table past the end, the standard one inside.
        Image cut = longer;
        cut.truncate(longer.layout.sectionTable + 2 * 40 - 1);
        // The standard table starts in front of the loader's and ends before the cut, so the plain
        // read does not notice it.
        EXPECT_NO_THROW(PeHeader64().read(ByteView(cut.bytes), 0x80));
        EXPECT_KESTO_THROW(PeHeader64().readAsLoaded(ByteView(cut.bytes), 0x80), InvalidFormat, 7,
                           766);

        // A shorter optional header: the standard table past the end, the loader's inside.
        Image shorter = imageWithTwoSections(bits);
        const std::uint32_t standardTable = shorter.layout.sectionTable;
        // The 24 bytes are the signature and the file header; the 40 move the table one section
        // header forward. For PE32+ that is 264 - 24 - 40 = 200 in place of 240.
        shorter.putU16(shorter.layout.fileHeader + 16,
                       static_cast<std::uint16_t>(standardTable - 0x80 - 24 - 40));
        // The standard PE32+ table loses at least its last byte. The loader's table begins 40
        // bytes earlier and ends well before the cut.
        shorter.truncate(standardTable + 2 * 40 - 1);
        EXPECT_NO_THROW(PeHeader64().read(ByteView(shorter.bytes), 0x80,
                                          SectionTablePlace::BehindOptionalHeader));
        // Refused although the table it would keep is whole: the standard table is checked too.
        EXPECT_KESTO_THROW(PeHeader64().readAsLoaded(ByteView(shorter.bytes), 0x80), InvalidFormat,
                           7, 766);
        Image unsigned_ = longer;
        unsigned_.putU8(0x80, 'Q');
        EXPECT_KESTO_THROW(PeHeader64().readAsLoaded(ByteView(unsigned_.bytes), 0x80),
                           InvalidFormat, 7, 710);
        // 263 bytes are one less than the PE32+ NT headers, so the size check fails before
        // signature and tables are looked at.
        EXPECT_KESTO_THROW(
            PeHeader64().readAsLoaded(ByteView(longer.bytes).sub(0, 0x80 + 263), 0x80),
            InvalidFormat, 7, 699);
    }
}

// What a read takes comes back byte for byte, the directories it did not take left out.
TEST(PeHeader, RebuildGivesBackTheBytesRead) {
    for (int bits : {32, 64}) {
        // All 16 entries, fewer than 16, and a count above what a header can hold.
        for (std::uint32_t directories : {16u, 6u, 40u}) {
            SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(directories));
            Image image = imageWithTwoSections(bits);
            // The count is the four bytes right in front of the directories.
            image.putU32(image.layout.dataDirectories - 4, directories);
            // Starts behind Machine and NumberOfSections, so the count of two sections stays
            // valid. Magic and SizeOfOptionalHeader are overwritten, which this read allows: the
            // type sets the width and the table is taken from its standard place.
            for (std::uint32_t at = image.layout.fileHeader + 4; at < image.layout.dataDirectories;
                 at += 4) {
                // Overwriting the count would undo the value under test.
                if (at == image.layout.dataDirectories - 4) continue;  // NumberOfRvaAndSizes
                // The factor changes with the offset, so swapped fields do not go unnoticed. At
                // 0x88 it is 136 % 61 + 1 = 15, which gives 0x0F1E2D3C.
                image.putU32(at, 0x01020304u * (at % 61 + 1));
            }
            ByteVector header, table;
            std::uint32_t expectedSize = 0;
            if (bits == 32) {
                PeHeader32 pe;
                pe.read(ByteView(image.bytes), 0x80);
                pe.rebuild(header);
                pe.rebuildSectionTable(table);
                expectedSize = pe.getRebuiltSize();
            } else {
                PeHeader64 pe;
                pe.read(ByteView(image.bytes), 0x80);
                pe.rebuild(header);
                pe.rebuildSectionTable(table);
                expectedSize = pe.getRebuiltSize();
            }
            const std::uint32_t taken = std::min(directories, 16u);
            // For PE32 with 6 directories this is 120 + 48 = 168 bytes; with 16 or 40 it is the
            // full 248.
            EXPECT_EQ(expectedSize, image.layout.dataDirectories + 8 * taken - 0x80);
            // Covers the count field too: a stated 40 comes back as 40, though only 16 entries
            // follow it.
            EXPECT_EQ(header, ByteVector(image.bytes.begin() + 0x80,
                                         image.bytes.begin() + 0x80 + expectedSize));
            // 80 bytes are the two section headers.
            EXPECT_EQ(table, ByteVector(image.bytes.begin() + image.layout.sectionTable,
                                        image.bytes.begin() + image.layout.sectionTable + 80));
        }
    }
}

TEST(PeHeader, EightLetterNameKeepsAllEightBytes) {
    TempDir dir;
    Image image = ImageBuilder(32).section(".abcdefg", 0x1000, ByteVector(4, 0)).build();
    const auto header = readHeader<PeHeader32>(image.writeTo(dir / "f"));
    // Eight letters fill the name field and leave no terminating zero, so the length must stop at
    // 8 and not run on into the field behind it.
    EXPECT_EQ(header.getSectionName(0), ".abcdefg");
    EXPECT_EQ(header.getSectionHeader(0).Name[7], 'g');
}

TEST(PeHeader, FailedReadsLeaveWhatTheyHadNotReached) {
    TempDir dir;
    PeHeader32 header;
    // Gives every field a known old value, so the failed reads below show what they replaced.
    header.read(imageWithTwoSections(32).writeTo(dir / "good"), 0x80);

    // Another machine than the good file's 0x014C, so the value held afterwards tells which file
    // it came from.
    Image badSignature = ImageBuilder(32).machine(0x01C0).build();
    badSignature.putU32(0x80, 0x12345678);
    EXPECT_THROW(header.read(badSignature.writeTo(dir / "sig"), 0x80), Exceptions::InvalidFormat);
    // The signature is stored before it is checked, so the bad value stays in the header; the
    // fields behind it are not reached.
    EXPECT_EQ(header.getSignature(), 0x12345678u);
    EXPECT_EQ(header.getMachine(), 0x014C);

    Image shortTable =
        ImageBuilder(32).machine(0x01C0).directory(kResourceTable, 0x9000, 1).build();
    // Claims three sections; the cut below leaves the third header one byte short.
    shortTable.putU16(shortTable.layout.fileHeader + 2, 3);
    shortTable.truncate(0x80 + 248 + 3 * 40 - 1);
    EXPECT_THROW(header.read(shortTable.writeTo(dir / "table"), 0x80), Exceptions::InvalidFormat);
    // The file header and data directories come before the table check, so they already hold the
    // new file's values when it throws.
    EXPECT_EQ(header.getMachine(), 0x01C0);
    EXPECT_EQ(header.getResourceRva(), 0x9000u);
    // After such a failure the header is a mix, with new fields over the old sections, and should
    // not be used to translate addresses of the new file.
    EXPECT_EQ(header.getSectionCount(), 2);  // the old table
    EXPECT_EQ(header.getPeHeaderOffset(), 0x80u);
}

TEST(PeHeader, FreshHeaderIsZeroAndBaseOfDataMovesOnlyInPe32) {
    PeHeader32 header32;
    PeHeader64 header64;
    EXPECT_EQ(header32.getSectionCount(), 0);
    EXPECT_EQ(header32.getBaseOfData(), 0u);
    EXPECT_EQ(header64.getMachine(), 0);
    EXPECT_EQ(header64.getExportRva(), 0u);

    ByteVector bytes{1, 2, 3, 4, 5};
    InputBuffer in32(bytes), in64(bytes);
    header32.readBaseOfData(in32);
    header64.readBaseOfData(in64);
    EXPECT_EQ(in32.getPosition(), 4u);
    // PE32+ has no BaseOfData, so its version takes no bytes. If it moved the position, the fields
    // behind would be read four bytes too late.
    EXPECT_EQ(in64.getPosition(), 0u);
    // Little-endian: the bytes 1, 2, 3, 4 give 0x04030201, and the fifth is left in the buffer.
    EXPECT_EQ(header32.getBaseOfData(), 0x04030201u);

    ByteVector out32, out64;
    OutputBuffer buffer32(out32), buffer64(out64);
    header32.rebuildBaseOfData(buffer32);
    header64.rebuildBaseOfData(buffer64);
    EXPECT_EQ(out32, (ByteVector{1, 2, 3, 4}));
    // Writing mirrors reading: PE32 puts out four bytes and PE32+ none, so the fields that follow
    // keep their offsets.
    EXPECT_TRUE(out64.empty());
}

TEST(PeHeader, SectionOrderingPredicates) {
    SectionHeader a, b;
    a.PointerToRawData = 0x400;
    b.PointerToRawData = 0x200;
    a.VirtualAddress = 0x1000;
    b.VirtualAddress = 0x2000;
    EXPECT_TRUE(b.lessByPointerToRawData(a));
    // Equal values compare false, the strict ordering that std::sort requires.
    EXPECT_FALSE(a.lessByPointerToRawData(a));
    EXPECT_TRUE(a.lessByVirtualAddress(b));
}

// One section with 0x500 bytes in memory but only 0x200 in the file. The addresses between the two
// sizes belong to the section and have no file bytes, a case apart from lying in no section.
class AddressTranslation : public ::testing::Test {
  protected:
    void SetUp() override {
        SectionHeader section;
        section.VirtualAddress = 0x1000;
        section.VirtualSize = 0x500;
        section.SizeOfRawData = 0x200;
        section.PointerToRawData = 0x400;
        header.addSection(section);
    }
    PeHeader32 header;
};

TEST_F(AddressTranslation, Bounds) {
    struct Case {
        std::uint32_t rva;
        std::uint32_t offset;  // 0 with a location: it throws there
        std::int32_t location;
    };
    // Below 4096 and in front of the section, offset and address are the same. Inside, 0x11FF
    // gives 0x11FF - 0x1000 + 0x400 = 0x5FF. From 0x1201 the raw data is used up and it throws at
    // 889; 0x1500 is the first address behind the section and throws at 601.
    for (const Case& c : {Case{0, 0, 0}, Case{4095, 4095, 0}, Case{0x1000, 0x400, 0},
                          Case{0x11FF, 0x5FF, 0}, Case{0x1200, 0x600, 0},  // inclusive bound
                          Case{0x1201, 0, 889}, Case{0x14FF, 0, 889}, Case{0x1500, 0, 601},
                          Case{0xFFFFFFFF, 0, 601}}) {
        SCOPED_TRACE(c.rva);
        if (c.location == 0) {
            EXPECT_EQ(header.rvaToOffset(c.rva), c.offset);
        } else {
            EXPECT_KESTO_THROW((void)header.rvaToOffset(c.rva), InvalidOffset, 7, c.location);
        }
    }
}

TEST(AddressTranslationTable, EmptyTableAndSpecialSections) {
    PeHeader64 header;
    EXPECT_EQ(header.rvaToOffset(4095), 4095u);
    EXPECT_KESTO_THROW((void)header.rvaToOffset(4096), InvalidOffset, 7, 601);
    // The rule for addresses below 4096 belongs to rvaToOffset alone: 0 has an offset there but is
    // in no section.
    EXPECT_KESTO_THROW((void)header.getSectionWithRva(0), InvalidOffset, 7, 601);

    SectionHeader rawOnly;  // VirtualSize 0: the raw size is the extent
    rawOnly.VirtualAddress = 0x1000;
    rawOnly.SizeOfRawData = 0x200;
    rawOnly.PointerToRawData = 0x200;
    // Same addresses, other file position, so the resulting offset tells which of the two was
    // chosen.
    SectionHeader overlapping = rawOnly;
    overlapping.PointerToRawData = 0x800;
    header.addSection(rawOnly);
    header.addSection(overlapping);
    EXPECT_EQ(header.getSectionWithRva(0x11FF), 0);
    // 0x1100 - 0x1000 + 0x200 = 0x300; the second section would have given 0x900.
    EXPECT_EQ(header.rvaToOffset(0x1100), 0x300u);  // the first of two overlapping sections
    // The end of a section is exclusive in this lookup: 0x1000 + 0x200 is already outside.
    EXPECT_KESTO_THROW((void)header.getSectionWithRva(0x1200), InvalidOffset, 7, 601);

    // A section reaching the top of the address space must not wrap its extent.
    SectionHeader top;
    // In 32 bits the end 0xFFFFF000 + 0x2000 wraps to 0x1000, and a comparison with that end would
    // put even the last address outside the section.
    top.VirtualAddress = 0xFFFFF000u;
    top.VirtualSize = 0x2000;
    top.SizeOfRawData = 0x2000;
    PeHeader64 high;
    high.addSection(top);
    EXPECT_EQ(high.getSectionWithRva(0xFFFFFFFFu), 0);
    EXPECT_KESTO_THROW((void)high.getSectionWithRva(0x2000), InvalidOffset, 7, 601);
}
