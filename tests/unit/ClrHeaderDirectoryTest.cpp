// Reading, changing, rebuilding and writing the CLR runtime header.
#include <gtest/gtest.h>

#include <kesto/ClrHeaderDirectory.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Places a 72-byte CLR header in a small PE32 image and reads it by path, file offset and size,
// without going through the data directory. The tests compare the fields, the rebuilt record and
// the written file with the same kHeader values. The location numbers passed to EXPECT_KESTO_THROW
// tell apart checks that raise the same exception type, so they must follow the throw sites in the
// class.
constexpr std::int32_t kUnit = 2;

// Every field distinct, so a field read from the wrong place shows.
const ClrFields kHeader{.cb = 0x48,
                        .majorRuntimeVersion = 2,
                        .minorRuntimeVersion = 5,
                        .metaDataRva = 0x2080,
                        .metaDataSize = 0x5A0,
                        .flags = 0x00000009,
                        .entryPointToken = 0x06000001,
                        .resourcesRva = 0x2700,
                        .resourcesSize = 0x100,
                        .strongNameSignatureRva = 0x2800,
                        .strongNameSignatureSize = 0x80,
                        .codeManagerTableRva = 0x11,
                        .codeManagerTableSize = 0x12,
                        .vTableFixupsRva = 0x2900,
                        .vTableFixupsSize = 0x18,
                        .exportAddressTableJumpsRva = 0x13,
                        .exportAddressTableJumpsSize = 0x14,
                        .managedNativeHeaderRva = 0x2A00,
                        .managedNativeHeaderSize = 0x40};

// What a test needs to call read directly: the file, the header's offset in it and the file's
// size, from which the limits are worked out.
struct ClrImage {
    std::string path;
    std::uint32_t offset;
    std::uint32_t fileSize;
};

// A PE32 image whose .text section starts with `body` at relative virtual address
// 0x2008, as compilers of managed code place the header.
ClrImage placeHeader(const TempDir& dir, const ByteVector& body) {
    // These 8 bytes move the header from 0x2000, the start of the section, to the 0x2008 named in
    // the directory entry.
    ByteVector text(8, 0xFF);  // the import address table that usually comes first
    text.insert(text.end(), body.begin(), body.end());
    const Image image = ImageBuilder(32)
                            .section(".text", 0x2000, text)
                            .directory(kClrRuntimeHeader, 0x2008, 72)
                            .build();
    // The read takes a file offset, not a relative virtual address, so the offset is the section's
    // place in the file plus the same 8 bytes.
    return {image.writeTo(dir / "f"), image.layout.sectionData[0] + 8,
            static_cast<std::uint32_t>(image.bytes.size())};
}

// The size goes straight to read and may differ from the 72 in the image's directory entry. The
// returned object outlives the TempDir, so it has to hold the fields itself.
ClrHeaderDirectory readHeader(const ByteVector& body, std::uint32_t size) {
    TempDir dir;
    const ClrImage image = placeHeader(dir, body);
    ClrHeaderDirectory clr;
    clr.read(image.path, image.offset, size);
    return clr;
}

}  // namespace

TEST(ClrHeaderDirectory, ThrowSites) {
    TempDir dir;
    const ClrImage image = placeHeader(dir, clrHeader(kHeader));
    // The largest size that read can accept at this offset. One byte more is refused below, and
    // the last line of the test shows that exactly this many bytes pass.
    const std::uint32_t toEnd = image.fileSize - image.offset;
    const std::string missing = (dir / "missing").string();
    ClrHeaderDirectory clr;
    // The size is checked before the file is opened: 71 bytes give InvalidFormat even though the
    // file is missing, and only with 72 does the missing file matter.
    EXPECT_KESTO_THROW(clr.read(missing, 0, 71), InvalidFormat, kUnit, 28);
    EXPECT_KESTO_THROW(clr.read(missing, 0, 72), CannotOpenFile, kUnit, 36);
    EXPECT_KESTO_THROW(clr.read(image.path, image.offset, toEnd + 1), InvalidFormat, kUnit, 41);
    // offset + size is 72 in 32 bits: a wrapping sum would pass the file-size check.
    EXPECT_KESTO_THROW(clr.read(image.path, 0xFFFFFF00u, 0x148), InvalidFormat, kUnit, 41);
    EXPECT_KESTO_THROW(clr.write((dir / "no" / "dir").string(), 0), CannotOpenFile, kUnit, 127);
    EXPECT_NO_THROW(clr.read(image.path, image.offset, toEnd));
}

TEST(ClrHeaderDirectory, ReadsTheNineteenFieldsAndRebuildsTheFirst72Bytes) {
    ByteVector body = clrHeader(kHeader);
    const ByteVector record = body;
    body.resize(0x50, 0xEE);  // a directory size of 0x50: the last 8 bytes are not read
    const ClrHeaderDirectory clr = readHeader(body, 0x50);
    EXPECT_EQ(clr.getCb(), 0x48u);
    EXPECT_EQ(clr.getMajorRuntimeVersion(), 2);
    EXPECT_EQ(clr.getMinorRuntimeVersion(), 5);
    EXPECT_EQ(clr.getMetaDataRva(), 0x2080u);
    EXPECT_EQ(clr.getMetaDataSize(), 0x5A0u);
    EXPECT_EQ(clr.getFlags(), 9u);
    EXPECT_EQ(clr.getEntryPointToken(), 0x06000001u);
    EXPECT_EQ(clr.getResourcesRva(), 0x2700u);
    EXPECT_EQ(clr.getResourcesSize(), 0x100u);
    EXPECT_EQ(clr.getStrongNameSignatureRva(), 0x2800u);
    EXPECT_EQ(clr.getStrongNameSignatureSize(), 0x80u);
    EXPECT_EQ(clr.getCodeManagerTableRva(), 0x11u);
    EXPECT_EQ(clr.getCodeManagerTableSize(), 0x12u);
    EXPECT_EQ(clr.getVTableFixupsRva(), 0x2900u);
    EXPECT_EQ(clr.getVTableFixupsSize(), 0x18u);
    EXPECT_EQ(clr.getExportAddressTableJumpsRva(), 0x13u);
    EXPECT_EQ(clr.getExportAddressTableJumpsSize(), 0x14u);
    EXPECT_EQ(clr.getManagedNativeHeaderRva(), 0x2A00u);
    EXPECT_EQ(clr.getManagedNativeHeaderSize(), 0x40u);

    // The two bytes already there must be gone afterwards: rebuild replaces the contents of the
    // vector and does not append to them.
    ByteVector rebuilt{1, 2};
    clr.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, record);
}

TEST(ClrHeaderDirectory, CbIsNotComparedWithAnything) {
    // Only cb differs between the two headers, so a read that used it as a length or refused 0
    // would show here.
    ClrFields zeroCb = kHeader;
    zeroCb.cb = 0;
    const ClrHeaderDirectory a = readHeader(clrHeader(kHeader), 72);
    const ClrHeaderDirectory b = readHeader(clrHeader(zeroCb), 72);
    EXPECT_EQ(b.getCb(), 0u);
    EXPECT_EQ(b.getMetaDataRva(), a.getMetaDataRva());
    // The size is 72 for both, whatever cb says.
    EXPECT_EQ(a.size(), 72u);
    EXPECT_EQ(b.size(), 72u);
}

TEST(ClrHeaderDirectory, FreshHeaderIsZeroAndFailedReadKeepsThePreviousOne) {
    ClrHeaderDirectory clr;
    ByteVector rebuilt;
    clr.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, ByteVector(72, 0));

    TempDir dir;
    const ClrImage image = placeHeader(dir, clrHeader(kHeader));
    clr.read(image.path, image.offset, 72);
    // Reading fileSize bytes from an offset above 0 runs past the end of the file. The second
    // failure comes from opening the file. Neither may touch the fields, so read has to finish its
    // checks before it stores anything.
    EXPECT_THROW(clr.read(image.path, image.offset, image.fileSize), Exceptions::InvalidFormat);
    EXPECT_THROW(clr.read((dir / "missing").string(), 0, 72), Exceptions::CannotOpenFile);
    clr.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, clrHeader(kHeader));
}

TEST(ClrHeaderDirectory, SettersShowInTheRebuiltRecordWrittenInPlace) {
    ClrHeaderDirectory clr;
    // The values are those of kHeader, all nineteen of them. A setter that stores into its
    // neighbour's field makes the rebuilt record differ from clrHeader(kHeader).
    clr.setCb(0x48);
    clr.setMajorRuntimeVersion(2);
    clr.setMinorRuntimeVersion(5);
    clr.setMetaDataRva(0x2080);
    clr.setMetaDataSize(0x5A0);
    clr.setFlags(9);
    clr.setEntryPointToken(0x06000001);
    clr.setResourcesRva(0x2700);
    clr.setResourcesSize(0x100);
    clr.setStrongNameSignatureRva(0x2800);
    clr.setStrongNameSignatureSize(0x80);
    clr.setCodeManagerTableRva(0x11);
    clr.setCodeManagerTableSize(0x12);
    clr.setVTableFixupsRva(0x2900);
    clr.setVTableFixupsSize(0x18);
    clr.setExportAddressTableJumpsRva(0x13);
    clr.setExportAddressTableJumpsSize(0x14);
    clr.setManagedNativeHeaderRva(0x2A00);
    clr.setManagedNativeHeaderSize(0x40);
    ByteVector rebuilt;
    clr.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, clrHeader(kHeader));
    // The two versions are 16-bit values side by side, each with its low byte first: 2 becomes 2,
    // 0 and 5 becomes 5, 0.
    EXPECT_EQ(ByteVector(rebuilt.begin() + 4, rebuilt.begin() + 8), (ByteVector{2, 0, 5, 0}));

    TempDir dir;
    // The header replaces bytes 16 to 87 of 100, so filler remains on both sides to show a write
    // that is too long, misplaced or truncates the file.
    const ByteVector original(100, 0x77);
    writeFile(dir / "f", original);
    clr.write((dir / "f").string(), 16);
    ByteVector expected = original;
    std::copy(rebuilt.begin(), rebuilt.end(), expected.begin() + 16);
    EXPECT_EQ(readFile(dir / "f"), expected);

    // A missing file is created, and at offset 0 it holds the 72 bytes and nothing else.
    clr.write((dir / "new").string(), 0);
    EXPECT_EQ(readFile(dir / "new"), rebuilt);
}
