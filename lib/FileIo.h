// The open, read and write steps that every component's file access shares. Internal to
// the library: not installed.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <kesto/FileHelpers.h>
#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// A file opened for unbuffered binary reading for the span of one component's read,
// and closed when the object goes: the one way the components open a file to read it.
// Building a std::ifstream (its locale and facets) costs about as much as the open
// itself, so closed streams are kept and reopened, taken from one pool that every thread
// shares. Every read through the stream goes straight into the caller's memory. Throws
// CannotOpenFile(unit, location) when the file cannot be opened; the range checks throw
// InvalidFormat with the same unit.
class InputFile {
  public:
    InputFile(const std::string& fileName, std::int32_t unit, std::int32_t location);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::ifstream& stream() noexcept { return *m_stream; }

    // The file's size as seekToEnd gives it, taken with one seek the first time (or by
    // readHead) and kept.
    std::uint32_t size();
    // Throws InvalidFormat(unit, location) unless the file holds the `length` bytes at
    // file offset `offset`.
    void requireBlock(std::uint64_t offset, std::uint64_t length, std::int32_t location);
    // readBytes at file offset `offset`, which the caller has checked.
    ByteVector read(std::uint32_t offset, std::uint32_t length);
    // readHead on the freshly opened file; the size it finds is kept.
    ByteVector readHead(std::uint32_t length);

  private:
    std::unique_ptr<std::ifstream> m_stream;
    std::int32_t m_unit;
    std::optional<std::uint32_t> m_size;
};

// Throw sites of a plain directory read, all with the component's unit.
struct BlockSites {
    std::int32_t unit;
    std::int32_t cannotOpen;  // CannotOpenFile: the file cannot be opened
    std::int32_t pastEnd;     // InvalidFormat: the file ends before offset + size
};

// The steps of a plain directory read, in the order every component takes them: opens
// `fileName`, checks that the file holds the `size` bytes at file offset `offset`, and
// reads the first `length` of them (all of them when `length` is omitted). Components
// whose parse uses only a fixed head of their block read just that head.
ByteVector readFileBlock(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                         const BlockSites& sites);
ByteVector readFileBlock(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                         const BlockSites& sites, std::uint32_t length);

// Size of the file behind `stream`, truncated to 32 bits, found with one seek to the end,
// where the stream is left: for the components, which seek to their block next, so that
// the position need not be noted and restored as fileSize does. A stream that cannot
// seek yields 0xFFFFFFFF, as with fileSize.
std::uint32_t seekToEnd(std::ifstream& stream);

// The first `length` bytes of a freshly opened file, with its size (as seekToEnd) in
// `size`, in one read and one seek: the bytes are read first, from the start, then the
// size is taken. They are what readBytes(stream, 0, length) gives: zero past the end of
// the file, and all zero when the stream cannot seek (readBytes' seek would fail).
// Callers check the size before they use the bytes, as they would before readBytes.
ByteVector readHead(std::ifstream& stream, std::uint32_t length, std::uint32_t& size);

// Reads `size` bytes at file offset `offset` of an open stream. The caller has checked
// that the file holds them, so the allocation is bounded by the file's size.
ByteVector readBytes(std::ifstream& stream, std::uint32_t offset, std::uint32_t size);

// Writes `bytes` at file offset `offset`, keeping the rest of the file: opens it for
// update, else creates it; throws CannotOpenFile(unit, location) when both fail. A
// failing write after a successful open is not reported.
void writeBytesAt(const std::string& fileName, std::uint32_t offset, const ByteVector& bytes,
                  std::int32_t unit, std::int32_t location);

}  // namespace Kesto
