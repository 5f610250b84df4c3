// Authenticode signatures: the signer of a PKCS#7 signed-data record of the certificate
// table, and the digest of an image that such a signature signs, so that the two can be
// compared. An optional part of the library, Kesto::signatures (option
// KESTO_BUILD_SIGNATURES), built on OpenSSL's libcrypto; the core library does not need it.
// Verifying the certificate chain is not its job.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// Throw sites, unit 16 (the certificate table's).
inline constexpr std::int32_t kLocationSignatureNotPkcs7 = 40;
inline constexpr std::int32_t kLocationSignatureNoSigner = 41;
inline constexpr std::int32_t kLocationSignatureNoIndirectData = 42;
inline constexpr std::int32_t kLocationDigestUnknownAlgorithm = 43;
inline constexpr std::int32_t kLocationDigestCannotOpen = 44;
inline constexpr std::int32_t kLocationDigestNotAnImage = 45;

struct AuthenticodeSigner {
    // The signer's certificate, its names in the one-line form ("/C=US/O=Example/CN=...")
    // and its serial number in upper-case hex.
    std::string subject;
    std::string issuer;
    std::string serial;
    // The algorithm the signer digested the signed attributes with ("SHA256").
    std::string digestAlgorithm;
    // The image digest the signature carries (SpcIndirectDataContent) and its algorithm.
    std::string imageDigestAlgorithm;
    ByteVector imageDigest;
};

// Decodes the bytes of a WIN_CERTIFICATE of type 2 (bCertificate; padding after the
// DER record is ignored). Throws InvalidFormat (unit 16) when they are no PKCS#7
// signed data (40), name no signer certificate (41) or carry no Authenticode image
// digest (42).
AuthenticodeSigner decodeAuthenticode(const ByteVector& pkcs7);

// The Authenticode digest of the image in `fileName` with `algorithm` (an OpenSSL digest
// name, "SHA256"): the file's bytes up to its certificate table (the whole file when it
// has none), without the CheckSum field and the certificate table's directory entry,
// padded with zeros to a multiple of 8 bytes. Throws InvalidFormat (unit 16) for an
// unknown algorithm (43) or a file whose PE header does not lie in it (45),
// CannotOpenFile (44).
ByteVector computeAuthenticodeDigest(const std::string& fileName, const std::string& algorithm);
// The same for the bytes of a whole file.
ByteVector computeAuthenticodeDigest(ByteView image, const std::string& algorithm);

}  // namespace Kesto
