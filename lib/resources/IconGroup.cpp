// Reading the directory of an icon or cursor group resource.
#include <kesto/IconGroup.h>

#include <algorithm>

#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>

namespace Kesto {

std::optional<IconGroup> readIconGroup(ByteView bytes) {
    if (bytes.size() < kIconGroupHeaderSize) {
        return std::nullopt;
    }
    const auto room = (bytes.size() - kIconGroupHeaderSize) / kIconGroupEntrySize;
    // The header and the whole entries, the bytes that the buffer reads.
    InputBuffer buffer(bytes.sub(0, kIconGroupHeaderSize + kIconGroupEntrySize * room));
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
