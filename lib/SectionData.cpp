// The overlay and the section entropy.
#include <kesto/SectionData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <kesto/Checksum.h>
#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>

namespace Kesto {
namespace {

// The size of the scan's reads, and how many sections' count tables one pass fills.
constexpr std::uint32_t kScanBlock = 256 * 1024;
// Bounds the memory for tables to 16 * 256 * 8 bytes, or 32 KiB, per pass however many sections
// the header declares. An image with 40 sections that hold bytes takes three passes, of 16, 16 and
// 8.
constexpr std::size_t kSectionsPerPass = 16;

using Histogram = std::array<std::uint64_t, 256>;

// Adds the byte counts of `bytes` to `counts`. The bytes are taken eight at a time and
// counted in four tables in turn, so that a run of one value (zero fill is common)
// updates four counters in turn instead of waiting on one; the tables are 32-bit and
// summed every 1 MiB.
void addCounts(Histogram& counts, std::span<const std::uint8_t> bytes) {
    // Each table receives two of every eight bytes, so a full chunk adds at most 262144 to one
    // counter, far below the 32-bit limit.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t start = 0; start < bytes.size(); start += kChunk) {
        const std::uint8_t* chunk = bytes.data() + start;
        const std::size_t size = std::min(kChunk, bytes.size() - start);
        std::array<std::array<std::uint32_t, 256>, 4> lanes{};
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            // memcpy allows a block that starts at any address. The machine's byte order only
            // changes which table counts a byte, not the sum over the four.
            std::memcpy(&word, chunk + i, sizeof word);
            ++lanes[0][word & 0xFF];
            ++lanes[1][(word >> 8) & 0xFF];
            ++lanes[2][(word >> 16) & 0xFF];
            ++lanes[3][(word >> 24) & 0xFF];
            ++lanes[0][(word >> 32) & 0xFF];
            ++lanes[1][(word >> 40) & 0xFF];
            ++lanes[2][(word >> 48) & 0xFF];
            ++lanes[3][word >> 56];
        }
        // At most seven bytes are left, and only in the last chunk, as a full one is a multiple of
        // eight. For 20 bytes, two words are taken and four bytes are counted here.
        for (; i < size; ++i) {
            ++lanes[0][chunk[i]];
        }
        for (std::size_t value = 0; value < 256; ++value) {
            counts[value] += std::uint64_t{lanes[0][value]} + lanes[1][value] + lanes[2][value] +
                             lanes[3][value];
        }
    }
}

// Gives bits per byte, from 0 for a single repeated value to 8 when all 256 values are equally
// frequent. Two values at half each give 0.5 * 1 + 0.5 * 1 = 1. `total` must be the sum of
// `counts`, or the fractions do not add up to 1.
double entropyOf(const Histogram& counts, std::uint64_t total) {
    if (total == 0) {
        return 0.0;
    }
    double entropy = 0.0;
    for (const std::uint64_t count : counts) {
        // A value that does not occur has to be skipped: log2(0) is minus infinity, and 0 times
        // that is NaN, which would spoil the whole sum.
        if (count != 0) {
            const double p = static_cast<double>(count) / static_cast<double>(total);
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

// The overlay of a file of `length` bytes whose header is `peHeader`.
template <int bits>
std::optional<Overlay> overlayOf(const PeHeaderT<bits>& peHeader, std::uint32_t length) {
    // Starts from the end of the section table, so a file whose sections hold no data still counts
    // its headers as covered. The sum is 64-bit because header fields near 4 GiB would wrap in 32
    // bits.
    std::uint64_t end = std::uint64_t{peHeader.getPeHeaderOffset()} +
                        PeHeaderT<bits>::kNtHeadersSize +
                        std::uint64_t{kSectionHeaderSize} * peHeader.getSectionCount();
    for (std::uint16_t i = 0; i < peHeader.getSectionCount(); ++i) {
        const SectionHeader& section = peHeader.getSectionHeader(i);
        // The pointer of a section without raw data marks no bytes, so it must not move the end.
        if (section.SizeOfRawData != 0) {
            end = std::max(end, std::uint64_t{section.PointerToRawData} + section.SizeOfRawData);
        }
    }
    // Also covers a truncated file, whose sections claim more than is there. With an end of 0x600,
    // a length of 0x800 gives an overlay at 0x600 of 0x200 bytes, and a length of 0x600 gives
    // none.
    if (end >= length) {
        return std::nullopt;
    }
    return Overlay{static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(length - end)};
}

// The bytes of one section that the file holds: [begin, end) with end > begin.
struct SectionBytes {
    // Position in the section table, kept because skipped sections make it differ from the
    // position in the list.
    std::size_t index;
    std::uint64_t begin;
    std::uint64_t end;
};

template <int bits>
std::vector<SectionBytes> sectionsWithBytes(const PeHeaderT<bits>& peHeader, std::uint32_t length) {
    std::vector<SectionBytes> sections;
    for (std::uint16_t i = 0; i < peHeader.getSectionCount(); ++i) {
        const SectionHeader& section = peHeader.getSectionHeader(i);
        // The pointer test also protects the subtraction below from wrapping. With a length of
        // 1000, a section at 800 that claims 512 bytes is cut to 200.
        if (section.PointerToRawData < length && section.SizeOfRawData != 0) {
            const std::uint64_t size =
                std::min(section.SizeOfRawData, length - section.PointerToRawData);
            sections.push_back({i, section.PointerToRawData, section.PointerToRawData + size});
        }
    }
    return sections;
}

// One pass over the bytes [begin, end) of the image (which holds them) in blocks of
// kScanBlock: adds each block to `checksum` (when given) and its bytes within each of
// `sections` to that section's table in `counts`.
void scanPass(ByteView image, std::uint64_t begin, std::uint64_t end,
              std::span<const SectionBytes> sections, std::span<Histogram> counts,
              PeChecksum* checksum) {
    for (std::uint64_t at = begin; at < end; at += kScanBlock) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, end - at));
        const std::span<const std::uint8_t> block = image.sub(at, size).span();
        if (checksum != nullptr) {
            // The blocks arrive in file order without gaps, and the caller starts at 0 whenever it
            // passes a checksum.
            checksum->add(block);
        }
        for (std::size_t s = 0; s < sections.size(); ++s) {
            // Intersects the section with this block. For a section [300000, 600000) and the block
            // at 262144, `from` is 300000 and `to` is 524288, so 224288 bytes from block offset
            // 37856 are counted. Sections that overlap in the file each count the shared bytes.
            const std::uint64_t from = std::max(sections[s].begin, at);
            const std::uint64_t to = std::min(sections[s].end, at + size);
            if (from < to) {
                addCounts(counts[s], block.subspan(static_cast<std::size_t>(from - at),
                                                   static_cast<std::size_t>(to - from)));
            }
        }
    }
}

}  // namespace

template <int bits>
std::optional<Overlay> findOverlay(const std::string& fileName, const PeHeaderT<bits>& peHeader) {
    // The view refers to a temporary that lives until the end of this statement, so reading and
    // using the image must stay in one expression. The result holds only numbers and outlives it.
    return findOverlay(
        ImageBytes::readFile(fileName, Units::PeHeader, kLocationOverlayCannotOpen).view(),
        peHeader);
}

template <int bits>
std::optional<Overlay> findOverlay(ByteView image, const PeHeaderT<bits>& peHeader) {
    return overlayOf(peHeader, static_cast<std::uint32_t>(image.size()));
}

// Uses the same counting and formula as the section figures, so the values are comparable. An
// empty span gives 0.
double shannonEntropy(std::span<const std::uint8_t> bytes) {
    Histogram counts{};
    addCounts(counts, bytes);
    return entropyOf(counts, bytes.size());
}

template <int bits>
std::vector<double> computeSectionEntropy(const std::string& fileName,
                                          const PeHeaderT<bits>& peHeader) {
    return readWholeFileFigures(fileName, peHeader, WholeFileParts{true, false},
                                kLocationEntropyCannotOpen)
        .sectionEntropy;
}

// The result has one value per section table entry, in table order; a section with no bytes in the
// file has 0.
template <int bits>
std::vector<double> computeSectionEntropy(ByteView image, const PeHeaderT<bits>& peHeader) {
    return readWholeFileFigures(image, peHeader, WholeFileParts{true, false}).sectionEntropy;
}

template <int bits>
WholeFileFigures readWholeFileFigures(const std::string& fileName, const PeHeaderT<bits>& peHeader,
                                      WholeFileParts parts, std::int32_t location) {
    return readWholeFileFigures(ImageBytes::readFile(fileName, Units::PeHeader, location).view(),
                                peHeader, parts);
}

// The overlay needs only the header and the length. The checksum and the first group of sections
// share one pass over the whole image; any further groups get passes of their own.
template <int bits>
WholeFileFigures readWholeFileFigures(ByteView image, const PeHeaderT<bits>& peHeader,
                                      WholeFileParts parts) {
    const auto length = static_cast<std::uint32_t>(image.size());
    WholeFileFigures figures;
    figures.overlay = overlayOf(peHeader, length);
    std::vector<SectionBytes> sections;
    if (parts.entropy) {
        // Sized by the header's count and not by the list below, so that each stored index is a
        // valid position.
        figures.sectionEntropy.assign(peHeader.getSectionCount(), 0.0);
        sections = sectionsWithBytes(peHeader, length);
    }
    // CheckSum is 64 bytes into the optional header of either width.
    std::optional<PeChecksum> checksum;
    if (parts.checksum) {
        // The 24 bytes are the 4-byte PE signature and the 20-byte file header. A header at 128
        // puts the field at 216. The position is needed because the PE checksum leaves its own
        // field out.
        checksum.emplace(peHeader.getPeHeaderOffset() + 24 + 64);
    }
    std::size_t next = 0;
    // A requested checksum forces one pass even when no section has bytes; `group` is then empty.
    while (checksum || next < sections.size()) {
        const std::span<const SectionBytes> group =
            std::span(sections).subspan(next, std::min(kSectionsPerPass, sections.size() - next));
        std::uint64_t begin = 0;
        std::uint64_t end = length;
        // Without a checksum, only the range the group spans is read. The loop condition
        // guarantees a non-empty group here, which dereferencing min_element and max_element
        // needs.
        if (!checksum) {
            begin = std::min_element(group.begin(), group.end(), [](auto& a, auto& b) {
                        return a.begin < b.begin;
                    })->begin;
            // Searched separately, since table order need not be file order and the section that
            // starts last may not end last.
            end = std::max_element(group.begin(), group.end(), [](auto& a, auto& b) {
                      return a.end < b.end;
                  })->end;
        }
        std::vector<Histogram> counts(group.size());
        scanPass(image, begin, end, group, counts, checksum ? &*checksum : nullptr);
        for (std::size_t s = 0; s < group.size(); ++s) {
            // The divisor is the clipped size, which equals the number of bytes counted, because
            // the pass covers the group's whole range.
            figures.sectionEntropy[group[s].index] =
                entropyOf(counts[s], group[s].end - group[s].begin);
        }
        if (checksum) {
            figures.checksum = checksum->value();
            // Ends the checksum's part after its single full pass. Later passes then read only
            // their group's range, and the loop can finish once the sections are used up.
            checksum.reset();
        }
        next += group.size();
    }
    return figures;
}

// The template bodies are visible only in this unit, so other units can link only to the widths
// and signatures instantiated here. A new overload needs its own pair of lines.
template std::optional<Overlay> findOverlay<32>(const std::string&, const PeHeaderT<32>&);
template std::optional<Overlay> findOverlay<64>(const std::string&, const PeHeaderT<64>&);
template std::vector<double> computeSectionEntropy<32>(const std::string&, const PeHeaderT<32>&);
template std::vector<double> computeSectionEntropy<64>(const std::string&, const PeHeaderT<64>&);
template WholeFileFigures readWholeFileFigures<32>(const std::string&, const PeHeaderT<32>&,
                                                   WholeFileParts, std::int32_t);
template WholeFileFigures readWholeFileFigures<64>(const std::string&, const PeHeaderT<64>&,
                                                   WholeFileParts, std::int32_t);
template std::optional<Overlay> findOverlay<32>(ByteView, const PeHeaderT<32>&);
template std::optional<Overlay> findOverlay<64>(ByteView, const PeHeaderT<64>&);
template std::vector<double> computeSectionEntropy<32>(ByteView, const PeHeaderT<32>&);
template std::vector<double> computeSectionEntropy<64>(ByteView, const PeHeaderT<64>&);
template WholeFileFigures readWholeFileFigures<32>(ByteView, const PeHeaderT<32>&, WholeFileParts);
template WholeFileFigures readWholeFileFigures<64>(ByteView, const PeHeaderT<64>&, WholeFileParts);

}  // namespace Kesto
