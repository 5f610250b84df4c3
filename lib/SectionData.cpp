// The overlay and the section entropy.
#include <kesto/SectionData.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>

#include "FileIo.h"

namespace Kesto {
namespace {

constexpr std::uint32_t kEntropyBlock = 64 * 1024;

using Histogram = std::array<std::uint64_t, 256>;

// Adds the byte counts of `bytes` to `counts`. Four tables, one for each byte of a group
// of four, so that a run of one value (zero fill is common) updates four counters in
// turn instead of waiting on one; the tables are 32-bit and summed every 1 MiB.
void addCounts(Histogram& counts, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t start = 0; start < bytes.size(); start += kChunk) {
        const std::span<const std::uint8_t> chunk =
            bytes.subspan(start, std::min(kChunk, bytes.size() - start));
        std::array<std::array<std::uint32_t, 256>, 4> lanes{};
        const std::size_t whole = chunk.size() - chunk.size() % 4;
        for (std::size_t i = 0; i < whole; i += 4) {
            ++lanes[0][chunk[i]];
            ++lanes[1][chunk[i + 1]];
            ++lanes[2][chunk[i + 2]];
            ++lanes[3][chunk[i + 3]];
        }
        for (std::size_t i = whole; i < chunk.size(); ++i) {
            ++lanes[0][chunk[i]];
        }
        for (std::size_t value = 0; value < 256; ++value) {
            counts[value] += std::uint64_t{lanes[0][value]} + lanes[1][value] + lanes[2][value] +
                             lanes[3][value];
        }
    }
}

double entropyOf(const Histogram& counts, std::uint64_t total) {
    if (total == 0) {
        return 0.0;
    }
    double entropy = 0.0;
    for (const std::uint64_t count : counts) {
        if (count != 0) {
            const double p = static_cast<double>(count) / static_cast<double>(total);
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

}  // namespace

template <int bits>
std::optional<Overlay> findOverlay(const std::string& fileName, const PeHeaderT<bits>& peHeader) {
    InputFile file(fileName, Units::PeHeader, kLocationOverlayCannotOpen);
    const std::uint32_t length = file.size();
    std::uint64_t end = std::uint64_t{peHeader.getPeHeaderOffset()} +
                        PeHeaderT<bits>::kNtHeadersSize +
                        std::uint64_t{kSectionHeaderSize} * peHeader.getSectionCount();
    for (std::uint16_t i = 0; i < peHeader.getSectionCount(); ++i) {
        const SectionHeader& section = peHeader.getSectionHeader(i);
        if (section.SizeOfRawData != 0) {
            end = std::max(end, std::uint64_t{section.PointerToRawData} + section.SizeOfRawData);
        }
    }
    if (end >= length) {
        return std::nullopt;
    }
    return Overlay{static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(length - end)};
}

double shannonEntropy(std::span<const std::uint8_t> bytes) {
    Histogram counts{};
    addCounts(counts, bytes);
    return entropyOf(counts, bytes.size());
}

template <int bits>
std::vector<double> computeSectionEntropy(const std::string& fileName,
                                          const PeHeaderT<bits>& peHeader) {
    InputFile file(fileName, Units::PeHeader, kLocationEntropyCannotOpen);
    const std::uint32_t length = file.size();
    std::vector<double> entropies;
    entropies.reserve(peHeader.getSectionCount());
    for (std::uint16_t i = 0; i < peHeader.getSectionCount(); ++i) {
        const SectionHeader& section = peHeader.getSectionHeader(i);
        Histogram counts{};
        std::uint64_t total = 0;
        if (section.PointerToRawData < length) {
            total = std::min(section.SizeOfRawData, length - section.PointerToRawData);
            for (std::uint64_t done = 0; done < total; done += kEntropyBlock) {
                const auto block = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(kEntropyBlock, total - done));
                const ByteVector bytes =
                    file.read(static_cast<std::uint32_t>(section.PointerToRawData + done), block);
                addCounts(counts, bytes);
            }
        }
        entropies.push_back(entropyOf(counts, total));
    }
    return entropies;
}

template std::optional<Overlay> findOverlay<32>(const std::string&, const PeHeaderT<32>&);
template std::optional<Overlay> findOverlay<64>(const std::string&, const PeHeaderT<64>&);
template std::vector<double> computeSectionEntropy<32>(const std::string&, const PeHeaderT<32>&);
template std::vector<double> computeSectionEntropy<64>(const std::string&, const PeHeaderT<64>&);

}  // namespace Kesto
