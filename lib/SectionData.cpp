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
    for (const std::uint8_t byte : bytes) {
        ++counts[byte];
    }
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
                for (const std::uint8_t byte : bytes) {
                    ++counts[byte];
                }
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
