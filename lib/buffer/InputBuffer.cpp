// Little-endian extraction with a bounds check that holds in every build type.
#include "buffer/InputBuffer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Kesto {

void InputBuffer::require(std::uint64_t count, const char* check) const {
    if (!fits(ulIndex, count, m_vBuffer.size())) {
        throw std::out_of_range(std::string("buffer/InputBuffer: check failed: ") + check);
    }
}

template <typename T>
InputBuffer& InputBuffer::extract(T& value) {
    require(sizeof(value), "ulIndex + sizeof(value) <= m_vBuffer.size()");
    T assembled = 0;
    for (std::uint32_t i = 0; i < sizeof(T); ++i) {
        assembled =
            static_cast<T>(assembled | static_cast<T>(T{m_vBuffer[ulIndex + i]} << (8 * i)));
    }
    value = assembled;
    ulIndex += static_cast<std::uint32_t>(sizeof(T));
    return *this;
}

InputBuffer& InputBuffer::operator>>(std::uint8_t& value) { return extract(value); }
InputBuffer& InputBuffer::operator>>(std::uint16_t& value) { return extract(value); }
InputBuffer& InputBuffer::operator>>(std::uint32_t& value) { return extract(value); }
InputBuffer& InputBuffer::operator>>(std::uint64_t& value) { return extract(value); }

void InputBuffer::read(void* destination, std::uint32_t count) {
    require(count, "ulIndex + count <= m_vBuffer.size()");
    if (count != 0) {
        std::memcpy(destination, m_vBuffer.data() + ulIndex, count);
    }
    ulIndex += count;
}

}  // namespace Kesto
