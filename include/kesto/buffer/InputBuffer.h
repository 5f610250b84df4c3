// A read cursor over a byte vector or a view that takes little-endian integers and byte
// runs.
#pragma once

#include <cstdint>
#include <span>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// Reads from a vector (or a view) it does not own, which must outlive the buffer; over
// a vector it sees the vector as it is at each extraction. Every extraction is checked
// against the end of the bytes in every build type: a read past the end throws
// std::out_of_range (naming the check and this unit) and reads nothing. Components
// refuse short data with their own exceptions before that.
class InputBuffer {
  public:
    explicit InputBuffer(ByteVector& buffer) noexcept : m_owner(&buffer) {}
    explicit InputBuffer(ByteView bytes) noexcept : m_view(bytes.span()) {}

    // Inline: the tree and header readers take millions of these per run.
    InputBuffer& operator>>(std::uint8_t& value) { return extract(value); }
    InputBuffer& operator>>(std::uint16_t& value) { return extract(value); }
    InputBuffer& operator>>(std::uint32_t& value) { return extract(value); }
    InputBuffer& operator>>(std::uint64_t& value) { return extract(value); }

    // Copies `count` bytes at the read position to `destination` and advances.
    void read(void* destination, std::uint32_t count);

    std::uint32_t getPosition() const noexcept { return ulIndex; }
    // No bound is tested here; the next extraction tests it.
    void setPosition(std::uint32_t position) noexcept { ulIndex = position; }

    const std::uint8_t* data() const noexcept { return bytes().data(); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(bytes().size()); }
    // Empties the bound vector itself (a view is only left empty); the position is kept.
    void reset() noexcept {
        if (m_owner != nullptr) {
            m_owner->clear();
        }
        m_view = {};
    }

  private:
    // Throws unless `count` bytes are left at the read position.
    void require(std::uint64_t count, const char* check) const {
        if (!fits(ulIndex, count, bytes().size())) {
            fail(check);
        }
    }
    [[noreturn]] static void fail(const char* check);

    template <typename T>
    InputBuffer& extract(T& value) {
        require(sizeof(value), "ulIndex + sizeof(value) <= m_vBuffer.size()");
        const std::uint8_t* at = bytes().data() + ulIndex;
        T assembled = 0;
        for (std::uint32_t i = 0; i < sizeof(T); ++i) {
            assembled = static_cast<T>(assembled | static_cast<T>(T{at[i]} << (8 * i)));
        }
        value = assembled;
        ulIndex += static_cast<std::uint32_t>(sizeof(T));
        return *this;
    }

    // The bytes read: the bound vector as it is now, or the view.
    std::span<const std::uint8_t> bytes() const noexcept {
        return m_owner != nullptr ? std::span<const std::uint8_t>(*m_owner) : m_view;
    }

    ByteVector* m_owner = nullptr;  // the bound vector, when built over one
    std::span<const std::uint8_t> m_view;
    std::uint32_t ulIndex = 0;
};

}  // namespace Kesto
