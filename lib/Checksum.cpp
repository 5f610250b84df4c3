// The PE image checksum in one pass over the bytes.
#include <kesto/Checksum.h>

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

}  // namespace

std::uint32_t computePeChecksum(std::span<const std::uint8_t> image,
                                std::uint32_t checksumFieldOffset) {
    const std::uint8_t* bytes = image.data();
    const std::size_t size = image.size();
    std::uint64_t sum = 0;
    std::size_t at = 0;
    for (; at + 4 <= size; at += 4) {
        sum += std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
               std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    }
    sum += littleEndianWord(bytes + at, size - at);
    // The CheckSum field counts as 0: take out what its bytes added, each weighted by
    // its place in its 32-bit word.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint64_t position = std::uint64_t{checksumFieldOffset} + i;
        if (position < size) {
            sum -= std::uint64_t{bytes[position]} << (8 * (position % 4));
        }
    }
    std::uint32_t folded = 0;
    if (sum != 0) {
        folded = static_cast<std::uint32_t>(sum % 0xFFFFu);
        if (folded == 0) {
            folded = 0xFFFFu;
        }
    }
    return static_cast<std::uint32_t>(folded + size);
}

}  // namespace Kesto
