// Little-endian appending, and the one in-place patch used for late-known offsets.
#include <kesto/buffer/OutputBuffer.h>

#include <stdexcept>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

OutputBuffer::OutputBuffer(ByteVector& buffer) : m_vBuffer(buffer) { ByteVector().swap(m_vBuffer); }

void OutputBuffer::add(const void* source, std::uint32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    m_vBuffer.insert(m_vBuffer.end(), bytes, bytes + count);
}

void OutputBuffer::throwUpdatePastEnd() {
    throw std::out_of_range("buffer/OutputBuffer: check failed: position + 4 <= m_vBuffer.size()");
}

}  // namespace Kesto
