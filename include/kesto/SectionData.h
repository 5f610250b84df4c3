// What the raw data of the sections tells beyond the section table: the overlay (the
// bytes of the file after the last section's raw data, where installers and signatures
// keep their payload) and the Shannon entropy of each section's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// Throw sites of these reads, unit 7 (the section table's).
inline constexpr std::int32_t kLocationOverlayCannotOpen = 950;
inline constexpr std::int32_t kLocationEntropyCannotOpen = 951;
inline constexpr std::int32_t kLocationWholeFileCannotOpen = 952;

struct Overlay {
    std::uint32_t offset = 0;  // file offset of the first byte after the last section
    std::uint32_t size = 0;    // bytes from there to the end of the file, at least 1
};

// The overlay of the file whose header is `peHeader`, or nothing when the sections' raw
// data (or, without any, the headers up to the end of the section table) reach the
// end of the file. Sections without raw data do not count. CannotOpenFile (950).
template <int bits>
std::optional<Overlay> findOverlay(const std::string& fileName, const PeHeaderT<bits>& peHeader);
// The same for the bytes of a whole file.
template <int bits>
std::optional<Overlay> findOverlay(ByteView image, const PeHeaderT<bits>& peHeader);

// Shannon entropy in bits per byte (0 to 8) of `bytes`; 0 for no bytes.
double shannonEntropy(std::span<const std::uint8_t> bytes);

// The entropy of each section's raw data, in section table order: the SizeOfRawData
// bytes at PointerToRawData, as far as the file holds them (0 for none). Reads the file
// in blocks, so the memory taken does not grow with the sections. CannotOpenFile (951).
template <int bits>
std::vector<double> computeSectionEntropy(const std::string& fileName,
                                          const PeHeaderT<bits>& peHeader);
template <int bits>
std::vector<double> computeSectionEntropy(ByteView image, const PeHeaderT<bits>& peHeader);

// Which of the figures that need every byte of the file readWholeFileFigures computes.
struct WholeFileParts {
    bool entropy = true;
    bool checksum = true;
};

// The figures of one file that need its bytes, not just its headers, from one pass over
// the file's bytes in large blocks of a fixed size: each section's entropy (as
// computeSectionEntropy; empty unless asked), the PE checksum of the whole file with its
// CheckSum field counted as 0 (as computePeChecksum; none unless asked), and the overlay
// (as findOverlay). A file with very many sections is passed over once for each group of
// them, so that the count tables held at once stay few. CannotOpenFile (`location`).
struct WholeFileFigures {
    std::vector<double> sectionEntropy;
    std::optional<std::uint32_t> checksum;
    std::optional<Overlay> overlay;
};

template <int bits>
WholeFileFigures readWholeFileFigures(const std::string& fileName, const PeHeaderT<bits>& peHeader,
                                      WholeFileParts parts,
                                      std::int32_t location = kLocationWholeFileCannotOpen);
// The same for the bytes of a whole file.
template <int bits>
WholeFileFigures readWholeFileFigures(ByteView image, const PeHeaderT<bits>& peHeader,
                                      WholeFileParts parts);

extern template std::optional<Overlay> findOverlay<32>(const std::string&, const PeHeaderT<32>&);
extern template std::optional<Overlay> findOverlay<64>(const std::string&, const PeHeaderT<64>&);
extern template std::vector<double> computeSectionEntropy<32>(const std::string&,
                                                              const PeHeaderT<32>&);
extern template std::vector<double> computeSectionEntropy<64>(const std::string&,
                                                              const PeHeaderT<64>&);
extern template WholeFileFigures readWholeFileFigures<32>(const std::string&, const PeHeaderT<32>&,
                                                          WholeFileParts, std::int32_t);
extern template WholeFileFigures readWholeFileFigures<64>(const std::string&, const PeHeaderT<64>&,
                                                          WholeFileParts, std::int32_t);
extern template std::optional<Overlay> findOverlay<32>(ByteView, const PeHeaderT<32>&);
extern template std::optional<Overlay> findOverlay<64>(ByteView, const PeHeaderT<64>&);
extern template std::vector<double> computeSectionEntropy<32>(ByteView, const PeHeaderT<32>&);
extern template std::vector<double> computeSectionEntropy<64>(ByteView, const PeHeaderT<64>&);
extern template WholeFileFigures readWholeFileFigures<32>(ByteView, const PeHeaderT<32>&,
                                                          WholeFileParts);
extern template WholeFileFigures readWholeFileFigures<64>(ByteView, const PeHeaderT<64>&,
                                                          WholeFileParts);

}  // namespace Kesto
