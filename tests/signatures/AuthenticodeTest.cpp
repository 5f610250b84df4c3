// The Authenticode image digest's coverage and the refusals of the signature decoder.
// Decoding real signatures is checked against osslsigncode in the real-file tests.
#include <gtest/gtest.h>

#include <kesto/Authenticode.h>
#include <kesto/PeFormat.h>

#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 16;

TEST(Authenticode, TheDigestLeavesOutTheChecksumTheTableEntryAndTheTable) {
    TempDir dir;
    Image image = ImageBuilder(64).section(".text", 0x1000, ByteVector(0x200, 0x90)).build();
    const ByteVector plain = computeAuthenticodeDigest(image.writeTo(dir / "a.exe"), "SHA256");
    EXPECT_EQ(plain.size(), 32u);

    // A signed copy: CheckSum set, the entry pointing at a table appended at the end.
    const std::uint32_t end = static_cast<std::uint32_t>(image.bytes.size());
    image.putU32(image.layout.optionalHeader + 64, 0x12345);
    image.putU32(image.layout.dataDirectories + 8 * kCertificateTable, end);
    image.putU32(image.layout.dataDirectories + 8 * kCertificateTable + 4, 16);
    image.putBytes(end, ByteVector(16, 0x30));
    EXPECT_EQ(computeAuthenticodeDigest(image.writeTo(dir / "b.exe"), "SHA256"), plain);

    image.putU8(image.layout.sectionData[0], 0xCC);  // a byte the signature covers
    EXPECT_NE(computeAuthenticodeDigest(image.writeTo(dir / "c.exe"), "SHA256"), plain);
    EXPECT_EQ(computeAuthenticodeDigest(image.writeTo(dir / "c.exe"), "SHA1").size(), 20u);
}

TEST(Authenticode, Refusals) {
    TempDir dir;
    const std::string path = ImageBuilder(32).build().writeTo(dir / "a.exe");
    EXPECT_KESTO_THROW(computeAuthenticodeDigest(path, "NO-SUCH-DIGEST"), InvalidFormat, kUnit,
                       kLocationDigestUnknownAlgorithm);
    EXPECT_KESTO_THROW(computeAuthenticodeDigest((dir / "missing").string(), "SHA256"),
                       CannotOpenFile, kUnit, kLocationDigestCannotOpen);
    writeFile(dir / "short", ByteVector(16, 0));
    EXPECT_KESTO_THROW(computeAuthenticodeDigest((dir / "short").string(), "SHA256"), InvalidFormat,
                       kUnit, kLocationDigestNotAnImage);
    for (const ByteVector& bytes : {ByteVector{}, ByteVector(64, 0x30), ByteVector{0x30, 0x03}}) {
        EXPECT_KESTO_THROW(decodeAuthenticode(bytes), InvalidFormat, kUnit,
                           kLocationSignatureNotPkcs7);
    }
}

}  // namespace
