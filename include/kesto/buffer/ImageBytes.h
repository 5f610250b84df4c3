// The bytes of one image and the bounded views through which every reader reaches them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// Little-endian values at position `at` of `bytes`, which the caller has checked with
// fits() to hold them.
inline std::uint16_t loadU16(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline std::uint32_t loadU32(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(loadU16(bytes, at)) |
           static_cast<std::uint32_t>(loadU16(bytes, at + 2)) << 16;
}
inline std::uint64_t loadU64(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint64_t>(loadU32(bytes, at)) |
           static_cast<std::uint64_t>(loadU32(bytes, at + 4)) << 32;
}

// Little-endian stores of `value` at position `at` of `bytes`, which the caller has
// checked with fits() to hold them: the one place where values become bytes.
inline void storeU16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) noexcept {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void storeU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) noexcept {
    storeU16(bytes, at, static_cast<std::uint16_t>(value));
    storeU16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void storeU64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) noexcept {
    storeU32(bytes, at, static_cast<std::uint32_t>(value));
    storeU32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The same at the end of `bytes`, which grows by the value's size: byte by byte, which
// costs a comparison each where the vector has the room, where growing it and storing
// into the new end calls out of line and clears the bytes first.
inline void appendU16(ByteVector& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void appendU32(ByteVector& bytes, std::uint32_t value) {
    appendU16(bytes, static_cast<std::uint16_t>(value));
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}
inline void appendU64(ByteVector& bytes, std::uint64_t value) {
    appendU32(bytes, static_cast<std::uint32_t>(value));
    appendU32(bytes, static_cast<std::uint32_t>(value >> 32));
}

namespace detail {

// Reads the chunks of a file's bytes on first use, so that a reader that looks at the
// headers and one section reads those, not the whole file. Every access through a
// ByteView over such bytes calls ensure() first; once a chunk's bit is set (with release,
// after its bytes were written) it is never written again, so threads read it freely.
class ChunkLoader {
  public:
    static constexpr unsigned kChunkShift = 14;

    // Makes sure the `length` bytes at `at`, inside the loaded bytes, have been read.
    void ensure(const std::uint8_t* at, std::size_t length) const noexcept {
        if (length == 0) {
            return;
        }
        const auto offset = static_cast<std::size_t>(at - m_base);
        const std::size_t first = offset >> kChunkShift;
        const std::size_t last = (offset + (length - 1)) >> kChunkShift;
        if (first == last && loaded(first)) {
            return;
        }
        load(first, last);
    }

  protected:
    ChunkLoader(const std::uint8_t* base, std::atomic<std::uint64_t>* loadedBits) noexcept
        : m_base(base), m_loaded(loadedBits) {}
    virtual ~ChunkLoader() = default;

    bool loaded(std::size_t chunk) const noexcept {
        return (m_loaded[chunk / 64].load(std::memory_order_acquire) >> (chunk % 64) & 1) != 0;
    }
    // Reads the chunks from `first` to `last` that are not loaded yet.
    virtual void load(std::size_t first, std::size_t last) const noexcept = 0;

    const std::uint8_t* m_base;
    std::atomic<std::uint64_t>* m_loaded;
};

}  // namespace detail

// A read-only view of outside bytes that it does not own; whoever made it keeps the
// bytes alive. The readers reach bytes only through a view: every access names a range
// that the caller has first tested with holds() (fits, the one bounds check), and the
// accessors read only inside the view.
class ByteView {
  public:
    constexpr ByteView() noexcept = default;
    constexpr ByteView(std::span<const std::uint8_t> bytes) noexcept : m_bytes(bytes) {}
    ByteView(const ByteVector& bytes) noexcept : m_bytes(bytes) {}
    // Bytes that `loader` reads on first use.
    ByteView(std::span<const std::uint8_t> bytes, const detail::ChunkLoader* loader) noexcept
        : m_bytes(bytes), m_loader(loader) {}

    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }
    // The bytes themselves, all of them read (narrow the view first with sub() to read
    // only what is needed).
    const std::uint8_t* data() const noexcept { return span().data(); }
    std::span<const std::uint8_t> span() const noexcept { return loaded(0, m_bytes.size()); }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }

    // True when the view holds the `length` bytes at `offset`.
    bool holds(std::uint64_t offset, std::uint64_t length) const noexcept {
        return fits(offset, length, m_bytes.size());
    }
    // The `length` bytes at `offset`, which holds() has accepted.
    ByteView sub(std::uint64_t offset, std::uint64_t length) const noexcept {
        return ByteView(
            m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
            m_loader);
    }
    // The bytes from `offset` (at most size()) to the end.
    ByteView from(std::uint64_t offset) const noexcept {
        return ByteView(m_bytes.subspan(static_cast<std::size_t>(offset)), m_loader);
    }
    // A copy of the `length` bytes at `offset`, which holds() has accepted.
    ByteVector copy(std::uint64_t offset, std::uint64_t length) const {
        const std::span<const std::uint8_t> bytes = loaded(offset, length);
        return ByteVector(bytes.begin(), bytes.end());
    }

    // Little-endian values at `at`, whose bytes holds() has accepted.
    std::uint8_t u8(std::uint64_t at) const noexcept { return loaded(at, 1)[0]; }
    std::uint16_t u16(std::uint64_t at) const noexcept { return loadU16(loaded(at, 2), 0); }
    std::uint32_t u32(std::uint64_t at) const noexcept { return loadU32(loaded(at, 4), 0); }
    std::uint64_t u64(std::uint64_t at) const noexcept { return loadU64(loaded(at, 8), 0); }

  private:
    // The `length` bytes at `offset` (inside the view), read first when they are loaded
    // on demand: the one place through which the view hands out its bytes.
    std::span<const std::uint8_t> loaded(std::uint64_t offset,
                                         std::uint64_t length) const noexcept {
        const std::span<const std::uint8_t> bytes =
            m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        if (m_loader != nullptr) {
            m_loader->ensure(bytes.data(), bytes.size());
        }
        return bytes;
    }

    std::span<const std::uint8_t> m_bytes;
    const detail::ChunkLoader* m_loader = nullptr;
};

// How ImageBytes::readFile reads a file of more than a few chunks.
enum class FileRead {
    // As its views first reach its bytes, in chunks: a reader of the headers and some
    // directories reads only those.
    OnDemand,
    // All of it at once, for a reader that goes over every byte anyway: its views then
    // hand out their bytes without a check of what has been read.
    Whole,
};

// The whole of one file (or of bytes a caller hands over), held once and never changed:
// a PeFile and the resource leaves that refer into it share them, so copies are cheap
// and any number of threads may read them at once.
class ImageBytes {
  public:
    // No bytes.
    ImageBytes();
    explicit ImageBytes(ByteVector bytes);
    // Shares `bytes`, which must not change while anything refers to them; null is taken
    // as no bytes.
    explicit ImageBytes(std::shared_ptr<const ByteVector> bytes);
    // Shares the `size` bytes at `data`, which `owner` keeps alive and nothing changes.
    ImageBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);
    // As above, for bytes that `loader` (kept alive by `owner`) reads on first use.
    ImageBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size,
               const detail::ChunkLoader* loader);

    // The file's bytes; a file larger than 4 GiB - 1 gives its first 0xFFFFFFFF bytes
    // (offsets and sizes of the format are 32-bit). A small file, or any file with
    // FileRead::Whole, is read at once, and ends where the read ended when it shrank
    // meanwhile. With FileRead::OnDemand a larger one is kept open and read in chunks as
    // its views first reach them, so a reader of the headers and the resources reads only
    // those, and a whole-file pass reads it in large reads; bytes the file no longer holds
    // when they are read (it shrank) read as 0. Throws CannotOpenFile(unit, location) when
    // the file cannot be opened for reading.
    static ImageBytes readFile(const std::string& fileName, std::int32_t unit,
                               std::int32_t location, FileRead read = FileRead::OnDemand);

    ByteView view() const noexcept { return ByteView(std::span(m_data, m_size), m_loader); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_size); }
    // What keeps the bytes alive, for whatever refers into them; null for no bytes.
    const std::shared_ptr<const void>& owner() const noexcept { return m_owner; }

  private:
    std::shared_ptr<const void> m_owner;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    const detail::ChunkLoader* m_loader = nullptr;  // kept alive by m_owner
};

}  // namespace Kesto
