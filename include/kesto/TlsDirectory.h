// The TLS directory (data directory entry 9): the one record that locates an image's
// thread-local template data, index variable and callback array, for PE32 and PE32+.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// What differs between the widths: the address type and the on-disk record size.
template <int bits>
struct TlsWidth;
template <>
struct TlsWidth<32> {
    using Address = std::uint32_t;
    static constexpr std::uint32_t kRecordSize = 24;
};
template <>
struct TlsWidth<64> {
    using Address = std::uint64_t;
    static constexpr std::uint32_t kRecordSize = 40;
};

// The six fields in file order. The addresses are virtual addresses (image base
// included), stored as read and never translated.
template <int bits>
struct TlsRecord {
    using Address = typename TlsWidth<bits>::Address;
    Address StartAddressOfRawData = 0;
    Address EndAddressOfRawData = 0;
    Address AddressOfIndex = 0;
    Address AddressOfCallBacks = 0;
    std::uint32_t SizeOfZeroFill = 0;
    std::uint32_t Characteristics = 0;
};

template <int bits>
class TlsDirectory {
  public:
    using Address = typename TlsWidth<bits>::Address;

    // Throw sites, unit 12.
    static constexpr std::int32_t kLocationSizeBelowRecord = 76;
    static constexpr std::int32_t kLocationCannotOpen = 84;
    static constexpr std::int32_t kLocationFileTooShort = 89;
    static constexpr std::int32_t kLocationCannotWrite = 141;

    // On-disk size of the record: 24 for PE32, 40 for PE32+.
    static constexpr std::uint32_t kRecordSize = TlsWidth<bits>::kRecordSize;

    // Replaces the record with the one at file offset `offset`; `size` is the directory
    // size, of which only the first kRecordSize bytes are taken. The callback array and
    // the template data are not followed. Throws InvalidFormat for a size below the
    // record (76, before the file is opened) or a file that ends before offset + size
    // (89), CannotOpenFile (84). A throw leaves the old record.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the kRecordSize on-disk bytes of the record.
    void rebuild(ByteVector& bytes) const;
    std::uint32_t size() const noexcept { return kRecordSize; }
    // Writes the rebuilt record at file offset `offset`, keeping the file's other bytes;
    // creates the file when it does not exist. CannotOpenFile (141) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    Address getStartAddressOfRawData() const noexcept { return m_record.StartAddressOfRawData; }
    Address getEndAddressOfRawData() const noexcept { return m_record.EndAddressOfRawData; }
    Address getAddressOfIndex() const noexcept { return m_record.AddressOfIndex; }
    Address getAddressOfCallBacks() const noexcept { return m_record.AddressOfCallBacks; }
    std::uint32_t getSizeOfZeroFill() const noexcept { return m_record.SizeOfZeroFill; }
    std::uint32_t getCharacteristics() const noexcept { return m_record.Characteristics; }

    void setStartAddressOfRawData(Address value) noexcept {
        m_record.StartAddressOfRawData = value;
    }
    void setEndAddressOfRawData(Address value) noexcept { m_record.EndAddressOfRawData = value; }
    void setAddressOfIndex(Address value) noexcept { m_record.AddressOfIndex = value; }
    void setAddressOfCallBacks(Address value) noexcept { m_record.AddressOfCallBacks = value; }
    void setSizeOfZeroFill(std::uint32_t value) noexcept { m_record.SizeOfZeroFill = value; }
    void setCharacteristics(std::uint32_t value) noexcept { m_record.Characteristics = value; }

  private:
    TlsRecord<bits> m_record;  // all zero until the first successful read
};

extern template class TlsDirectory<32>;
extern template class TlsDirectory<64>;

}  // namespace Kesto
