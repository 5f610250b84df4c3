// Writing a changed resource tree back into a PE image held in memory, whatever the
// image's machine. The new directory goes where it fits: over the old one, into the
// grown last section, into the resource section grown where it is with the base
// relocation sections behind it moved up, or into a section added at the end (behind
// headers grown by FileAlignment when they have no room for its header). Everything
// the move touches follows: section and optional header sizes, the resource and
// relocation data directories, the file offsets into moved bytes (section raw data,
// debug data, the COFF symbol table), the overlay, the certificate table and the
// checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/ByteVector.h>

namespace Kesto {

struct ImageWriteOptions {
    // A signed image is refused unless this is set; then the certificate table is
    // removed and data directory 4 zeroed.
    bool stripSignature = false;
};

enum class ResourceLayout {
    InPlace,          // rebuilt at the resource section's address, within its raw data
    GrewLastSection,  // the resource section is the last one and was grown
    AddedSection,     // a new section at the end of the image holds the directory
    // The resource section grew where it is; the sections of base relocations that
    // followed it (in the address space and in the file) moved up behind it, their
    // bytes unchanged, and data directory 5 with them.
    MovedRelocations,
    // As AddedSection, behind headers grown by FileAlignment to hold the new section's
    // header: every section's raw data moved down by as much, its address unchanged.
    AddedSectionGrewHeaders,
};

// What a write did, beside the bytes.
struct ImageWriteSummary {
    ResourceLayout layout = ResourceLayout::InPlace;
    bool signatureStripped = false;
    // With a section added: the old resource section held nothing but the resources and
    // gave its raw data back (SizeOfRawData and PointerToRawData 0, its addresses kept),
    // instead of keeping its bytes under the name .oldrsrc.
    bool oldSectionReleased = false;
    bool checksumUpdated = false;  // the image had a non-zero checksum, recomputed
};

struct ImageWriteResult : ImageWriteSummary {
    ByteVector image;  // the whole new file
};

// A range of the input file.
struct InputRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The new file as new bytes followed by ranges of the input file, for a writer that
// copies the unchanged bytes (the overlay) from file to file instead of holding them.
struct ImageWritePlan : ImageWriteSummary {
    ByteVector head;               // the new file's first bytes
    std::vector<InputRange> tail;  // then these ranges of the input, in order
    std::uint64_t size = 0;        // of the new file: head and tail
    // Set when the checksum is still to be put in: its 4 bytes at this offset of the
    // head, summed over the head and the tail with the field taken as 0
    // (PeChecksum); the head holds 0 there.
    std::optional<std::uint32_t> checksumField;
};

// Throw sites, unit Units::ImageWriter.
namespace ImageWriterLocations {
// InvalidFormat: the image is not a PE32/PE32+ file whose headers and section table
// lie within its bytes.
inline constexpr std::int32_t kNotAnImage = 100;
// InvalidFormat: the tree was cut when read, so writing it would lose resources.
inline constexpr std::int32_t kTreeWasCut = 101;
// OperationFailed: the image carries a signature and stripSignature is not set.
inline constexpr std::int32_t kSigned = 102;
// InsufficientSpace: a section must be added and the headers have no room for one more
// section header, nor can they grow (the first section's address lies within the grown
// headers, a section's raw data starts within them, or bytes behind the section table
// are in use).
inline constexpr std::int32_t kNoHeaderRoom = 103;
// InvalidFormat: the resource data directory is empty or names no section.
inline constexpr std::int32_t kNoResourceDirectory = 104;
// InvalidFileAlignment / InvalidSectionAlignment: the header's alignment is 0 or not
// a power of two (or, for the file alignment, above the format's 64 KiB), so no
// section can be laid out.
inline constexpr std::int32_t kBadFileAlignment = 105;
inline constexpr std::int32_t kBadSectionAlignment = 106;
// InsufficientSpace: the new layout would exceed 32-bit sizes or addresses.
inline constexpr std::int32_t kImageTooLarge = 107;
// InvalidOffset: the certificate table does not lie behind the sections, within the file.
inline constexpr std::int32_t kBadCertificateTable = 108;
// InvalidFormat: the tree would not read back as it is: a table whose stored counts do
// not add up to its entries, a leaf whose stored Size is not the number of its bytes,
// or an id entry with bit 31 set (a read takes it for a name). makeConsistent on the
// changed elements brings the first two in line.
inline constexpr std::int32_t kTreeInconsistent = 109;
// InvalidFormat: SizeOfOptionalHeader is too small for the fields the optional header
// holds (its data directories, as NumberOfRvaAndSizes counts them): the section table,
// which the loader takes to follow the stated size, shares their bytes. The writer
// follows the loader: a longer optional header has its section table behind it, as
// the loader finds it (the library's readers keep taking it behind the standard size).
inline constexpr std::int32_t kUnusualOptionalHeader = 110;
}  // namespace ImageWriterLocations

// `image` is the whole file as read; `resources` the changed tree (its read must not
// have been cut). Returns the new file; `image` is not changed. Throws a library
// exception of Units::ImageWriter at the locations above, or InvalidFormat of the
// resource directory (unit 10) when the tree has no on-disk form.
ImageWriteResult writeResourceTree(const ByteVector& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options = {});
// The same on the file's own vector, which becomes the result's image: nothing is
// copied but the bytes that move (the overlay), provided the vector's capacity holds
// the new file (reserve the file's size plus the resources' growth, rounded up to the
// alignments, when reading it). On a throw, `image` is left as it was.
ImageWriteResult writeResourceTree(ByteVector&& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options = {});

// What a write into a block of memory did.
struct ImageBlockWrite : ImageWriteSummary {
    // Set when the new file was made in the block; else the block is as it was.
    bool written = false;
    std::size_t size = 0;  // of the new file, which the block must hold to be written
};

// The same in a block of memory that the caller holds: the file's `size` bytes at its
// start, and room behind them up to the block's end. When the new file fits the block
// it is made there, over the old one; when it does not, nothing changes and the result
// says how large a block it needs. The tree's leaves may refer into the block's bytes:
// they are read before anything changes. Throws as writeResourceTree does, leaving the
// block as it was, and std::invalid_argument when `size` exceeds the block.
ImageBlockWrite writeResourceTree(std::span<std::uint8_t> block, std::size_t size,
                                  const ResourceDirectory& resources,
                                  const ImageWriteOptions& options = {});

// How many of a file's first bytes planResourceTree needs, given at least its first
// `start.size()` bytes (64 KiB, or the whole of a smaller file, is a good first read) and
// the file's size: the headers, the section table and the sections' raw data, or the
// whole file where these do not make an image the writer can tell apart from its
// overlay. When `start` is too short to tell, a larger size to read before asking
// again; never more than `fileSize`.
std::uint64_t imageHeadSize(const ByteVector& start, std::uint64_t fileSize);

// The same layout as writeResourceTree for a file of `fileSize` bytes of which `head`
// holds the first imageHeadSize: the new file as new bytes and ranges of the input.
// Throws as writeResourceTree does.
ImageWritePlan planResourceTree(ByteVector&& head, std::uint64_t fileSize,
                                const ResourceDirectory& resources,
                                const ImageWriteOptions& options = {});

}  // namespace Kesto
