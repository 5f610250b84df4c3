// Windowed reads at arbitrary offsets of an open file stream.
#include "FileWindow.h"

#include <algorithm>

#include "FileIo.h"

namespace Kesto {

// Serves small reads from one buffer that refill moves to the requested offset on a miss. Callers
// check ranges first: an offset past the file size would wrap the subtraction below. WindowedFile
// makes that check for its first block while it is being built.
void FileWindow::refill(std::uint32_t offset) {
    const std::uint32_t length = std::min(kCapacity, m_fileSize - offset);
    m_buffer.resize(length);
    m_stream.seekg(offset, std::ios::beg);
    m_stream.read(reinterpret_cast<char*>(m_buffer.data()), static_cast<std::streamsize>(length));
    // What the read did not deliver is 0, as in a block that readBytes fills.
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(m_stream.gcount(), 0));
    // If 100 bytes were wanted and 60 came, bytes 60 to 99 are cleared, since resize may have kept
    // old content there.
    std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(got, length)),
              m_buffer.end(), std::uint8_t{0});
    m_start = offset;
}

void FileWindow::read(std::uint32_t offset, std::uint32_t count, ByteVector& bytes) {
    if (count == 0) {
        bytes.clear();
        return;
    }
    // Such a block could never fit, so refilling would not help.
    if (count > kCapacity) {
        bytes = readBytes(m_stream, offset, count);
        return;
    }
    if (!holds(offset, count)) {
        refill(offset);
    }
    const auto first = m_buffer.begin() + static_cast<std::ptrdiff_t>(offset - m_start);
    bytes.assign(first, first + count);
}

ByteVector FileWindow::read(std::uint32_t offset, std::uint32_t count) {
    ByteVector bytes;
    read(offset, count, bytes);
    return bytes;
}

std::span<const std::uint8_t> FileWindow::from(std::uint32_t offset) {
    if (!holds(offset, 1)) {
        refill(offset);
    }
    const std::uint32_t skip = offset - m_start;
    return {m_buffer.data() + skip, m_buffer.size() - skip};
}

namespace {

// The stream of `file` once the file holds the block.
std::ifstream& checkedStream(InputFile& file, std::uint32_t offset, std::uint32_t size,
                             std::int32_t location) {
    file.requireBlock(offset, size, location);
    return file.stream();
}

}  // namespace

// m_file must be declared before m_window, which takes its stream and size; the range check runs
// before the window exists.
WindowedFile::WindowedFile(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                           const BlockSites& sites)
    : m_file(fileName, sites.unit, sites.cannotOpen),
      m_window(checkedStream(m_file, offset, size, sites.pastEnd), m_file.size()) {}

}  // namespace Kesto
