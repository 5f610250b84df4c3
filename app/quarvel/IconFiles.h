// The icon files that one input's extraction writes into icons/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <kesto/buffer/ByteVector.h>

namespace Kesto::Quarvel {

constexpr std::uint32_t kIconHeaderSize = 22;
// The 22 bytes before the image in an icon file of one image.
using IconHeader = std::array<std::uint8_t, kIconHeaderSize>;
// Fills a vector with the bytes of an icon; throws for an icon the input lacks.
using FetchIcon = std::function<void(Kesto::ByteVector&)>;

// The icon files written for one input file. Each group entry rewrites its icon's file,
// header and image, and a crafted group can name one large icon tens of thousands of
// times. Once a file has been written, the image bytes it holds are those of its id and
// only the 12 header bytes taken from the entry can differ: a later entry for the same
// id just notes its header, and each file gets the header of the last entry that named
// it when the object goes (also when the extraction ended with an exception), as if
// every entry had rewritten it.
class IconFiles {
  public:
    IconFiles() = default;
    IconFiles(const IconFiles&) = delete;
    IconFiles& operator=(const IconFiles&) = delete;
    ~IconFiles();

    // Writes `header` and the icon that `fetch` yields into `name`; false when the file
    // cannot be opened. The first fetch of an id comes before anything is opened, so an
    // icon the file lacks throws there.
    bool write(std::uint16_t id, const std::string& name, const IconHeader& header,
               const FetchIcon& fetch);

  private:
    struct File {
        std::string name;
        IconHeader onDisk;  // the header the file holds
        IconHeader wanted;  // the header of the last entry that named it
    };
    std::unordered_map<std::uint16_t, File> m_written;
    std::unordered_set<std::uint16_t> m_known;  // ids whose icon was fetched
};

}  // namespace Kesto::Quarvel
