// Driver of the icon group reader: the whole input is a group resource's bytes.
#include <algorithm>

#include <kesto/IconGroup.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/OutputBuffer.h>

#include "Drivers.h"

namespace KestoFuzz {

void runIconGroup(Bytes input) {
    const ByteVector bytes(input.begin(), input.end());
    std::optional<Kesto::IconGroup> group;
    HeapMeter meter;
    libraryCall("readIconGroup", [&] { group = Kesto::readIconGroup(bytes); });
    checkHeapUse("readIconGroup", meter.stop(), kReadHeapBound, input.size());
    if (group.has_value() != (input.size() >= Kesto::kIconGroupHeaderSize)) {
        fail("readIconGroup: a group of " + std::to_string(input.size()) + " bytes was " +
             (group ? "read" : "refused"));
    }
    if (!group) {
        return;
    }
    // The stated entries that the bytes hold, no more and no fewer.
    const std::size_t room =
        (input.size() - Kesto::kIconGroupHeaderSize) / Kesto::kIconGroupEntrySize;
    if (group->entries.size() != std::min<std::size_t>(group->count, room)) {
        fail("readIconGroup: " + std::to_string(group->entries.size()) + " entries of " +
             std::to_string(group->count) + " stated, with room for " + std::to_string(room));
    }
    // Written back in file order, the fields are the bytes they were read from.
    ByteVector rebuilt;
    Kesto::OutputBuffer out(rebuilt);
    out << group->reserved << group->type << group->count;
    for (const Kesto::IconGroupEntry& entry : group->entries) {
        out << entry.width << entry.height << entry.colorCount << entry.reserved << entry.planes
            << entry.bitCount << entry.bytesInRes << entry.id;
    }
    if (!std::equal(rebuilt.begin(), rebuilt.end(), bytes.begin())) {
        fail("readIconGroup: the fields read differ from the bytes they stand for");
    }
}

}  // namespace KestoFuzz
