// A read cursor over a byte vector that takes little-endian integers and byte runs.
#pragma once

#include <cstdint>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// Reads from a vector it does not own; the vector must outlive the buffer. Every
// extraction is checked against the end of the vector in every build type: a read
// past the end throws std::out_of_range (naming the check and this unit) and reads
// nothing. Components refuse short data with their own exceptions before that.
class InputBuffer {
  public:
    explicit InputBuffer(ByteVector& buffer) noexcept : m_vBuffer(buffer) {}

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

    const std::uint8_t* data() const noexcept { return m_vBuffer.data(); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_vBuffer.size()); }
    // Empties the bound vector itself; the position is kept.
    void reset() noexcept { m_vBuffer.clear(); }

  private:
    // Throws unless `count` bytes are left at the read position.
    void require(std::uint64_t count, const char* check) const {
        if (!fits(ulIndex, count, m_vBuffer.size())) {
            fail(check);
        }
    }
    [[noreturn]] static void fail(const char* check);

    template <typename T>
    InputBuffer& extract(T& value) {
        require(sizeof(value), "ulIndex + sizeof(value) <= m_vBuffer.size()");
        const std::uint8_t* bytes = m_vBuffer.data() + ulIndex;
        T assembled = 0;
        for (std::uint32_t i = 0; i < sizeof(T); ++i) {
            assembled = static_cast<T>(assembled | static_cast<T>(T{bytes[i]} << (8 * i)));
        }
        value = assembled;
        ulIndex += static_cast<std::uint32_t>(sizeof(T));
        return *this;
    }

    ByteVector& m_vBuffer;
    std::uint32_t ulIndex = 0;
};

}  // namespace Kesto
