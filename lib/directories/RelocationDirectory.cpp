// Reading, changing, rebuilding and writing the base relocation table.
#include <kesto/RelocationDirectory.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {

void RelocationDirectory::read(const std::string& fileName, std::uint32_t offset,
                               std::uint32_t size) {
    if (size < kBlockHeadSize) {
        throw Exceptions::InvalidFormat(Units::RelocationDirectory, kLocationSizeBelowBlockHead);
    }
    read(ImageBytes::readFile(fileName, Units::RelocationDirectory, kLocationCannotOpen).view(),
         offset, size);
}

void RelocationDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size < kBlockHeadSize) {
        throw Exceptions::InvalidFormat(Units::RelocationDirectory, kLocationSizeBelowBlockHead);
    }
    InputBuffer buffer(
        blockOf(image, offset, size, Units::RelocationDirectory, kLocationFileTooShort));

    std::vector<RelocationBlock> blocks;
    while (buffer.getPosition() < size) {
        // Trailing bytes too short for a head end the table.
        if (!fits(buffer.getPosition(), kBlockHeadSize, size)) {
            break;
        }
        RelocationBlock block;
        buffer >> block.VirtualAddress >> block.SizeOfBlock;
        // A SizeOfBlock below the head would make (SizeOfBlock - 8) / 2 about two billion
        // entries; one whose entries run past the table has lost its end. Neither can be
        // read, and nothing after it can be trusted to start where it should.
        if (block.SizeOfBlock < kBlockHeadSize) {
            break;
        }
        const std::uint32_t count = (block.SizeOfBlock - kBlockHeadSize) / 2;
        if (!fits(buffer.getPosition(), std::uint64_t{count} * 2, size)) {
            break;
        }
        block.entries.resize(count);
        for (std::uint16_t& entry : block.entries) {
            buffer >> entry;
        }
        // The next block starts after the last entry taken, which is one byte short of
        // SizeOfBlock when SizeOfBlock is odd.
        const bool last = block.VirtualAddress == 0;
        blocks.push_back(std::move(block));
        if (last) {
            break;
        }
    }
    m_blocks.swap(blocks);
}

void RelocationDirectory::rebuild(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    for (const RelocationBlock& block : m_blocks) {
        buffer << block.VirtualAddress << block.SizeOfBlock;
        for (std::uint16_t entry : block.entries) {
            buffer << entry;
        }
    }
}

std::uint32_t RelocationDirectory::size() const noexcept {
    std::uint32_t total = 0;
    for (const RelocationBlock& block : m_blocks) {
        total += kBlockHeadSize + 2 * static_cast<std::uint32_t>(block.entries.size());
    }
    return total;
}

void RelocationDirectory::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::RelocationDirectory, kLocationCannotWrite);
}

void RelocationDirectory::addEntry(std::uint32_t block, std::uint16_t value) {
    m_blocks[block].entries.push_back(value);
}

void RelocationDirectory::removeEntry(std::uint32_t block, std::uint16_t value) {
    std::erase(m_blocks[block].entries, value);
}

}  // namespace Kesto
