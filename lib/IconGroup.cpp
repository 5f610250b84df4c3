// Reading the directory of an icon or cursor group resource.
#include <kesto/IconGroup.h>

#include <algorithm>

#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>

namespace Kesto {

std::optional<IconGroup> readIconGroup(const ByteVector& bytes) {
    if (bytes.size() < kIconGroupHeaderSize) {
        return std::nullopt;
    }
    const auto room = (bytes.size() - kIconGroupHeaderSize) / kIconGroupEntrySize;
    // The header and the whole entries, the bytes that the buffer reads.
    ByteVector held(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(kIconGroupHeaderSize +
                                                                kIconGroupEntrySize * room));
    InputBuffer buffer(held);
    IconGroup group;
    buffer >> group.reserved >> group.type >> group.count;
    group.entries.resize(std::min<std::size_t>(group.count, room));
    for (IconGroupEntry& entry : group.entries) {
        buffer >> entry.width >> entry.height >> entry.colorCount >> entry.reserved >>
            entry.planes >> entry.bitCount >> entry.bytesInRes >> entry.id;
    }
    return group;
}

}  // namespace Kesto
