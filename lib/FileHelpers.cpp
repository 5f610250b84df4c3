// File sizes, name comparison, alignment and the shared open/read/write steps.
#include <kesto/FileHelpers.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <kesto/Exceptions.h>

#include "FileIo.h"

namespace Kesto {
namespace {

constexpr std::uint32_t kFailedSize = 0xFFFFFFFFu;

// Moves the read position to the end of the file and returns it, or -1 with the stream
// failed, as seekg(0, end) and tellg would leave it (a later seekg then does nothing).
std::streamoff endOf(std::istream& stream) {
    const std::streamoff end = stream.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    if (end < 0) {
        stream.setstate(std::ios::failbit);
    }
    return end;
}

// Size through the read position; a failed stream answers -1 and is not moved.
template <typename Stream>
std::uint32_t sizeThroughReadPosition(Stream& stream) {
    const std::streamoff position = stream.tellg();
    if (position < 0) {
        return kFailedSize;
    }
    // The seek to the end returns the position it reached, which is the size: no
    // separate tellg, which would cost the system one more seek.
    const std::streamoff end = endOf(stream);
    if (end < 0) {
        return kFailedSize;
    }
    stream.seekg(position, std::ios::beg);
    return static_cast<std::uint32_t>(end);
}

}  // namespace

std::uint32_t fileSize(std::ifstream& stream) { return sizeThroughReadPosition(stream); }

std::uint32_t fileSize(std::fstream& stream) { return sizeThroughReadPosition(stream); }

std::uint32_t fileSize(std::ofstream& stream) {
    const std::streamoff position = stream.tellp();
    if (position < 0) {
        return kFailedSize;
    }
    stream.seekp(0, std::ios::end);
    const std::streamoff end = stream.tellp();
    stream.seekp(position, std::ios::beg);
    return static_cast<std::uint32_t>(end);
}

std::uint32_t fileSize(const std::string& fileName) {
    std::fstream stream(fileName, std::ios::in | std::ios::out);
    stream.seekg(0, std::ios::end);
    return static_cast<std::uint32_t>(static_cast<std::streamoff>(stream.tellg()));
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return upper(static_cast<unsigned char>(x)) == upper(static_cast<unsigned char>(y));
           });
}

std::uint32_t alignOffset(std::uint32_t offset, std::uint32_t alignment) noexcept {
    if (alignment == 0) {
        return 0;
    }
    const std::uint32_t rest = offset % alignment;
    return rest == 0 ? offset : offset + alignment - rest;
}

namespace {

// Unbuffered: the components read each block once, straight into its byte vector. A
// stream buffer would cost an allocation per open and a read of a whole buffer (and a
// copy out of it) for every 64-byte header.
std::unique_ptr<std::ifstream> newUnbufferedStream() {
    auto stream = std::make_unique<std::ifstream>();
    stream->rdbuf()->pubsetbuf(nullptr, 0);
    return stream;
}

// Closed streams kept for the next reads, shared by every thread. Not one stream per
// thread in a thread_local: the static mingw-w64 runtime freed a thread's thread_local
// storage before it ran the destructors of the objects in it, so a thread_local stream
// was destroyed in freed memory at every worker thread's exit and corrupted the heap.
// ThreadExitOrder.cpp sets that order right where the linker keeps it; the pool leaves
// nothing to a thread's exit at all.
class StreamPool {
  public:
    // Room for every kept stream from the start, so giving one back never allocates.
    StreamPool() { m_closed.reserve(kKept); }

    std::unique_ptr<std::ifstream> take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed.empty()) {
                std::unique_ptr<std::ifstream> stream = std::move(m_closed.back());
                m_closed.pop_back();
                return stream;
            }
        }
        return newUnbufferedStream();
    }

    // Closed and cleared for the next read; the unbuffered setting stays.
    void giveBack(std::unique_ptr<std::ifstream> stream) noexcept {
        stream->close();
        stream->clear();
        std::lock_guard lock(m_mutex);
        if (m_closed.size() < kKept) {
            m_closed.push_back(std::move(stream));
        }
    }

  private:
    // As many as the reads that run at once in a busy process; more are closed for good.
    static constexpr std::size_t kKept = 64;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<std::ifstream>> m_closed;
};

// Never destroyed: a thread may still be reading while the process exits.
StreamPool& streamPool() {
    static StreamPool* const pool = new StreamPool;
    return *pool;
}

}  // namespace

InputFile::InputFile(const std::string& fileName, std::int32_t unit, std::int32_t location)
    : m_stream(streamPool().take()), m_unit(unit) {
    m_stream->open(fileName, std::ios::in | std::ios::binary);
    if (!*m_stream) {
        streamPool().giveBack(std::move(m_stream));
        throw Exceptions::CannotOpenFile(unit, location);
    }
}

InputFile::~InputFile() { streamPool().giveBack(std::move(m_stream)); }

std::uint32_t InputFile::size() {
    if (!m_size) {
        m_size = seekToEnd(*m_stream);
    }
    return *m_size;
}

void InputFile::requireBlock(std::uint64_t offset, std::uint64_t length, std::int32_t location) {
    if (!fits(offset, length, size())) {
        throw Exceptions::InvalidFormat(m_unit, location);
    }
}

ByteVector InputFile::read(std::uint32_t offset, std::uint32_t length) {
    return readBytes(*m_stream, offset, length);
}

ByteVector InputFile::readHead(std::uint32_t length) {
    std::uint32_t found = 0;
    ByteVector bytes = Kesto::readHead(*m_stream, length, found);
    m_size = found;
    return bytes;
}

ByteVector readFileBlock(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                         const BlockSites& sites) {
    return readFileBlock(fileName, offset, size, sites, size);
}

ByteVector readFileBlock(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                         const BlockSites& sites, std::uint32_t length) {
    InputFile file(fileName, sites.unit, sites.cannotOpen);
    file.requireBlock(offset, size, sites.pastEnd);
    return file.read(offset, std::min(length, size));
}

std::uint32_t seekToEnd(std::ifstream& stream) {
    if (stream.fail()) {
        return kFailedSize;
    }
    const std::streamoff end = endOf(stream);
    return end < 0 ? kFailedSize : static_cast<std::uint32_t>(end);
}

ByteVector readHead(std::ifstream& stream, std::uint32_t length, std::uint32_t& size) {
    ByteVector bytes(length);
    if (stream.fail()) {
        size = kFailedSize;
        return bytes;
    }
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // A file shorter than `length` leaves the rest zero, as in readBytes; the stream is
    // then as good as after the seek and read it stands for.
    stream.clear();
    const std::streamoff end = endOf(stream);
    if (end < 0) {
        // readBytes' seek would have failed on such a stream and read nothing.
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        size = kFailedSize;
        return bytes;
    }
    size = static_cast<std::uint32_t>(end);
    return bytes;
}

ByteVector readBytes(std::ifstream& stream, std::uint32_t offset, std::uint32_t size) {
    ByteVector bytes(size);
    stream.seekg(offset, std::ios::beg);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

void writeBytesAt(const std::string& fileName, std::uint32_t offset, const ByteVector& bytes,
                  std::int32_t unit, std::int32_t location) {
    std::fstream stream(fileName, std::ios::in | std::ios::out | std::ios::binary);
    if (!stream) {
        stream.clear();
        stream.open(fileName, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!stream) {
            throw Exceptions::CannotOpenFile(unit, location);
        }
    }
    stream.seekp(offset, std::ios::beg);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
}

}  // namespace Kesto
