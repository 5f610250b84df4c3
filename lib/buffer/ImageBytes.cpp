// Reading a whole file into shared, immutable bytes.
#include <kesto/buffer/ImageBytes.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include <kesto/Exceptions.h>

namespace Kesto {
namespace {

constexpr std::uint64_t kLargestImage = 0xFFFFFFFFu;
// The step of a read of a stream whose size a seek does not tell (a pipe).
constexpr std::size_t kUnsizedStep = 1024 * 1024;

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

// The memory of the last image let go on this thread (up to kLargestSpare bytes), kept
// for the next read. A file's worth of fresh memory costs a page fault per page, and
// in a process of several threads every mapping and unmapping of a large block stalls
// the others: one reused block per thread spares both.
constexpr std::size_t kLargestSpare = std::size_t{64} << 20;
constexpr std::size_t kSpareSlack = std::size_t{32} << 10;

// Set when the thread's spare has been destroyed (at the thread's exit). A bool needs
// no destruction, so it can still be read after the spare is gone.
thread_local bool t_spareGone = false;

struct Spare {
    std::uint8_t* bytes = nullptr;
    std::size_t capacity = 0;

    Spare() = default;
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;
    ~Spare() {
        delete[] bytes;
        t_spareGone = true;
    }
};

// The thread's spare, or null once it is gone.
Spare* threadSpare() {
    if (t_spareGone) {
        return nullptr;
    }
    thread_local Spare spare;
    return &spare;
}

// Gives a block back when the last image bytes in it are let go: it becomes the
// thread's spare when it is the larger one.
struct ReturnBlock {
    std::size_t capacity;

    void operator()(std::uint8_t* bytes) const noexcept {
        Spare* spare = threadSpare();
        if (spare == nullptr || capacity > kLargestSpare || capacity < spare->capacity) {
            delete[] bytes;
            return;
        }
        delete[] spare->bytes;
        spare->bytes = bytes;
        spare->capacity = capacity;
    }
};

// Room for `size` bytes, not zeroed (the read fills it): the thread's spare when it
// fits, else a new block. A spare far larger than the file is let go instead, so that
// a read holds memory in proportion to its own file.
std::shared_ptr<std::uint8_t> takeBlock(std::size_t size) {
    Spare* spare = threadSpare();
    if (spare != nullptr && spare->capacity / 2 > size + kSpareSlack) {
        delete[] std::exchange(spare->bytes, nullptr);
        spare->capacity = 0;
    }
    if (spare != nullptr && spare->bytes != nullptr && spare->capacity >= size) {
        std::uint8_t* bytes = std::exchange(spare->bytes, nullptr);
        const std::size_t capacity = std::exchange(spare->capacity, 0);
        try {
            return std::shared_ptr<std::uint8_t>(bytes, ReturnBlock{capacity});
        } catch (...) {
            delete[] bytes;
            throw;
        }
    }
    // new[] of bytes leaves them as they are; shared_ptr deletes it if it cannot
    // allocate its count.
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[size], ReturnBlock{size});
}

}  // namespace

ImageBytes::ImageBytes() = default;

ImageBytes::ImageBytes(ByteVector bytes)
    : ImageBytes(std::make_shared<const ByteVector>(std::move(bytes))) {}

ImageBytes::ImageBytes(std::shared_ptr<const ByteVector> bytes) {
    if (bytes) {
        m_data = bytes->data();
        m_size = bytes->size();
        m_owner = std::move(bytes);
    }
}

ImageBytes::ImageBytes(std::shared_ptr<const void> owner, const std::uint8_t* data,
                       std::size_t size)
    : m_owner(std::move(owner)), m_data(data), m_size(size) {}

ImageBytes ImageBytes::readFile(const std::string& fileName, std::int32_t unit,
                                std::int32_t location) {
    std::filebuf buffer;
    // Unbuffered: the one read goes straight into the bytes.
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
    // Not zeroed first: the read fills the bytes, and zeroing a file's worth of memory
    // costs a pass of its own.
    std::shared_ptr<std::uint8_t> bytes = takeBlock(length);
    const std::streamsize got =
        buffer.sgetn(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(length));
    // A file that shrank since its size was taken ends where the read ended.
    const auto size = static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
    const std::uint8_t* data = bytes.get();
    return ImageBytes(std::move(bytes), data, size);
}

}  // namespace Kesto
