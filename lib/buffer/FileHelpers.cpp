// File sizes, name comparison, alignment and the components' shared write step.
#include <kesto/FileHelpers.h>

#include <algorithm>

#include <kesto/Exceptions.h>

#include "FileWrite.h"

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
