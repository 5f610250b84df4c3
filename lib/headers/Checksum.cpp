// The PE image checksum in one pass over the bytes.
#include <kesto/Checksum.h>

#include <bit>
#include <cstring>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {
namespace {

// The checksum is the ones' complement sum of the image's 16-bit little-endian words,
// which is their sum modulo 0xFFFF, 0 only when every word is 0. As 2^16 is 1 modulo
// 0xFFFF, a 32-bit little-endian word leaves the same remainder as the sum of its two
// halves: the image is summed in 32-bit words (exactly, in 64 bits, which holds 2^32
// of them) and reduced once at the end.
std::uint64_t littleEndianWord(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return word;
}

std::uint64_t eightBytes(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        word = littleEndianWord(bytes, sizeof word);
    }
    return word;
}

}  // namespace

void PeChecksum::add(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    // 16 bytes at a time, as two 64-bit words w = low + 2^32 * high, into two sums of the
    // words that wrap and two exact sums of their high halves: the sum of the low halves
    // is the wrapped sum less 2^32 times the high one, exactly, since it stays below 2^64
    // (as m_sum does). Four independent additions and a shift per 16 bytes, no masks:
    // compilers turn them into vector adds where the target has them, and WebAssembly
    // without SIMD runs them side by side.
    std::uint64_t wrapped[2] = {};
    std::uint64_t highs[2] = {};
    for (; at + 16 <= size; at += 16) {
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint64_t pair = eightBytes(data + at + 8 * k);
            wrapped[k] += pair;
            highs[k] += pair >> 32;
        }
    }
    const std::uint64_t high = highs[0] + highs[1];
    std::uint64_t sum = (wrapped[0] + wrapped[1] - (high << 32)) + high;
    if (at + 8 <= size) {
        const std::uint64_t pair = eightBytes(data + at);
        sum += (pair & 0xFFFFFFFFu) + (pair >> 32);
        at += 8;
    }
    if (at + 4 <= size) {
        sum += littleEndianWord(data + at, 4);
        at += 4;
    }
    sum += littleEndianWord(data + at, size - at);
    // The CheckSum field counts as 0: take out what its bytes in this piece added, each
    // weighted by its place in its 32-bit word (the pieces before kept the words whole).
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint64_t position = m_field + i;
        if (position >= m_size && position - m_size < size) {
            sum -= std::uint64_t{data[position - m_size]} << (8 * (position % 4));
        }
    }
    m_sum += sum;
    m_size += size;
}

std::uint32_t PeChecksum::value() const noexcept {
    std::uint32_t folded = 0;
    if (m_sum != 0) {
        folded = static_cast<std::uint32_t>(m_sum % 0xFFFFu);
        if (folded == 0) {
            folded = 0xFFFFu;
        }
    }
    return static_cast<std::uint32_t>(folded + m_size);
}

std::uint32_t computePeChecksum(std::span<const std::uint8_t> image,
                                std::uint32_t checksumFieldOffset) {
    PeChecksum checksum(checksumFieldOffset);
    checksum.add(image);
    return checksum.value();
}

}  // namespace Kesto
