// Little-endian appending, and the one in-place patch used for late-known offsets.
#include <kesto/buffer/OutputBuffer.h>

#include <stdexcept>

namespace Kesto {

OutputBuffer::OutputBuffer(ByteVector& buffer) : m_vBuffer(buffer) { ByteVector().swap(m_vBuffer); }

template <typename T>
OutputBuffer& OutputBuffer::append(T value) {
    for (std::uint32_t i = 0; i < sizeof(T); ++i) {
        m_vBuffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
}

OutputBuffer& OutputBuffer::operator<<(std::uint8_t value) { return append(value); }
OutputBuffer& OutputBuffer::operator<<(std::uint16_t value) { return append(value); }
OutputBuffer& OutputBuffer::operator<<(std::uint32_t value) { return append(value); }

void OutputBuffer::add(const void* source, std::uint32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    m_vBuffer.insert(m_vBuffer.end(), bytes, bytes + count);
}

void OutputBuffer::update(std::uint32_t position, std::uint32_t value) {
    if (!fits(position, 4, m_vBuffer.size())) {
        throw std::out_of_range(
            "buffer/OutputBuffer: check failed: position + 4 <= m_vBuffer.size()");
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        m_vBuffer[position + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace Kesto
