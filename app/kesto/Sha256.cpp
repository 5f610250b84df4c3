// SHA-256 as FIPS 180-4 defines it: 64-byte blocks, the message padded with one 1 bit,
// zeros and its length in bits as a big-endian 64-bit number. The blocks run through
// the x86 SHA extensions where the processor has them, else through portable code;
// hashing every resource's data is most of what a dump of many files costs.
#include "Sha256.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The SHA path needs cpuid.h and the target attribute, which GCC and Clang provide. The macro is
// defined as 1 or 0 in both branches and therefore tested with #if, not #ifdef.
#define KESTO_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define KESTO_SHA256_X86 0
#endif

namespace kesto {
namespace {

// One constant per round, in round order. The SHA path loads four neighbours at a time from here,
// so the values must stay contiguous.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

using State = std::array<std::uint32_t, 8>;

// Mixes the 64 bytes at `block` into `state`. The sums rely on unsigned arithmetic wrapping modulo
// 2^32.
void compressBlock(State& state, const std::uint8_t* block) noexcept {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Built byte by byte, the word is the same on any host byte order and alignment: 61 62 63
        // 80 gives 0x61626380. The casts come before the shifts because a byte promotes to int,
        // where a high bit shifted by 24 would reach the sign.
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 3]);
    }
    // Each word depends on those 16, 15, 7 and 2 places back, so the order must be ascending:
    // w[16] needs w[0], w[1], w[9] and w[14].
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The variables move down one place, last first, so that each is read before it is
        // overwritten; e must take d + t1 before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The state from before the block is added back in, and the sum is what the next block starts
    // from.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void compressPortable(State& state, const std::uint8_t* blocks, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) compressBlock(state, blocks + 64 * i);
}

#if KESTO_SHA256_X86

// Asks the processor for all three instruction sets that the accelerated code uses. A CPUID leaf
// the processor does not have counts as no support.
bool hasShaExtensions() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // This call overwrites the four registers, which is why the SSSE3 and SSE4.1 bits are taken
    // out first.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Lets single functions use these instructions while the rest of the program is built for a
// plainer processor. Such a function may run only after hasShaExtensions has returned true.
#define KESTO_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// The next four message words, W[t..t+3], from the four before them, oldest first.
KESTO_SHA_TARGET inline __m128i nextWords(__m128i w16, __m128i w12, __m128i w8,
                                          __m128i w4) noexcept {
    const __m128i partial = _mm_sha256msg1_epu32(w16, w12);  // W[t-16] + s0(W[t-15])
    // The shift by four bytes across w8 and w4 picks W[t-7..t-4], the third term of the schedule
    // sum.
    const __m128i withW7 = _mm_add_epi32(partial, _mm_alignr_epi8(w4, w8, 4));
    // The last two new words depend on the first two, and the instruction resolves that itself.
    return _mm_sha256msg2_epu32(withW7, w4);  // + s1(W[t-2])
}

// Four message words at `bytes`, big-endian in the file.
KESTO_SHA_TARGET inline __m128i loadWords(const std::uint8_t* bytes, __m128i byteSwap) noexcept {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), byteSwap);
}

// Four rounds over the message words `w` with the round constants from `constants`.
KESTO_SHA_TARGET inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i w,
                                        const std::uint32_t* constants) noexcept {
    const __m128i wk =
        _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(constants)));
    // Each instruction does two rounds with the low two words of `wk` and returns the new ABEF,
    // while the old ABEF serves as the new CDGH. After the first call the two variables have
    // therefore swapped roles, and the second call swaps them back.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    // 0x0E brings the upper two words of `wk` down to where the instruction reads them.
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

KESTO_SHA_TARGET void compressShaExtensions(State& state, const std::uint8_t* blocks,
                                            std::size_t count) noexcept {
    // The instructions hold the state as the word pairs ABEF and CDGH.
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // Vector names here list the words from the highest lane to the lowest. Loading a, b, c, d
    // from memory thus gives dcba, and swapping neighbours gives cdab.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    // Reverses the bytes within each 32-bit lane: output byte 0 comes from input byte 3, byte 1
    // from byte 2.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* block = blocks + 64 * i;
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w0 = loadWords(block, byteSwap);
        __m128i w1 = loadWords(block + 16, byteSwap);
        __m128i w2 = loadWords(block + 32, byteSwap);
        __m128i w3 = loadWords(block + 48, byteSwap);
        fourRounds(abef, cdgh, w0, &kRoundConstants[0]);
        fourRounds(abef, cdgh, w1, &kRoundConstants[4]);
        fourRounds(abef, cdgh, w2, &kRoundConstants[8]);
        fourRounds(abef, cdgh, w3, &kRoundConstants[12]);
        // The four vectors hold the latest 16 message words, and each is replaced by the four
        // words that follow them. The order matters: the new w1 is computed from the new w0. With
        // t at 16, 32 and 48 this makes rounds 16 to 63.
        for (std::size_t t = 16; t < 64; t += 16) {
            w0 = nextWords(w0, w1, w2, w3);
            fourRounds(abef, cdgh, w0, &kRoundConstants[t]);
            w1 = nextWords(w1, w2, w3, w0);
            fourRounds(abef, cdgh, w1, &kRoundConstants[t + 4]);
            w2 = nextWords(w2, w3, w0, w1);
            fourRounds(abef, cdgh, w2, &kRoundConstants[t + 8]);
            w3 = nextWords(w3, w0, w1, w2);
            fourRounds(abef, cdgh, w3, &kRoundConstants[t + 12]);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the regrouping from the start, so that `state` again holds a to h in memory order, as
    // the portable code leaves it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#undef KESTO_SHA_TARGET

#else

bool hasShaExtensions() noexcept { return false; }

#endif

using Compress = void (*)(State&, const std::uint8_t*, std::size_t) noexcept;

// Does not ask the processor: the caller must know that the engine is available. A build without
// the SHA path gives the portable function for either engine.
Compress compressFor(Sha256Engine engine) noexcept {
#if KESTO_SHA256_X86
    if (engine == Sha256Engine::ShaExtensions) return compressShaExtensions;
#else
    (void)engine;
#endif
    return compressPortable;
}

}  // namespace

bool sha256EngineAvailable(Sha256Engine engine) {
    return engine == Sha256Engine::Portable || hasShaExtensions();
}

std::string sha256Hex(const std::uint8_t* data, std::size_t length) {
    // Determined on the first call and kept, so the processor is not queried for every digest.
    static const Sha256Engine fastest =
        hasShaExtensions() ? Sha256Engine::ShaExtensions : Sha256Engine::Portable;
    return sha256Hex(data, length, fastest);
}

std::string sha256Hex(const std::uint8_t* data, std::size_t length, Sha256Engine engine) {
    const Compress compress = compressFor(engine);
    State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const std::size_t whole = length / 64;
    // With a length of zero neither this call nor the copy below touches `data`, so it may then be
    // null.
    if (whole != 0) compress(state, data, whole);

    // The tail, the 0x80 byte and the bit length take one block, or two when fewer than
    // nine bytes are left after the tail.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = length % 64;
    if (rest != 0) std::memcpy(tail.data(), data + 64 * whole, rest);
    tail[rest] = 0x80;
    // The marker and the length need nine bytes: a rest of 55 fills exactly one block, while 56
    // would need 65 bytes and takes two.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    // Widened before multiplying, as a 32-bit size_t would overflow from 512 MiB on.
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        // The lowest byte goes last: for three bytes of input, 24 bits, 0x18 lands in tail[63] and
        // the seven bytes before it are zero.
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    compress(state, tail.data(), tailSize / 64);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t nibble = 0; nibble < 8; ++nibble) {
            // The shift runs from 28 down to 0, so the highest four bits of each word come first:
            // 0x6a09e667 would print as 6a09e667.
            hex[8 * i + nibble] = kDigits[(state[i] >> (28 - 4 * nibble)) & 0xF];
        }
    }
    return hex;
}

}  // namespace kesto
