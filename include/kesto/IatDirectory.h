// The import address table directory as a flat list of 32-bit values, for both widths
// (a PE32+ slot is two entries, low half first). Read, changed, rebuilt and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class IatDirectory {
  public:
    // Throw sites, unit 4.
    static constexpr std::int32_t kLocationCannotOpen = 32;
    static constexpr std::int32_t kLocationBlockPastEnd = 37;
    static constexpr std::int32_t kLocationCannotWrite = 147;

    // Replaces the list with the size / 4 values of the `size` bytes at file offset
    // `offset` (1 to 3 bytes left over are ignored); returns without a change when
    // either is 0. Throws CannotOpenFile (32), or InvalidFormat (37) when the file is
    // shorter than offset + size; a throw keeps the list.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the values, 4 bytes each, little-endian.
    void rebuild(ByteVector& buffer) const;
    std::uint32_t size() const noexcept { return 4 * calcNumberOfAddresses(); }
    // Rebuilds and writes the bytes at file offset `offset`, keeping the rest of the file;
    // creates it when missing. CannotOpenFile (147) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    std::uint32_t calcNumberOfAddresses() const noexcept {
        return static_cast<std::uint32_t>(m_addresses.size());
    }
    // By position; the caller keeps `index` below calcNumberOfAddresses().
    std::uint32_t getAddress(std::uint32_t index) const noexcept { return m_addresses[index]; }
    void setAddress(std::uint32_t index, std::uint32_t value) noexcept {
        m_addresses[index] = value;
    }
    void addAddress(std::uint32_t value) { m_addresses.push_back(value); }
    // The later entries move up by one.
    void removeAddress(std::uint32_t index) {
        m_addresses.erase(m_addresses.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void clear() noexcept { m_addresses.clear(); }

  private:
    std::vector<std::uint32_t> m_addresses;
};

}  // namespace Kesto
