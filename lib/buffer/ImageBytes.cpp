// Reading a whole file into shared, immutable bytes.
#include <kesto/buffer/ImageBytes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Blocks of a few MiB and more are aligned to the system's large pages and asked to be
// backed by them: a page fault then brings 2 MiB instead of 4 KiB, and a large file's
// first read into fresh memory takes a few faults instead of thousands (each costs
// microseconds, more in a virtual machine than the copy of its page).
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargePageBlock = 2 * kLargePage;

std::uint8_t* newBlock(std::size_t capacity) {
    if (capacity < kLargePageBlock) {
        return new std::uint8_t[capacity];  // left as they are, the read fills them
    }
    auto* bytes =
        static_cast<std::uint8_t*>(::operator new[](capacity, std::align_val_t{kLargePage}));
#ifdef __linux__
    // Only advice: without large pages the block is as any other.
    ::madvise(bytes, capacity / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
    return bytes;
}

void deleteBlock(std::uint8_t* bytes, std::size_t capacity) noexcept {
    if (capacity < kLargePageBlock) {
        delete[] bytes;
    } else {
        ::operator delete[](bytes, std::align_val_t{kLargePage});
    }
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
        deleteBlock(bytes, capacity);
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
            deleteBlock(bytes, capacity);
            return;
        }
        deleteBlock(spare->bytes, spare->capacity);
        spare->bytes = bytes;
        spare->capacity = capacity;
    }
};

// The size of a new block for `size` bytes: the next of four steps to each power of
// two, at most a quarter more than the bytes need. Files of growing sizes (a list in
// the order of their sizes) then find the spare block a size before them large enough,
// instead of each wanting a new block of fresh memory.
std::size_t blockSize(std::size_t size) {
    constexpr std::size_t kSmallest = std::size_t{4} << 10;
    if (size <= kSmallest) {
        return kSmallest;
    }
    std::size_t power = kSmallest;
    while (power <= size / 2) {
        power *= 2;
    }
    // power <= size < 2 * power: the next of power * 5/4, 6/4, 7/4 and 2.
    const std::size_t step = power / 4;
    const std::size_t rounded = power + (size - power + step - 1) / step * step;
    return rounded >= size ? rounded : size;  // where 2^32 does not fit in a size_t
}

// Room for `size` bytes, not zeroed (the read fills it): the thread's spare when it
// fits, else a new block. A spare far larger than the file is let go instead, so that
// a read holds memory in proportion to its own file.
std::shared_ptr<std::uint8_t> takeBlock(std::size_t size) {
    Spare* spare = threadSpare();
    if (spare != nullptr && spare->capacity / 2 > size + kSpareSlack) {
        deleteBlock(std::exchange(spare->bytes, nullptr), std::exchange(spare->capacity, 0));
    }
    if (spare != nullptr && spare->bytes != nullptr && spare->capacity >= size) {
        std::uint8_t* bytes = std::exchange(spare->bytes, nullptr);
        const std::size_t capacity = std::exchange(spare->capacity, 0);
        // shared_ptr gives the block back if it cannot allocate its count.
        return std::shared_ptr<std::uint8_t>(bytes, ReturnBlock{capacity});
    }
    // shared_ptr gives the block back if it cannot allocate its count.
    const std::size_t capacity = blockSize(size);
    return std::shared_ptr<std::uint8_t>(newBlock(capacity), ReturnBlock{capacity});
}

#ifndef _WIN32
using detail::ChunkLoader;

constexpr std::size_t kChunkSize = std::size_t{1} << ChunkLoader::kChunkShift;
// A file of at most this many bytes is read at once: reading it whole costs little more
// than reading its headers, and its handle is closed at once.
constexpr std::size_t kWholeReadLimit = 2 * kChunkSize;
// Each image read on demand holds its file open until every chunk is read. A caller that
// keeps many images alive (a script holding a list of parsed files) must not run out of
// file handles: past this many held at once, files are read whole instead.
constexpr int kMostHeldHandles = 64;
std::atomic<int> heldHandles{0};

// Reads `length` bytes at `offset` of `handle` into `into`; what the file no longer
// holds (or cannot give) is left as 0.
void readAt(int handle, std::uint8_t* into, std::size_t length, std::uint64_t offset) noexcept {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(handle, into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    std::memset(into + done, 0, length - done);
}

// A file held open whose chunks are read as they are first reached.
class FileChunks final : public ChunkLoader {
  public:
    FileChunks(int handle, std::shared_ptr<std::uint8_t> block, std::size_t size,
               std::unique_ptr<std::atomic<std::uint64_t>[]> loadedBits)
        : ChunkLoader(block.get(), loadedBits.get()),
          m_block(std::move(block)),
          m_bits(std::move(loadedBits)),
          m_size(size),
          m_chunks((size + kChunkSize - 1) / kChunkSize),
          m_handle(handle) {}
    FileChunks(const FileChunks&) = delete;
    FileChunks& operator=(const FileChunks&) = delete;
    ~FileChunks() override { closeHandle(); }

  private:
    void load(std::size_t first, std::size_t last) const noexcept override {
        const std::lock_guard lock(m_loading);
        for (std::size_t chunk = first; chunk <= last;) {
            if (loaded(chunk)) {
                ++chunk;
                continue;
            }
            // The run of missing chunks from here, read with one call.
            std::size_t end = chunk + 1;
            while (end <= last && !loaded(end)) {
                ++end;
            }
            const std::size_t from = chunk * kChunkSize;
            const std::size_t to = std::min(end * kChunkSize, m_size);
            readAt(m_handle, m_block.get() + from, to - from, from);
            for (; chunk < end; ++chunk) {
                m_loaded[chunk / 64].fetch_or(std::uint64_t{1} << (chunk % 64),
                                              std::memory_order_release);
            }
            m_loadedChunks += end - (from / kChunkSize);
        }
        if (m_loadedChunks == m_chunks) {
            closeHandle();
        }
    }

    void closeHandle() const noexcept {
        if (m_handle >= 0) {
            ::close(m_handle);
            m_handle = -1;
            heldHandles.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    std::shared_ptr<std::uint8_t> m_block;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_bits;
    std::size_t m_size;
    std::size_t m_chunks;
    mutable std::mutex m_loading;
    mutable std::size_t m_loadedChunks = 0;  // guarded by m_loading
    mutable int m_handle;                    // guarded by m_loading; -1 once all is read
};

// Sets `out` to the file at `fileName`, read on demand, and returns true; returns false
// for a small file or one that is no regular file (it is then read as a stream).
bool readOnDemand(const std::string& fileName, std::int32_t unit, std::int32_t location,
                  ImageBytes& out) {
    // Looked at before opening: opening a pipe and closing it again would lose its writer.
    const auto suits = [](const struct stat& status) {
        return S_ISREG(status.st_mode) &&
               static_cast<std::uint64_t>(status.st_size) > kWholeReadLimit;
    };
    struct stat status {};
    if (::stat(fileName.c_str(), &status) != 0 || !suits(status) ||
        heldHandles.load(std::memory_order_relaxed) >= kMostHeldHandles) {
        return false;
    }
    const int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        throw Exceptions::CannotOpenFile(unit, location);
    }
    // Another file may have taken the name meanwhile.
    if (::fstat(handle, &status) != 0 || !suits(status)) {
        ::close(handle);
        return false;
    }
    try {
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), kLargestImage));
        // Not touched here: the block's pages are filled as their chunks are read.
        std::shared_ptr<std::uint8_t> block = takeBlock(size);
        const std::size_t words = ((size + kChunkSize - 1) / kChunkSize + 63) / 64;
        auto bits = std::make_unique<std::atomic<std::uint64_t>[]>(words);
        const std::uint8_t* data = block.get();
        auto chunks =
            std::make_shared<const FileChunks>(handle, std::move(block), size, std::move(bits));
        heldHandles.fetch_add(1, std::memory_order_relaxed);
        const ChunkLoader* loader = chunks.get();
        out = ImageBytes(std::move(chunks), data, size, loader);
        return true;
    } catch (...) {
        ::close(handle);
        throw;
    }
}
#endif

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

ImageBytes::ImageBytes(std::shared_ptr<const void> owner, const std::uint8_t* data,
                       std::size_t size, const detail::ChunkLoader* loader)
    : m_owner(std::move(owner)), m_data(data), m_size(size), m_loader(loader) {}

ImageBytes ImageBytes::readFile(const std::string& fileName, std::int32_t unit,
                                std::int32_t location, FileRead read) {
#ifndef _WIN32
    ImageBytes onDemand;
    if (read == FileRead::OnDemand && readOnDemand(fileName, unit, location, onDemand)) {
        return onDemand;
    }
#else
    static_cast<void>(read);  // Windows reads every file whole
#endif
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
