// Decoding the CodeView records of the debug directory.
#include <gtest/gtest.h>

#include <kesto/CodeViewInfo.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Feeds CodeViewInfo handmade RSDS and NB10 records as plain bytes, with no file involved. One
// object parses several records in turn: a good record replaces the earlier values, and a refused
// one leaves the path as it was.
constexpr std::int32_t kUnit = 18;

// Takes the fixed part by value, so the caller's Bytes stays as it was, and adds the path, its
// closing 0 and one stray byte.
ByteVector withPath(Bytes bytes, const std::string& path) {
    for (const char c : path) bytes.u8(static_cast<std::uint8_t>(c));
    return bytes.u8(0).u8(0xEE);  // bytes after the 0 are not the path's
}

TEST(CodeViewInfo, DecodesRsdsAndNb10) {
    CodeViewInfo info;
    Bytes rsds;
    rsds.u32(CodeViewInfo::kRsds).u32(0x00112233).u16(0x4455).u16(0x6677);
    // Gives 0x88, 0x99 and so on up to 0xFF. These eight bytes appear in the text in stored order,
    // while the three numbers before them are stored with the low byte first.
    for (int i = 0; i < 8; ++i) rsds.u8(static_cast<std::uint8_t>(0x88 + 0x11 * i));
    rsds.u32(3);
    info.parse(withPath(rsds, "C:\\build\\app.pdb"));
    EXPECT_EQ(info.getSignature(), CodeViewInfo::kRsds);
    EXPECT_EQ(info.guidText(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(info.getAge(), 3u);
    EXPECT_EQ(info.getPdbPath(), "C:\\build\\app.pdb");

    info.parse(withPath(Bytes().u32(CodeViewInfo::kNb10).u32(0).u32(0x3C5A1E00).u32(2), "a.pdb"));
    EXPECT_EQ(info.getNb10Signature(), 0x3C5A1E00u);
    EXPECT_EQ(info.getAge(), 2u);
    EXPECT_EQ(info.getPdbPath(), "a.pdb");
}

TEST(CodeViewInfo, RefusesShortAndUnknownRecords) {
    CodeViewInfo info;
    info.parse(withPath(Bytes().u32(CodeViewInfo::kNb10).u32(0).u32(1).u32(1), "kept.pdb"));
    // Eight bytes hold the signature but not the GUID and age; the two bytes in the next case do
    // not even hold a signature.
    EXPECT_KESTO_THROW(info.parse(Bytes().u32(CodeViewInfo::kRsds).u32(0)), InvalidFormat, kUnit,
                       CodeViewInfo::kLocationTooShort);
    EXPECT_KESTO_THROW(info.parse(Bytes().u16(1)), InvalidFormat, kUnit,
                       CodeViewInfo::kLocationTooShort);
    // Sixteen bytes are enough for the fixed part of an NB10 record, so the signature is the only
    // reason to refuse this one.
    EXPECT_KESTO_THROW(info.parse(Bytes().u32(0x3131424E).u32(0).u32(0).u32(0)), InvalidFormat,
                       kUnit, CodeViewInfo::kLocationUnknownSignature);
    EXPECT_EQ(info.getPdbPath(), "kept.pdb");
}

}  // namespace
