// Reading the attribute certificate table, whose address is a file offset.
#include <gtest/gtest.h>

#include <kesto/CertificateTable.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Puts handmade certificate records behind the only section of a PE32 image and reads them back.
// One test goes through PeFile32, which reads the DOS header, the PE header and then the table;
// the other gives CertificateTable a path, file offset and size directly, so the size can
// contradict the file. kUnit is the unit number expected in each error.
constexpr std::int32_t kUnit = 16;

// The length covers the 8 header bytes, so 13 leaves 5 bytes of fill. A length below 8 still
// yields a whole header, so that only the length field is wrong.
ByteVector certificate(std::uint32_t length, std::uint16_t type, std::uint8_t fill) {
    ByteVector bytes = Bytes().u32(length).u16(WinCertificate::kRevision2).u16(type);
    bytes.resize(std::max<std::uint32_t>(length, 8), fill);
    return bytes;
}

// An image with `table` appended after its one section, at file offset 0x400, and the
// certificate table entry pointing there (a file offset, which lies in no section).
std::string writeSigned(const TempDir& dir, const ByteVector& table, std::uint32_t size) {
    Image image = ImageBuilder(32)
                      .section(".text", 0x1000, ByteVector(0x200, 0xCC))
                      .directory(kCertificateTable, 0x400, size)
                      .build();
    image.putBytes(0x400, table);
    return image.writeTo(dir / "signed.exe");
}

TEST(CertificateTable, ReadsEachRecordAtItsEightByteBoundary) {
    ByteVector table = certificate(13, WinCertificate::kTypePkcsSignedData, 0xAB);
    // The record's 13 bytes round up to 16, which puts the second record at 0x410. The padding
    // must not show up in bCertificate.
    table.resize(16, 0);  // padding to the boundary
    const ByteVector second = certificate(12, WinCertificate::kTypeX509, 0xCD);
    table.insert(table.end(), second.begin(), second.end());
    TempDir dir;
    PeFile32 file(writeSigned(dir, table, static_cast<std::uint32_t>(table.size())));
    file.readDosHeader();
    file.readPeHeader();
    ASSERT_TRUE(file.readCertificateTable());
    const auto& records = file.getCertificateTable().getCertificates();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].dwLength, 13u);
    EXPECT_EQ(records[0].wRevision, WinCertificate::kRevision2);
    EXPECT_EQ(records[0].wCertificateType, WinCertificate::kTypePkcsSignedData);
    EXPECT_EQ(records[0].bCertificate, ByteVector(5, 0xAB));
    EXPECT_EQ(records[1].offset, 0x410u);
    EXPECT_EQ(records[1].wCertificateType, WinCertificate::kTypeX509);
    EXPECT_EQ(records[1].bCertificate, ByteVector(4, 0xCD));
}

TEST(CertificateTable, RefusesDamagedRecords) {
    TempDir dir;
    CertificateTable table;
    const std::string shortLength = writeSigned(dir, certificate(7, 2, 0), 8);
    EXPECT_KESTO_THROW(table.read(shortLength, 0x400, 8), InvalidFormat, kUnit,
                       CertificateTable::kLocationLengthBelowHeader);
    // The file holds all 0x20 bytes of this record, so only the table size of 0x18 can refuse it.
    // With a size of 0x100 below, the record would fit and the file is what ends too early.
    const std::string longLength = writeSigned(dir, certificate(0x20, 2, 0), 0x18);
    EXPECT_KESTO_THROW(table.read(longLength, 0x400, 0x18), InvalidFormat, kUnit,
                       CertificateTable::kLocationLengthPastTable);
    EXPECT_KESTO_THROW(table.read(longLength, 0x400, 0x100), InvalidFormat, kUnit,
                       CertificateTable::kLocationFileTooShort);
    EXPECT_KESTO_THROW(table.read(longLength, 0x400, 7), InvalidFormat, kUnit,
                       CertificateTable::kLocationSizeBelowHeader);
    // No read on this object succeeded, and none of the refused ones left a record behind.
    EXPECT_TRUE(table.getCertificates().empty());
}

}  // namespace
