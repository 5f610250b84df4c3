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

// The size of the pieces the scan takes at a time.
constexpr std::uint32_t kScanBlock = 256 * 1024;
// The scan keeps the byte counts of the file up to each of a few edges, so that a
// section's counts are a difference of two of them plus the bytes between each of its
// ends and the edge nearest to it: however many sections there are, and however they
// overlap, the work is one pass over the file plus few bytes per section. The edges are
// where the sections begin and end, so that a section is exactly two tables, as long as
// there are no more than 4096 of them (4 MiB of tables); past that, every 4 KiB, more
// in files above 16 MiB so that still no more than 4096 tables are kept.
constexpr std::uint64_t kCountBlock = 4096;
constexpr std::size_t kMaxCountEdges = 4096;

using Histogram = std::array<std::uint64_t, 256>;

// The counts are kept in eight tables of 16-bit counters, each byte counted in one of
// them, and summed when read (small tables count faster). Each table counts at most one
// byte in eight of a call and two more of its last 15, so they hold the counts of
// kLaneSpan bytes (32 Ki a table) and of the two bytes of each of the pass's few
// thousand pieces, and are summed at least that often.
constexpr std::size_t kLaneCount = 8;
using Lanes = std::array<std::array<std::uint16_t, 256>, kLaneCount>;
constexpr std::size_t kLaneSpan = std::size_t{256} << 10;

// Adds the byte counts of `bytes`, at most kLaneSpan, to `lanes`. An increment of a counter
// has to wait for the one before it of the same counter, and runs of one value (zero
// fill, padding) are common: with the bytes spread over eight tables, each next byte of
// a run updates another counter, and sixteen bytes a step give the processor as many
// independent updates to overlap.
void addLaneCounts(Lanes& lanes, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
            ++lanes[lane][data[i + lane]];
            ++lanes[lane][data[i + kLaneCount + lane]];
        }
    }
    for (; i < size; ++i) {
        ++lanes[i % kLaneCount][data[i]];
    }
}

// Adds the lanes' counts of each value to `counts`.
template <typename Count>
void addLaneSums(const Lanes& lanes, std::array<Count, 256>& counts) {
    for (const auto& lane : lanes) {
        for (std::size_t value = 0; value < 256; ++value) {
            counts[value] += lane[value];
        }
    }
}

// Adds the byte counts of `bytes` to `counts`, through lanes summed every kLaneSpan.
void addCounts(Histogram& counts, std::span<const std::uint8_t> bytes) {
    for (std::size_t start = 0; start < bytes.size(); start += kLaneSpan) {
        Lanes lanes{};
        addLaneCounts(lanes, bytes.subspan(start, std::min(kLaneSpan, bytes.size() - start)));
        addLaneSums(lanes, counts);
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

// The overlay of a file of `length` bytes whose header is `peHeader`.
template <int bits>
std::optional<Overlay> overlayOf(const PeHeaderT<bits>& peHeader, std::uint32_t length) {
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

// The bytes of one section that the file holds: [begin, end) with end > begin.
struct SectionBytes {
    std::size_t index;
    std::uint64_t begin;
    std::uint64_t end;
};

template <int bits>
std::vector<SectionBytes> sectionsWithBytes(const PeHeaderT<bits>& peHeader, std::uint32_t length) {
    std::vector<SectionBytes> sections;
    for (std::uint16_t i = 0; i < peHeader.getSectionCount(); ++i) {
        const SectionHeader& section = peHeader.getSectionHeader(i);
        if (section.PointerToRawData < length && section.SizeOfRawData != 0) {
            const std::uint64_t size =
                std::min(section.SizeOfRawData, length - section.PointerToRawData);
            sections.push_back({i, section.PointerToRawData, section.PointerToRawData + size});
        }
    }
    return sections;
}

// Adds the byte counts of the image's bytes [begin, end), which it holds, to `counts`.
void addImageCounts(ByteView image, std::uint64_t begin, std::uint64_t end, Histogram& counts) {
    addCounts(counts, image.sub(begin, end - begin).span());
}

// Where the counts of the bytes before them are kept, for sections of the bytes up to
// `end`: 0, the edges of the sections when they are few, else the edges of blocks, and
// `end`, in order and each once.
std::vector<std::uint64_t> countEdges(const std::vector<SectionBytes>& sections,
                                      std::uint64_t end) {
    std::vector<std::uint64_t> edges{0};
    if (sections.size() * 2 < kMaxCountEdges) {
        for (const SectionBytes& section : sections) {
            edges.push_back(section.begin);
            edges.push_back(section.end);
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    } else {
        const std::uint64_t block =
            std::max(kCountBlock, (end + kMaxCountEdges - 1) / kMaxCountEdges);
        for (std::uint64_t edge = block; edge < end; edge += block) {
            edges.push_back(edge);
        }
    }
    if (edges.back() != end) {
        edges.push_back(end);
    }
    return edges;
}

// The byte counts of the file from its start up to each of its count edges, filled by
// one pass over the bytes in order.
class EdgeCounts {
  public:
    using Table = std::array<std::uint32_t, 256>;  // the file is below 4 GiB

    // `edges` as countEdges gives them; the last one is the end of the counted bytes.
    explicit EdgeCounts(std::vector<std::uint64_t> edges) : m_edges(std::move(edges)) {
        m_prefix.reserve(m_edges.size());
        m_prefix.emplace_back();
    }

    // Counts the next bytes of the file; the bytes past the last edge are left out.
    void add(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty() && m_prefix.size() < m_edges.size()) {
            const std::uint64_t next = m_edges[m_prefix.size()];
            const auto take = static_cast<std::size_t>(
                std::min<std::uint64_t>({bytes.size(), next - m_counted, kLaneSpan - m_inLanes}));
            addLaneCounts(m_lanes, bytes.first(take));
            m_counted += take;
            m_inLanes += take;
            bytes = bytes.subspan(take);
            if (m_inLanes == kLaneSpan) {
                addLaneSums(m_lanes, m_summed);
                m_lanes = {};
                m_inLanes = 0;
            }
            if (m_counted == next) {
                // The counts from the start of the file: those summed and those in the lanes.
                Table& table = m_prefix.emplace_back(m_summed);
                addLaneSums(m_lanes, table);
            }
        }
    }

    // The counts of the file's bytes [begin, end), which the counted bytes hold: from the
    // tables at the edges nearest to both ends, and the bytes between each end and its
    // edge; a range shorter than those bytes is counted from its own.
    Histogram rangeCounts(ByteView image, std::uint64_t begin, std::uint64_t end) const {
        Histogram counts{};
        const std::size_t low = nearestEdge(begin);
        const std::size_t high = nearestEdge(end);
        const std::uint64_t lowEdge = m_edges[low];
        const std::uint64_t highEdge = m_edges[high];
        const std::uint64_t aside = (std::max(begin, lowEdge) - std::min(begin, lowEdge)) +
                                    (std::max(end, highEdge) - std::min(end, highEdge));
        if (aside >= end - begin) {
            addImageCounts(image, begin, end, counts);
            return counts;
        }
        // Bytes in the range but outside the edges are added, bytes inside the edges but
        // outside the range taken away (the sums wrap, the results do not).
        Histogram added{};
        Histogram removed{};
        addImageCounts(image, std::min(begin, lowEdge), std::max(begin, lowEdge),
                       begin < lowEdge ? added : removed);
        addImageCounts(image, std::min(end, highEdge), std::max(end, highEdge),
                       highEdge < end ? added : removed);
        for (std::size_t value = 0; value < 256; ++value) {
            counts[value] = std::uint64_t{m_prefix[high][value]} - m_prefix[low][value] +
                            added[value] - removed[value];
        }
        return counts;
    }

  private:
    // The index of the edge nearest to `position`, at most the last edge.
    std::size_t nearestEdge(std::uint64_t position) const {
        const auto above = std::lower_bound(m_edges.begin(), m_edges.end(), position);
        if (above == m_edges.end()) {
            return m_edges.size() - 1;
        }
        const auto index = static_cast<std::size_t>(above - m_edges.begin());
        if (index > 0 && position - m_edges[index - 1] < *above - position) {
            return index - 1;
        }
        return index;
    }

    std::vector<std::uint64_t> m_edges;
    std::uint64_t m_counted = 0;
    std::size_t m_inLanes = 0;  // bytes counted in the lanes, not yet in m_summed
    Lanes m_lanes{};
    Table m_summed{};
    std::vector<Table> m_prefix;  // m_prefix[k]: the counts of the bytes before edge k
};

// The entropy of each section in `sections` into `entropy`, by its index; sections of
// the same bytes are computed once.
void sectionEntropy(ByteView image, const EdgeCounts& counts, std::vector<SectionBytes> sections,
                    std::vector<double>& entropy) {
    std::sort(sections.begin(), sections.end(), [](const SectionBytes& a, const SectionBytes& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const SectionBytes& section = sections[s];
        if (s > 0 && section.begin == sections[s - 1].begin && section.end == sections[s - 1].end) {
            entropy[section.index] = entropy[sections[s - 1].index];
            continue;
        }
        entropy[section.index] = entropyOf(counts.rangeCounts(image, section.begin, section.end),
                                           section.end - section.begin);
    }
}

}  // namespace

template <int bits>
std::optional<Overlay> findOverlay(const std::string& fileName, const PeHeaderT<bits>& peHeader) {
    return findOverlay(
        ImageBytes::readFile(fileName, Units::PeHeader, kLocationOverlayCannotOpen).view(),
        peHeader);
}

template <int bits>
std::optional<Overlay> findOverlay(ByteView image, const PeHeaderT<bits>& peHeader) {
    return overlayOf(peHeader, static_cast<std::uint32_t>(image.size()));
}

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

template <int bits>
WholeFileFigures readWholeFileFigures(ByteView image, const PeHeaderT<bits>& peHeader,
                                      WholeFileParts parts) {
    const auto length = static_cast<std::uint32_t>(image.size());
    WholeFileFigures figures;
    figures.overlay = overlayOf(peHeader, length);
    std::vector<SectionBytes> sections;
    if (parts.entropy) {
        figures.sectionEntropy.assign(peHeader.getSectionCount(), 0.0);
        sections = sectionsWithBytes(peHeader, length);
    }
    // CheckSum is 64 bytes into the optional header of either width.
    std::optional<PeChecksum> checksum;
    if (parts.checksum) {
        checksum.emplace(peHeader.getPeHeaderOffset() + 24 + 64);
    }
    std::uint64_t countedEnd = 0;
    for (const SectionBytes& section : sections) {
        countedEnd = std::max(countedEnd, section.end);
    }
    // One pass over the file, or over its bytes up to the end of the last section when
    // only the entropy is asked for.
    const std::uint64_t scanEnd = checksum ? length : countedEnd;
    EdgeCounts counts(countEdges(sections, countedEnd));
    for (std::uint64_t at = 0; at < scanEnd; at += kScanBlock) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, scanEnd - at));
        const std::span<const std::uint8_t> block = image.sub(at, size).span();
        if (checksum) {
            checksum->add(block);
        }
        if (at < countedEnd) {
            counts.add(block);
        }
    }
    if (checksum) {
        figures.checksum = checksum->value();
    }
    sectionEntropy(image, counts, std::move(sections), figures.sectionEntropy);
    return figures;
}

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
