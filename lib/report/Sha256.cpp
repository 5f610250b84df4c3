// SHA-256 through the system's cryptography: OpenSSL's libcrypto, or CNG (BCrypt) on
// Windows, where Debian ships no libcrypto. The algorithm is fetched once per process,
// not per call: a dump hashes every resource of every file.
#include "Sha256.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#endif

namespace Kesto::Report {
namespace {

using Digest = std::array<unsigned char, 32>;

#ifdef _WIN32

// The provider handle is opened once and kept for the life of the process; CNG allows
// it to be shared between threads.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            throw std::runtime_error("CNG offers no SHA-256");
        }
        return handle;
    }();
    return provider;
}

Digest digestOf(const std::uint8_t* data, std::size_t length) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("CNG could not start a SHA-256 digest");
    }
    bool hashed = true;
    // BCryptHashData takes a 32-bit length: longer blocks go in pieces.
    while (hashed && length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, std::numeric_limits<ULONG>::max());
        hashed = BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0));
        data += piece;
        length -= piece;
    }
    Digest digest{};
    hashed = hashed && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(),
                                                       static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
    if (!hashed) throw std::runtime_error("CNG could not compute a SHA-256 digest");
    return digest;
}

#else

// Fetched once: an implicit fetch per call would look the algorithm up in the provider
// tables each time.
const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const algorithm = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (fetched == nullptr) throw std::runtime_error("libcrypto offers no SHA-256");
        return fetched;
    }();
    return algorithm;
}

Digest digestOf(const std::uint8_t* data, std::size_t length) {
    Digest digest{};
    unsigned int written = 0;
    if (EVP_Digest(data, length, digest.data(), &written, sha256Algorithm(), nullptr) != 1 ||
        written != digest.size()) {
        throw std::runtime_error("libcrypto could not compute a SHA-256 digest");
    }
    return digest;
}

#endif

}  // namespace

std::string hexDigits(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::string sha256Hex(const std::uint8_t* data, std::size_t length) {
    const Digest digest = digestOf(data, length);
    return hexDigits(digest);
}

}  // namespace Kesto::Report
