// Reading a whole file into shared, immutable bytes.
#include <kesto/buffer/ImageBytes.h>

#include <algorithm>
#include <fstream>

#include <kesto/Exceptions.h>

namespace Kesto {
namespace {

constexpr std::uint64_t kLargestImage = 0xFFFFFFFFu;
// The step of a read of a stream whose size a seek does not tell (a pipe).
constexpr std::size_t kUnsizedStep = 1024 * 1024;

const std::shared_ptr<const ByteVector>& noBytes() {
    static const std::shared_ptr<const ByteVector> empty = std::make_shared<const ByteVector>();
    return empty;
}

// What is left of `stream`, from its position to its end or kLargestImage bytes.
ByteVector readRest(std::filebuf& buffer) {
    ByteVector bytes;
    while (bytes.size() < kLargestImage) {
        const std::size_t had = bytes.size();
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(kUnsizedStep, kLargestImage - had));
        bytes.resize(had + step);
        const std::streamsize got = buffer.sgetn(reinterpret_cast<char*>(bytes.data() + had),
                                                 static_cast<std::streamsize>(step));
        bytes.resize(had + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
        if (got < static_cast<std::streamsize>(step)) {
            break;
        }
    }
    return bytes;
}

}  // namespace

ImageBytes::ImageBytes() : m_bytes(noBytes()) {}

ImageBytes::ImageBytes(ByteVector bytes)
    : m_bytes(std::make_shared<const ByteVector>(std::move(bytes))) {}

ImageBytes::ImageBytes(std::shared_ptr<const ByteVector> bytes)
    : m_bytes(bytes ? std::move(bytes) : noBytes()) {}

ImageBytes ImageBytes::readFile(const std::string& fileName, std::int32_t unit,
                                std::int32_t location) {
    std::filebuf buffer;
    // Unbuffered: the one read goes straight into the vector.
    buffer.pubsetbuf(nullptr, 0);
    if (buffer.open(fileName, std::ios::in | std::ios::binary) == nullptr) {
        throw Exceptions::CannotOpenFile(unit, location);
    }
    const std::streamoff end = buffer.pubseekoff(0, std::ios::end, std::ios::in);
    if (end < 0 || buffer.pubseekoff(0, std::ios::beg, std::ios::in) != 0) {
        return ImageBytes(readRest(buffer));
    }
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(end), kLargestImage));
    ByteVector bytes(length);
    const std::streamsize got =
        buffer.sgetn(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // A file that shrank since its size was taken ends where the read ended.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    return ImageBytes(std::move(bytes));
}

}  // namespace Kesto
