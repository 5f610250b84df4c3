// The bytes of one image and the bounded views through which every reader reaches them.
#pragma once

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

// A read-only view of outside bytes that it does not own; whoever made it keeps the
// bytes alive. The readers reach bytes only through a view: every access names a range
// that the caller has first tested with holds() (fits, the one bounds check), and the
// accessors read only inside the view.
class ByteView {
  public:
    constexpr ByteView() noexcept = default;
    constexpr ByteView(std::span<const std::uint8_t> bytes) noexcept : m_bytes(bytes) {}
    ByteView(const ByteVector& bytes) noexcept : m_bytes(bytes) {}

    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }
    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::span<const std::uint8_t> span() const noexcept { return m_bytes; }
    operator std::span<const std::uint8_t>() const noexcept { return m_bytes; }

    // True when the view holds the `length` bytes at `offset`.
    bool holds(std::uint64_t offset, std::uint64_t length) const noexcept {
        return fits(offset, length, m_bytes.size());
    }
    // The `length` bytes at `offset`, which holds() has accepted.
    ByteView sub(std::uint64_t offset, std::uint64_t length) const noexcept {
        return ByteView(
            m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    // The bytes from `offset` (at most size()) to the end.
    ByteView from(std::uint64_t offset) const noexcept {
        return ByteView(m_bytes.subspan(static_cast<std::size_t>(offset)));
    }
    // A copy of the `length` bytes at `offset`, which holds() has accepted.
    ByteVector copy(std::uint64_t offset, std::uint64_t length) const {
        const auto first = m_bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        return ByteVector(first, first + static_cast<std::ptrdiff_t>(length));
    }

    // Little-endian values at `at`, whose bytes holds() has accepted.
    std::uint8_t u8(std::uint64_t at) const noexcept {
        return m_bytes[static_cast<std::size_t>(at)];
    }
    std::uint16_t u16(std::uint64_t at) const noexcept {
        return loadU16(m_bytes, static_cast<std::size_t>(at));
    }
    std::uint32_t u32(std::uint64_t at) const noexcept {
        return loadU32(m_bytes, static_cast<std::size_t>(at));
    }
    std::uint64_t u64(std::uint64_t at) const noexcept {
        return loadU64(m_bytes, static_cast<std::size_t>(at));
    }

  private:
    std::span<const std::uint8_t> m_bytes;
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

    // The file's bytes, read with one open and one read; a file larger than 4 GiB - 1
    // gives its first 0xFFFFFFFF bytes (offsets and sizes of the format are 32-bit).
    // Throws CannotOpenFile(unit, location) when the file cannot be opened for reading.
    static ImageBytes readFile(const std::string& fileName, std::int32_t unit,
                               std::int32_t location);

    ByteView view() const noexcept { return ByteView(std::span(m_data, m_size)); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_size); }
    // What keeps the bytes alive, for whatever refers into them; null for no bytes.
    const std::shared_ptr<const void>& owner() const noexcept { return m_owner; }

  private:
    std::shared_ptr<const void> m_owner;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace Kesto
