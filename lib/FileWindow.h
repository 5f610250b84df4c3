// Reads at arbitrary offsets of an open file stream through one bounded buffer, so that
// a reader walking many small table entries and names costs a seek and a read per
// window instead of one per entry.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include <kesto/buffer/ByteVector.h>

#include "FileIo.h"

namespace Kesto {

// Serves the bytes of [0, fileSize) of a stream. A request outside the buffered window
// refills it with one seek and one read of at most kCapacity bytes starting at the
// request, never past fileSize. The bytes handed out are those a seek and a read of the
// stream give: a read that the file cannot satisfy (it shrank after its size was taken)
// leaves zeros, as it does for a plain stream read, and the stream stays failed. Holds a
// reference to the stream, which must outlive the window; not copyable.
class FileWindow {
  public:
    static constexpr std::uint32_t kCapacity = 16 * 1024;

    // `fileSize` is the stream's size (fileSize(stream)); no request reaches past it.
    FileWindow(std::ifstream& stream, std::uint32_t fileSize) noexcept
        : m_stream(stream), m_fileSize(fileSize) {}
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    std::uint32_t fileSize() const noexcept { return m_fileSize; }

    // Replaces the content of `bytes` with the `count` bytes at file offset `offset`.
    // The caller has checked fits(offset, count, fileSize()); a block larger than the
    // window is read straight from the stream and leaves the window as it was.
    void read(std::uint32_t offset, std::uint32_t count, ByteVector& bytes);
    ByteVector read(std::uint32_t offset, std::uint32_t count);

    // The bytes from file offset `offset` to the end of the window, refilled to start at
    // `offset` when it lies outside; at least one byte, never past the end of the file.
    // Requires offset < fileSize(). Valid until the next call.
    std::span<const std::uint8_t> from(std::uint32_t offset);

  private:
    // Makes the window start at `offset` (below fileSize) and hold what follows.
    void refill(std::uint32_t offset);
    bool holds(std::uint64_t offset, std::uint64_t count) const noexcept {
        return offset >= m_start && fits(offset - m_start, count, m_buffer.size());
    }

    std::ifstream& m_stream;
    std::uint32_t m_fileSize;
    std::uint32_t m_start = 0;  // file offset of m_buffer[0]
    ByteVector m_buffer;        // the window; empty until the first refill
};

// A file opened for one component's read, checked to hold the `size` bytes at file
// offset `offset`, and a window over it: InputFile's open and range check (throwing
// as readFileBlock does, at `sites`), for the readers that follow pointers all over the
// file. Not copyable.
class WindowedFile {
  public:
    WindowedFile(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                 const BlockSites& sites);

    FileWindow& window() noexcept { return m_window; }

  private:
    InputFile m_file;
    FileWindow m_window;
};

}  // namespace Kesto
