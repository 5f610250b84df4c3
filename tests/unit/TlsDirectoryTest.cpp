// Reading, rebuilding and writing the TLS directory of both widths.
#include <gtest/gtest.h>

#include <kesto/PeFormat.h>
#include <kesto/TlsDirectory.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Runs the same typed tests over the 32-bit and 64-bit TLS directory. Most build a record with
// tlsRecord, place it in an image through placeRecord and read it back by file offset; the setter
// test goes the other way, from fields to bytes in a file. Expected addresses pass through the
// fixture's cast, so one set of 64-bit constants serves both widths.
constexpr std::int32_t kUnit = 12;

// Addresses with distinct upper halves, so a PE32+ read that drops them shows.
const TlsFields kTls{.startAddressOfRawData = 0x0000000140005000,
                     .endAddressOfRawData = 0x0000000140005010,
                     .addressOfIndex = 0x0000000240007000,
                     .addressOfCallBacks = 0x0000000340008000,
                     .sizeOfZeroFill = 0x20,
                     .characteristics = 0x00300000};

// What a test needs to call read() and to work out sizes at or past the end of the file: offset is
// the file offset of the .tls data, where the record starts.
struct TlsImage {
    std::string path;
    std::uint32_t offset;
    std::uint32_t fileSize;
};

// An image of the width whose .tls section holds `body` (the record and whatever
// follows it) and whose entry 9 names the first `directorySize` bytes.
TlsImage placeRecord(int bits, const TempDir& dir, const ByteVector& body,
                     std::uint32_t directorySize) {
    const Image image = ImageBuilder(bits)
                            .section(".tls", 0x5000, body)
                            .directory(kTlsTable, 0x5000, directorySize)
                            .build();
    // The .tls section is the only one added, so its data is entry 0 of the layout.
    return {image.writeTo(dir / "f"), image.layout.sectionData[0],
            static_cast<std::uint32_t>(image.bytes.size())};
}

template <typename Directory>
class TlsDirectoryTest : public ::testing::Test {
  protected:
    // Any type other than TlsDirectory<32> counts as 64-bit here, so another width in the list
    // would need its own case.
    static constexpr int kBits = std::is_same_v<Directory, TlsDirectory<32>> ? 32 : 64;
    // Four addresses and two 32-bit fields: 4 * 4 + 8 = 24 bytes, or 4 * 8 + 8 = 40.
    static constexpr std::uint32_t kRecordSize = kBits == 32 ? 24 : 40;
    using Address = typename Directory::Address;
    // The record as the width holds it: PE32 keeps the low 32 bits of each address.
    static Address expected(std::uint64_t value) { return static_cast<Address>(value); }
};

using Widths = ::testing::Types<TlsDirectory<32>, TlsDirectory<64>>;
// GoogleTest calls GetName for each type and uses the result in the suite's name in place of a
// bare index.
struct WidthName {
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, TlsDirectory<32>> ? "PE32" : "PE32Plus";
    }
};
TYPED_TEST_SUITE(TlsDirectoryTest, Widths, WidthName);

}  // namespace

TYPED_TEST(TlsDirectoryTest, ThrowSites) {
    constexpr std::uint32_t r = TestFixture::kRecordSize;
    TempDir dir;
    const TlsImage image =
        placeRecord(TestFixture::kBits, dir, tlsRecord(TestFixture::kBits, kTls), r);
    // The largest size that still fits between the record's start and the end of the file.
    const std::uint32_t toEnd = image.fileSize - image.offset;
    const std::string missing = (dir / "missing").string();
    TypeParam tls;
    // The file does not exist either, so getting InvalidFormat shows that the size is checked
    // before the file is opened. With one byte more, the next call reaches the open and fails
    // there.
    EXPECT_KESTO_THROW(tls.read(missing, 0, r - 1), InvalidFormat, kUnit, 76);
    EXPECT_KESTO_THROW(tls.read(missing, 0, r), CannotOpenFile, kUnit, 84);
    EXPECT_KESTO_THROW(tls.read(image.path, image.offset, toEnd + 1), InvalidFormat, kUnit, 89);
    // offset + size is r in 32 bits: a wrapping sum would pass the file-size check.
    EXPECT_KESTO_THROW(tls.read(image.path, 0xFFFFFFF0u, r + 0x10), InvalidFormat, kUnit, 89);
    EXPECT_KESTO_THROW(tls.write((dir / "no" / "dir").string(), 0), CannotOpenFile, kUnit, 141);
    // The counterpart of toEnd + 1 above: a range that ends exactly at the end of the file is
    // accepted.
    EXPECT_NO_THROW(tls.read(image.path, image.offset, toEnd));
}

TYPED_TEST(TlsDirectoryTest, ReadsTheSixFieldsAndIgnoresBytesAfterTheRecord) {
    TempDir dir;
    ByteVector body = tlsRecord(TestFixture::kBits, kTls);
    const ByteVector record = body;
    // 0x48 is 72 bytes, more than the record of either width, so both have trailing 0xEE bytes to
    // ignore.
    body.resize(0x48, 0xEE);  // a directory size of 0x48: the rest is not part of the record
    const TlsImage image = placeRecord(TestFixture::kBits, dir, body, 0x48);
    TypeParam tls;
    tls.read(image.path, image.offset, 0x48);
    EXPECT_EQ(tls.getStartAddressOfRawData(), TestFixture::expected(kTls.startAddressOfRawData));
    EXPECT_EQ(tls.getEndAddressOfRawData(), TestFixture::expected(kTls.endAddressOfRawData));
    EXPECT_EQ(tls.getAddressOfIndex(), TestFixture::expected(kTls.addressOfIndex));
    EXPECT_EQ(tls.getAddressOfCallBacks(), TestFixture::expected(kTls.addressOfCallBacks));
    EXPECT_EQ(tls.getSizeOfZeroFill(), 0x20u);
    EXPECT_EQ(tls.getCharacteristics(), 0x00300000u);

    // The vector starts with a stray byte, so equality also shows that rebuild() replaces the
    // content and does not append to it.
    ByteVector rebuilt{1};
    tls.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, record);
    EXPECT_EQ(tls.size(), TestFixture::kRecordSize);
}

TYPED_TEST(TlsDirectoryTest, FreshRecordIsZeroAndFailedReadKeepsThePreviousOne) {
    TypeParam tls;
    ByteVector rebuilt;
    tls.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, ByteVector(TestFixture::kRecordSize, 0));

    TempDir dir;
    const TlsImage image = placeRecord(TestFixture::kBits, dir, tlsRecord(TestFixture::kBits, kTls),
                                       TestFixture::kRecordSize);
    // A good read comes first, so that the fields hold nonzero values which a failed read could
    // overwrite.
    tls.read(image.path, image.offset, TestFixture::kRecordSize);
    // The record does not start at offset 0, so a size equal to the whole file runs past its end.
    EXPECT_THROW(tls.read(image.path, image.offset, image.fileSize), Exceptions::InvalidFormat);
    EXPECT_THROW(tls.read((dir / "missing").string(), 0, 0x100), Exceptions::CannotOpenFile);
    EXPECT_EQ(tls.getAddressOfCallBacks(), TestFixture::expected(kTls.addressOfCallBacks));
    EXPECT_EQ(tls.getSizeOfZeroFill(), 0x20u);
}

TYPED_TEST(TlsDirectoryTest, SettersShowInTheRebuiltRecordWrittenInPlace) {
    TypeParam tls;
    // PE32 keeps 0x55667788 of this value. The low halves of all six fields differ, so two swapped
    // fields would show at either width.
    tls.setStartAddressOfRawData(TestFixture::expected(0x1122334455667788));
    tls.setEndAddressOfRawData(TestFixture::expected(0x0000000100000002));
    tls.setAddressOfIndex(3);
    tls.setAddressOfCallBacks(TestFixture::expected(0xFFFFFFFF00000004));
    tls.setSizeOfZeroFill(5);
    tls.setCharacteristics(6);
    const ByteVector record = tlsRecord(
        TestFixture::kBits, {0x1122334455667788, 0x0000000100000002, 3, 0xFFFFFFFF00000004, 5, 6});

    TempDir dir;
    // The record covers bytes 8 to 31 or 8 to 47 of the 80, which leaves 0x77 bytes on both sides
    // to prove that write() changes nothing else and does not cut the file short.
    const ByteVector original(80, 0x77);
    writeFile(dir / "f", original);
    tls.write((dir / "f").string(), 8);
    ByteVector expected = original;
    std::copy(record.begin(), record.end(), expected.begin() + 8);
    EXPECT_EQ(readFile(dir / "f"), expected);

    // A file that does not exist yet is created, and at offset 0 it holds the record alone.
    tls.write((dir / "new").string(), 0);
    EXPECT_EQ(readFile(dir / "new"), record);
}
