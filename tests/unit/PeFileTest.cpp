// PeFile objects, file-kind detection and the factory, and the resource directory read.
#include <gtest/gtest.h>

#include <filesystem>

#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "ExpectError.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Takes images built in memory, whole or damaged, through width detection, the createPeFile
// functions and the reads of a PeFile object, by path and from bytes. The usual input has one
// resource of type 3, id 1, language 0 holding 1, 2, 3, so a resource read that worked gives those
// three bytes back. Reads go from DOS header to PE header to resource directory, as each step
// finds its place through the one before. Other tests leave out a step, rename the object or
// delete the file to show what the object keeps.
Image imageWithIcons(int bits) {
    const ByteVector rsrc = ResourceBuilder().add(3u, 1u, 0, {1, 2, 3}).build(0x2000);
    return ImageBuilder(bits)
        .section(".rsrc", 0x2000, rsrc)
        .directory(kResourceTable, 0x2000, static_cast<std::uint32_t>(rsrc.size()))
        .build();
}

// Appends on each callback, so the string shows the order and the number of calls as well as which
// one was made.
struct Recorder : PeFileVisitor {
    void callPeFile64(PeFile64&) override { calls += "64"; }
    void callPeFile32(PeFile32&) override { calls += "32"; }
    std::string calls;
};

}  // namespace

TEST(DetectFileType, MachineAndMagicDecide) {
    struct Case {
        const char* label;
        int bits;
        std::uint16_t machine;
        int expected;
    };
    TempDir dir;
    // The builder's width sets the layout and magic, and machine() replaces only the machine. Both
    // must agree: i386 with a PE32+ magic gives 0, and so does AMD64 with a PE32 one.
    for (const Case& c :
         {Case{"Pe32ForI386", 32, 0x014C, 32}, Case{"Pe32PlusForAmd64", 64, 0x8664, 64},
          Case{"Pe32PlusForItanium", 64, 0x0200, 64}, Case{"Pe32PlusForI386", 64, 0x014C, 0},
          Case{"Pe32ForAmd64", 32, 0x8664, 0}, Case{"Pe32ForArm", 32, 0x01C0, 0}}) {
        SCOPED_TRACE(c.label);
        const std::string path =
            ImageBuilder(c.bits).machine(c.machine).build().writeTo(dir / c.label);
        EXPECT_EQ(detectFileType(path), c.expected);
    }
}

TEST(DetectFileType, FilesThatAreNoPeImageGiveZero) {
    TempDir dir;
    Image image = imageWithIcons(32);
    Image farLfanew = image;
    // Offset 60 is e_lfanew; 0x10000 lies beyond the end of this small image.
    farLfanew.putU32(60, 0x10000);
    Image badSignature = image;
    // The PE header starts at 0x80, so this is the third signature byte: "PE\0\0" becomes
    // "PE\1\0".
    badSignature.putU8(0x82, 1);
    Image noMz = image;
    noMz.putU16(0, 0x1234);
    // One byte less than the 64-byte DOS header.
    writeFile(dir / "short", ByteVector(63, 0));
    // Four letters 'a' read as e_lfanew give 0x61616161, far past the 500 bytes.
    writeFile(dir / "text.exe", ByteVector(500, 'a'));
    EXPECT_EQ(detectFileType((dir / "short").string()), 0);
    EXPECT_EQ(detectFileType((dir / "text.exe").string()), 0);
    EXPECT_EQ(detectFileType(farLfanew.writeTo(dir / "far")), 0);
    EXPECT_EQ(detectFileType(badSignature.writeTo(dir / "sig")), 0);
    // A file that cannot be opened gives 0 as well; detection does not throw here.
    EXPECT_EQ(detectFileType((dir / "missing").string()), 0);
    // The "MZ" magic is not examined: the PE header decides.
    EXPECT_EQ(detectFileType(noMz.writeTo(dir / "nomz")), 32);
}

TEST(DetectImageWidth, MagicAloneDecidesWhateverTheMachine) {
    struct Case {
        const char* label;
        int bits;
        std::uint16_t machine;
        std::uint16_t magic;
        int expected;
    };
    TempDir dir;
    // Known, ARM and made-up machines all follow their magic. 0x0107 is neither of the two magics,
    // so even a known machine gives 0.
    for (const Case& c : {Case{"Arm64", 64, kMachineArm64, kPe32PlusMagic, 64},
                          Case{"Arm64Ec", 64, kMachineArm64Ec, kPe32PlusMagic, 64},
                          Case{"ArmNt", 32, kMachineArmNt, kPe32Magic, 32},
                          Case{"UnknownMachine", 32, 0x1234, kPe32Magic, 32},
                          Case{"I386", 32, kMachineI386, kPe32Magic, 32},
                          Case{"RomMagic", 32, kMachineI386, 0x0107, 0}}) {
        SCOPED_TRACE(c.label);
        const std::string path =
            ImageBuilder(c.bits).machine(c.machine).magic(c.magic).build().writeTo(dir / c.label);
        EXPECT_EQ(detectImageWidth(path), c.expected);
    }
    // detectFileType keeps its answer for the machines quarvel does not know.
    EXPECT_EQ(detectFileType((dir / "Arm64").string()), 0);
    EXPECT_EQ(createPeFile((dir / "Arm64").string()), nullptr);
    // The two factories differ in the detection they follow: the same ARM64 file is refused by
    // createPeFile and opened here as 64-bit.
    const auto arm64 = createPeFileOfAnyMachine((dir / "Arm64").string());
    ASSERT_NE(arm64, nullptr);
    EXPECT_EQ(arm64->getBits(), 64);
    EXPECT_EQ(createPeFileOfAnyMachine((dir / "ArmNt").string())->getBits(), 32);
    EXPECT_EQ(createPeFileOfAnyMachine((dir / "RomMagic").string()), nullptr);
}

TEST(DetectImageWidth, SectionTablePastTheEndStillGivesTheWidth) {
    TempDir dir;
    Image image = imageWithIcons(64);
    // 65535 headers of 40 bytes would need 2,621,400 bytes. The width is still found, because
    // Magic lies in front of the section table.
    image.putU16(image.layout.fileHeader + 2, 0xFFFF);  // NumberOfSections
    EXPECT_EQ(detectImageWidth(image.writeTo(dir / "many")), 64);
    Image noSignature = imageWithIcons(64);
    noSignature.putU8(noSignature.layout.peHeader, 'Q');
    EXPECT_EQ(detectImageWidth(noSignature.writeTo(dir / "sig")), 0);
    // Magic is read through the PE32 layout: its NT headers must be there, no more.
    Image cut = imageWithIcons(64);
    // The PE32 NT headers take 248 bytes and those of this PE32+ image 264, so the cut removes its
    // last 16 header bytes and the width is still 64.
    cut.truncate(cut.layout.peHeader + PeHeader32::kNtHeadersSize);
    EXPECT_EQ(detectImageWidth(ImageBytes(cut.bytes)), 64);
    // One byte less than the PE32 layout needs, and the answer turns to 0.
    cut.truncate(cut.layout.peHeader + PeHeader32::kNtHeadersSize - 1);
    EXPECT_EQ(detectImageWidth(ImageBytes(cut.bytes)), 0);
    writeFile(dir / "text", ByteVector(500, 'a'));
    EXPECT_EQ(detectImageWidth((dir / "text").string()), 0);
    EXPECT_EQ(detectImageWidth((dir / "missing").string()), 0);
}

TEST(CreatePeFile, GivesAnUnreadObjectOfTheWidthOrNothing) {
    TempDir dir;
    const std::string path32 = imageWithIcons(32).writeTo(dir / "a.exe");
    const std::string path64 = imageWithIcons(64).writeTo(dir / "b.dll");
    writeFile(dir / "t.exe", ByteVector(100, 'x'));

    const auto file32 = createPeFile(path32);
    ASSERT_NE(file32, nullptr);
    EXPECT_EQ(file32->getBits(), 32);
    EXPECT_EQ(file32->getFileName(), path32);
    // The factory looked at the file to find the width but left the object's own headers at zero;
    // the caller has to start the reads.
    EXPECT_EQ(file32->getDosHeader().getMagic(), 0);
    // Checks the real type of the object, on which the width-specific getters depend, and not just
    // the number it reports.
    EXPECT_NE(dynamic_cast<PeFile32*>(file32.get()), nullptr);

    const auto file64 = createPeFile(path64);
    ASSERT_NE(file64, nullptr);
    EXPECT_EQ(file64->getBits(), 64);
    EXPECT_NE(dynamic_cast<PeFile64*>(file64.get()), nullptr);

    EXPECT_EQ(createPeFile((dir / "t.exe").string()), nullptr);
    EXPECT_EQ(createPeFile((dir / "missing").string()), nullptr);
}

TEST(PeFile, ReadsTheResourceDirectoryOfBothWidths) {
    TempDir dir;
    for (int bits : {32, 64}) {
        const std::string path = imageWithIcons(bits).writeTo(dir / "f");
        const auto file = createPeFile(path);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->readDosHeader());
        EXPECT_TRUE(file->readPeHeader());
        EXPECT_TRUE(file->readResourceDirectory());
        ByteVector bytes;
        // Type 3 and id 1 as set in imageWithIcons.
        file->getResourceDirectory().getResourceData(3, 1, bytes);
        EXPECT_EQ(bytes, (ByteVector{1, 2, 3}));
    }
}

TEST(PeFile, DirectoryReadRule) {
    TempDir dir;
    // Never read a header: every entry is 0 and nothing is opened.
    PeFile32 unread((dir / "missing").string());
    EXPECT_FALSE(unread.readResourceDirectory());

    // Address set, size 0: false.
    Image sizeZero = imageWithIcons(32);
    // An entry is the address followed by the size, 4 bytes each, so the size of entry 2 is at 8 *
    // 2 + 4 = 20.
    sizeZero.putU32(sizeZero.layout.dataDirectories + 8 * kResourceTable + 4, 0);
    PeFile32 file(sizeZero.writeTo(dir / "a"));
    file.readDosHeader();
    file.readPeHeader();
    EXPECT_FALSE(file.readResourceDirectory());

    // Address in no section: InvalidOffset, and the tree stays empty.
    Image nowhere = imageWithIcons(64);
    // Only the address changes. With the size left nonzero the entry counts as present, so the
    // read throws instead of giving false.
    nowhere.putU32(nowhere.layout.dataDirectories + 8 * kResourceTable, 0x9000);
    PeFile64 file64(nowhere.writeTo(dir / "b"));
    file64.readDosHeader();
    file64.readPeHeader();
    EXPECT_KESTO_THROW(file64.readResourceDirectory(), InvalidOffset, 7, 601);
    EXPECT_EQ(file64.getResourceDirectory().getNumberOfResourceTypes(), 0u);
}

TEST(PeFile, PeHeaderWithoutDosHeaderReadsAtOffsetZero) {
    TempDir dir;
    PeFile32 file(imageWithIcons(32).writeTo(dir / "a"));
    // Without the DOS header the offset is still 0, where "MZ" stands. The file is long enough for
    // the NT headers, so the signature check at 710 fails and not the size check at 699.
    EXPECT_KESTO_THROW(file.readPeHeader(), InvalidFormat, 7, 710);
}

TEST(PeFile, RenamingAffectsLaterReads) {
    TempDir dir;
    Image other = imageWithIcons(32);
    // Only the field changes, the PE header stays at 0x80. That is enough here, as this test reads
    // nothing but DOS headers.
    other.putU32(60, 0x90);
    PeFile32 file;
    EXPECT_KESTO_THROW(file.readDosHeader(), CannotOpenFile, 6, 91);
    file.setFileName(imageWithIcons(32).writeTo(dir / "a"));
    file.readDosHeader();
    EXPECT_EQ(file.getDosHeader().getLfanew(), 0x80u);
    // A new name has to drop the bytes held from the first file, or the next read would give 0x80
    // again.
    file.setFileName(other.writeTo(dir / "b"));
    file.readDosHeader();
    EXPECT_EQ(file.getDosHeader().getLfanew(), 0x90u);
}

// The file is read once, at the first read that needs it: the later reads take its
// bytes from the object, so the file can go (or change) in between. A file that cannot
// be opened fails the first read with that component's own unit and location.
TEST(PeFile, ReadsTheFileOnceAtTheFirstReadThatNeedsIt) {
    TempDir dir;
    const std::string path = imageWithIcons(64).writeTo(dir / "a.dll");
    const auto file = createPeFile(path);
    ASSERT_NE(file, nullptr);
    // Removed before any read is called on the object, so the bytes must already have been taken
    // by createPeFile when it looked for the width.
    std::filesystem::remove(path);
    EXPECT_TRUE(file->readDosHeader());
    EXPECT_TRUE(file->readPeHeader());
    EXPECT_TRUE(file->readResourceDirectory());
    ByteVector bytes;
    file->getResourceDirectory().getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, (ByteVector{1, 2, 3}));
    EXPECT_EQ(file->getImage().size(), imageWithIcons(64).bytes.size());

    // Building the object directly opens nothing, so a missing file shows only at the first read.
    PeFile64 missing((dir / "missing").string());
    EXPECT_FALSE(missing.hasImage());
    EXPECT_KESTO_THROW(missing.readPeHeader(), CannotOpenFile, 7, 693);
    // The failed read left no image behind, so this one tries to open the file again and reports
    // the DOS header's numbers, 6 and 91, in place of 7 and 693.
    EXPECT_KESTO_THROW(missing.readDosHeader(), CannotOpenFile, 6, 91);
}

// Bytes in memory read as the file of the same bytes does, without any file.
TEST(PeFile, BytesInMemoryReadAsTheirFile) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const Image image = imageWithIcons(bits);
        EXPECT_EQ(detectFileType(ImageBytes(image.bytes)), bits);
        EXPECT_EQ(detectImageWidth(ImageBytes(image.bytes)), bits);
        // The name is only a label here; no file called memory.exe is looked for.
        const auto file = createPeFile(ImageBytes(image.bytes), "memory.exe");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->getBits(), bits);
        EXPECT_EQ(file->getFileName(), "memory.exe");
        EXPECT_EQ(file->getDosHeader().getMagic(), 0);  // nothing read yet
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
        ByteVector bytes;
        file->getResourceDirectory().getResourceData(3, 1, bytes);
        EXPECT_EQ(bytes, (ByteVector{1, 2, 3}));
    }
    // Refused bytes give null like refused files: "xxxx" as e_lfanew is 0x78787878, far past 100
    // bytes.
    EXPECT_EQ(createPeFile(ImageBytes(ByteVector(100, 'x'))), nullptr);
    EXPECT_EQ(createPeFileOfAnyMachine(ImageBytes()), nullptr);
    EXPECT_EQ(detectFileType(ImageBytes(ByteVector(63, 0))), 0);
}

TEST(PeFile, VisitDispatchesOnTheWidth) {
    Recorder recorder;
    PeFile32 file32;
    PeFile64 file64;
    file32.visit(recorder);
    file64.visit(recorder);
    // 32 first, then 64, in the order of the two calls. A swapped, missing or doubled callback
    // would change the string.
    EXPECT_EQ(recorder.calls, "3264");
}
