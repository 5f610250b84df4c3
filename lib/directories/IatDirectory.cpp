// Reading, rebuilding and writing the import address table directory.
#include <kesto/IatDirectory.h>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {

// Holds the import address table as a plain list of 32-bit values, read from an image block and
// written back in the same order. The file overloads only load or store bytes around the in-memory
// ones. A zero size or offset leaves the current list untouched.
void IatDirectory::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size) {
    if (size == 0 || offset == 0) {
        return;
    }
    read(ImageBytes::readFile(fileName, Units::IatDirectory, kLocationCannotOpen).view(), offset,
         size);
}

void IatDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size == 0 || offset == 0) {
        return;
    }
    InputBuffer buffer(blockOf(image, offset, size, Units::IatDirectory, kLocationBlockPastEnd));
    // Trailing bytes that do not fill a value are ignored: size 10 gives two entries. An 8-byte
    // PE32+ slot takes up two entries.
    std::vector<std::uint32_t> addresses(size / 4);
    for (std::uint32_t& address : addresses) {
        buffer >> address;
    }
    // Swapped in last, so a block outside the image leaves the old list.
    m_addresses.swap(addresses);
}

void IatDirectory::rebuild(ByteVector& buffer) const {
    OutputBuffer out(buffer);
    for (std::uint32_t address : m_addresses) {
        out << address;
    }
}

void IatDirectory::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::IatDirectory, kLocationCannotWrite);
}

}  // namespace Kesto
