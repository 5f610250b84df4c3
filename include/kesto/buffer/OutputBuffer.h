// An appending writer that builds a byte vector from little-endian integers and byte runs.
#pragma once

#include <cstdint>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// Writes into a vector it does not own; the vector must outlive the buffer. It keeps
// no position: everything is appended at the end, so size() is the bytes written.
class OutputBuffer {
  public:
    // Empties the vector and releases its storage: building starts from nothing.
    explicit OutputBuffer(ByteVector& buffer);

    // Inline: the header, version and tree builders append thousands of these per edit.
    OutputBuffer& operator<<(std::uint8_t value) {
        m_vBuffer.push_back(value);
        return *this;
    }
    OutputBuffer& operator<<(std::uint16_t value) {
        appendU16(m_vBuffer, value);
        return *this;
    }
    OutputBuffer& operator<<(std::uint32_t value) {
        appendU32(m_vBuffer, value);
        return *this;
    }
    OutputBuffer& operator<<(std::uint64_t value) {
        appendU64(m_vBuffer, value);
        return *this;
    }

    // Makes room for `size` bytes in all, so that appending up to there allocates nothing.
    void reserve(std::uint64_t size) { m_vBuffer.reserve(static_cast<std::size_t>(size)); }
    // Appends `count` bytes copied from `source`.
    void add(const void* source, std::uint32_t count);
    // Appends `count` zero bytes.
    void addZeros(std::uint32_t count) { m_vBuffer.resize(m_vBuffer.size() + count); }
    // Overwrites the 4 bytes at `position` with `value`; throws std::out_of_range
    // (naming the check and this unit) and writes nothing when they are not all there.
    // Inline: the tree builder patches two per directory entry.
    void update(std::uint32_t position, std::uint32_t value) {
        if (!fits(position, 4, m_vBuffer.size())) {
            throwUpdatePastEnd();
        }
        storeU32(m_vBuffer, position, value);
    }

    const std::uint8_t* data() const noexcept { return m_vBuffer.data(); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_vBuffer.size()); }
    void reset() noexcept { m_vBuffer.clear(); }

  private:
    [[noreturn]] static void throwUpdatePastEnd();

    ByteVector& m_vBuffer;
};

}  // namespace Kesto
