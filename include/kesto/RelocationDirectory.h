// The base relocation table (data directory entry 5): blocks of raw 16-bit entries,
// one block per page, the same for PE32 and PE32+ images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One block of the table: the page it relocates and its raw entries (type in the top
// 4 bits, offset within the page in the low 12, kept together as stored).
struct RelocationBlock {
    std::uint32_t VirtualAddress = 0;  // relative virtual address of the page
    std::uint32_t SizeOfBlock = 0;     // as read or set, head included; never recomputed
    std::vector<std::uint16_t> entries;
};

class RelocationDirectory {
  public:
    // Throw sites, unit 8.
    static constexpr std::int32_t kLocationSizeBelowBlockHead = 27;
    static constexpr std::int32_t kLocationCannotOpen = 35;
    static constexpr std::int32_t kLocationFileTooShort = 40;
    static constexpr std::int32_t kLocationCannotWrite = 163;

    // On-disk size of a block head: VirtualAddress and SizeOfBlock.
    static constexpr std::uint32_t kBlockHeadSize = 8;

    // Replaces the block list with the table of `size` bytes at file offset `offset`.
    // Throws InvalidFormat for a size below 8 (27, before the file is opened) or a file
    // that ends before offset + size (40), CannotOpenFile (35). The walk ends after a
    // block whose VirtualAddress is 0 (kept), at the end of the bytes, or before a block
    // that is malformed: SizeOfBlock below 8, or a head or entries that would run past
    // `size` (that block and what follows are not kept). A throw leaves the old list.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the on-disk table; SizeOfBlock is written as
    // stored, whatever the entries that follow it.
    void rebuild(ByteVector& bytes) const;
    // 8 per block plus 2 per entry: the length of the rebuilt table.
    std::uint32_t size() const noexcept;
    // Writes the rebuilt table at file offset `offset`, keeping the file's other bytes;
    // creates the file when it does not exist. CannotOpenFile (163) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    // Indices are not checked: keep `block` below getNumberOfBlocks() and `entry` below
    // getNumberOfEntries(block).
    std::uint32_t getNumberOfBlocks() const noexcept {
        return static_cast<std::uint32_t>(m_blocks.size());
    }
    std::uint32_t getBlockVirtualAddress(std::uint32_t block) const noexcept {
        return m_blocks[block].VirtualAddress;
    }
    std::uint32_t getSizeOfBlock(std::uint32_t block) const noexcept {
        return m_blocks[block].SizeOfBlock;
    }
    std::uint32_t getNumberOfEntries(std::uint32_t block) const noexcept {
        return static_cast<std::uint32_t>(m_blocks[block].entries.size());
    }
    std::uint16_t getEntry(std::uint32_t block, std::uint32_t entry) const noexcept {
        return m_blocks[block].entries[entry];
    }
    void setBlockVirtualAddress(std::uint32_t block, std::uint32_t value) noexcept {
        m_blocks[block].VirtualAddress = value;
    }
    void setSizeOfBlock(std::uint32_t block, std::uint32_t value) noexcept {
        m_blocks[block].SizeOfBlock = value;
    }
    void setEntry(std::uint32_t block, std::uint32_t entry, std::uint16_t value) noexcept {
        m_blocks[block].entries[entry] = value;
    }
    // The entry operations leave SizeOfBlock alone; a caller that changes the entries
    // sets it itself.
    void addEntry(std::uint32_t block, std::uint16_t value);
    // Removes every entry equal to `value`, keeping the order of the rest.
    void removeEntry(std::uint32_t block, std::uint16_t value);

  private:
    std::vector<RelocationBlock> m_blocks;
};

}  // namespace Kesto
