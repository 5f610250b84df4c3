// Decoding Authenticode signatures and computing image digests with libcrypto.
#include <kesto/Authenticode.h>

#include <fstream>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

// Reads the first signer's details and the signed image digest out of a PKCS#7 signature, and
// separately computes the digest of a PE file's own bytes. decodeAuthenticode() parses the record
// with libcrypto, copies the signer's names and serial number into strings, then has
// readImageDigest() walk the DER content with element(). computeAuthenticodeDigest() hashes the
// file around the fields that signing changes. Neither path verifies the signature or compares the
// two digests. Malformed input ends in an exception from fail(), whose location tells which check
// refused it.
[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::CertificateTable, location);
}

// The freeing function is part of the type, so a unique_ptr stores no function pointer, and
// libcrypto objects are released even when fail() throws.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using Digest = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// OPENSSL_free is a macro and has no address to give Deleter, so this function stands in for it.
void freeText(char* text) { OPENSSL_free(text); }
void freeBignum(BIGNUM* number) { BN_free(number); }
void freeObject(ASN1_OBJECT* object) { ASN1_OBJECT_free(object); }

std::string nameText(const X509_NAME* name) {
    // Given no buffer, X509_NAME_oneline allocates the text itself, which the caller must free; a
    // failure gives an empty string.
    std::unique_ptr<char, Deleter<char, freeText>> text(X509_NAME_oneline(name, nullptr, 0));
    return text ? std::string(text.get()) : std::string();
}

std::string serialText(const ASN1_INTEGER* serial) {
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, freeBignum>> number(
        ASN1_INTEGER_to_BN(serial, nullptr));
    if (!number) return {};
    // Hexadecimal without a prefix: a serial number of 255 becomes "FF".
    std::unique_ptr<char, Deleter<char, freeText>> text(BN_bn2hex(number.get()));
    return text ? std::string(text.get()) : std::string();
}

std::string objectName(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    // The short name, such as "SHA256", is one that EVP_get_digestbyname accepts. An identifier
    // libcrypto does not know falls through to dotted numbers, cut to 79 characters if longer.
    if (nid != NID_undef) return OBJ_nid2sn(nid);
    char text[80];
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

// The next DER element of [*cursor, end): its tag and content; false when there is none.
bool element(const unsigned char*& cursor, const unsigned char* end, int& tag,
             const unsigned char*& content, long& length) {
    int xclass = 0;
    // Work on a copy: on failure cursor and content stay as they were, though tag and length may
    // have changed.
    const unsigned char* p = cursor;
    const int flags = ASN1_get_object(&p, &length, &tag, &xclass, end - cursor);
    // Bit 0x80 is ASN1_get_object's error flag. For the bytes 04 02 AA BB, content points to AA,
    // length is 2 and cursor ends behind BB.
    if ((flags & 0x80) != 0 || length > end - p) return false;
    content = p;
    cursor = p + length;
    return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo }, DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
void readImageDigest(const ASN1_STRING* content, AuthenticodeSigner& signer) {
    const unsigned char* cursor = ASN1_STRING_get0_data(content);
    const unsigned char* end = cursor + ASN1_STRING_length(content);
    int tag = 0;
    long length = 0;
    const unsigned char* inner = nullptr;
    // An element with another tag still moves cursor, so the fallback has to set it back to the
    // start.
    if (!element(cursor, end, tag, inner, length) || tag != V_ASN1_SEQUENCE) {
        // The value is the content of the outer SEQUENCE already.
        cursor = ASN1_STRING_get0_data(content);
    } else {
        cursor = inner;
        end = inner + length;
    }
    const unsigned char* data = nullptr;
    const unsigned char* digestInfo = nullptr;
    const unsigned char* algorithm = nullptr;
    const unsigned char* oid = nullptr;
    const unsigned char* digest = nullptr;
    long digestInfoLength = 0, algorithmLength = 0, oidLength = 0, digestLength = 0;
    // The first element is only stepped over; the tag tested is that of the second, as each call
    // overwrites it.
    if (!element(cursor, end, tag, data, length) ||
        !element(cursor, end, tag, digestInfo, digestInfoLength) || tag != V_ASN1_SEQUENCE) {
        fail(kLocationSignatureNoIndirectData);
    }
    // Taken before element() moves digestInfo past the algorithm.
    const unsigned char* infoEnd = digestInfo + digestInfoLength;
    if (!element(digestInfo, infoEnd, tag, algorithm, algorithmLength) || tag != V_ASN1_SEQUENCE ||
        !element(digestInfo, infoEnd, tag, digest, digestLength) || tag != V_ASN1_OCTET_STRING) {
        fail(kLocationSignatureNoIndirectData);
    }
    const unsigned char* algorithmEnd = algorithm + algorithmLength;
    // d2i_ASN1_OBJECT needs the tag and length bytes too, not just the content in oid. Once
    // element() has moved algorithm behind the identifier, the difference is its whole encoding: 2
    // + 9 = 11 bytes for SHA-256.
    const unsigned char* oidStart = algorithm;
    if (!element(algorithm, algorithmEnd, tag, oid, oidLength) || tag != V_ASN1_OBJECT) {
        fail(kLocationSignatureNoIndirectData);
    }
    std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, freeObject>> object(
        d2i_ASN1_OBJECT(nullptr, &oidStart, algorithm - oidStart));
    if (!object) fail(kLocationSignatureNoIndirectData);
    signer.imageDigestAlgorithm = objectName(object.get());
    signer.imageDigest.assign(digest, digest + digestLength);
}

std::uint32_t wordAt(ByteView bytes, std::size_t offset) { return bytes.u32(offset); }

}  // namespace

AuthenticodeSigner decodeAuthenticode(const ByteVector& pkcs7) {
    const unsigned char* cursor = pkcs7.data();
    Pkcs7 p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(pkcs7.size())));
    // The type is tested before d.sign is read because d is a union.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
        fail(kLocationSignatureNotPkcs7);
    }
    AuthenticodeSigner signer;
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) < 1) fail(kLocationSignatureNoSigner);
    // Further signers in the record are ignored.
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    signer.digestAlgorithm = objectName(info->digest_alg->algorithm);
    // The signer's certificate is the one among the record's that its issuer and
    // serial number name.
    X509* certificate = X509_find_by_issuer_and_serial(
        p7->d.sign->cert, info->issuer_and_serial->issuer, info->issuer_and_serial->serial);
    // The certificate found still belongs to p7, so it is not freed here and its fields are copied
    // out as strings.
    if (certificate == nullptr) fail(kLocationSignatureNoSigner);
    signer.subject = nameText(X509_get_subject_name(certificate));
    signer.issuer = nameText(X509_get_issuer_name(certificate));
    signer.serial = serialText(X509_get_serialNumber(certificate));

    const PKCS7* content = p7->d.sign->contents;
    if (content == nullptr || content->d.other == nullptr ||
        content->d.other->type != V_ASN1_SEQUENCE) {
        fail(kLocationSignatureNoIndirectData);
    }
    readImageDigest(content->d.other->value.sequence, signer);
    return signer;
}

ByteVector computeAuthenticodeDigest(const std::string& fileName, const std::string& algorithm) {
    const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
    // An unknown algorithm is refused before the file is read.
    if (md == nullptr) fail(kLocationDigestUnknownAlgorithm);
    // The temporary ImageBytes lives until the return expression is finished, so its view stays
    // valid while it is hashed.
    return computeAuthenticodeDigest(
        ImageBytes::readFile(fileName, Units::CertificateTable, kLocationDigestCannotOpen).view(),
        algorithm);
}

ByteVector computeAuthenticodeDigest(ByteView file, const std::string& algorithm) {
    const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
    if (md == nullptr) fail(kLocationDigestUnknownAlgorithm);

    // Where the CheckSum field and the certificate table's entry lie.
    if (file.size() < kDosHeaderSize) fail(kLocationDigestNotAnImage);
    const std::uint64_t pe = wordAt(file, 0x3C);
    // Sums are 64-bit, so a header offset near 4 GiB cannot wrap past the size checks.
    const std::uint64_t optional = pe + kSignatureSize + kFileHeaderSize;
    if (optional + 2 > file.size()) fail(kLocationDigestNotAnImage);
    const bool wide = file.u16(optional) == kPe32PlusMagic;
    const std::uint64_t checksum = optional + 64;
    // With the PE header at 0x80, optional is 152, the checksum lies at 216 and this entry at 296
    // for PE32+ or 280 for PE32.
    const std::uint64_t entry = optional + (wide ? 112 : 96) + 8 * kCertificateTable;
    if (entry + 8 > file.size()) fail(kLocationDigestNotAnImage);
    const std::uint32_t tableOffset = wordAt(file, entry);
    const std::uint32_t tableSize = wordAt(file, entry + 4);
    const std::uint64_t end = tableOffset != 0 && tableSize != 0 && tableOffset <= file.size()
                                  ? tableOffset
                                  : file.size();

    Digest context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), md, nullptr);
    const auto hash = [&](std::uint64_t from, std::uint64_t to) {
        // The guard keeps the unsigned difference from wrapping when a range is empty or reversed.
        if (to > from) EVP_DigestUpdate(context.get(), file.data() + from, to - from);
    };
    // The checksum's 4 bytes and the entry's 8 are left out: both change when a signature is
    // added, which would alter the digest it holds.
    hash(0, checksum);
    hash(checksum + 4, entry);
    hash(entry + 8, end);
    // Zeros fill the hashed data up to a multiple of 8: an end of 1003 leaves 3, so 5 are added.
    if (end % 8 != 0) {
        const unsigned char zeros[8] = {};
        EVP_DigestUpdate(context.get(), zeros, 8 - end % 8);
    }
    ByteVector digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    // The buffer has room for the largest digest; SHA-256 keeps 32 bytes of it.
    digest.resize(length);
    return digest;
}

}  // namespace Kesto
