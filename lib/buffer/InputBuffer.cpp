// Little-endian extraction with a bounds check that holds in every build type.
#include <kesto/buffer/InputBuffer.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Kesto {

void InputBuffer::fail(const char* check) {
    throw std::out_of_range(std::string("buffer/InputBuffer: check failed: ") + check);
}

void InputBuffer::read(void* destination, std::uint32_t count) {
    require(count, "ulIndex + count <= m_vBuffer.size()");
    if (count != 0) {
        std::memcpy(destination, bytes().data() + ulIndex, count);
    }
    ulIndex += count;
}

}  // namespace Kesto
