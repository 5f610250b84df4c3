// The debug directory (data directory entry 6): a table of 28-byte entries, each with
// the bytes of the debug information it names, the same for PE32 and PE32+ images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One entry of the table, its eight fields as stored, and its data.
struct DebugEntry {
    std::uint32_t Characteristics = 0;
    std::uint32_t TimeDateStamp = 0;
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    std::uint32_t Type = 0;  // not interpreted
    std::uint32_t SizeOfData = 0;
    std::uint32_t AddressOfRawData = 0;  // relative virtual address of the data
    std::uint32_t PointerToRawData = 0;  // file offset of the data
    // The file's bytes at PointerToRawData when the entry was read, at most SizeOfData
    // of them and none past the end of the file. Not part of the 28-byte entry.
    ByteVector data;
};

class DebugDirectory {
  public:
    // Throw sites, unit 11.
    static constexpr std::int32_t kLocationSizeBelowEntry = 27;
    static constexpr std::int32_t kLocationCannotOpen = 35;
    static constexpr std::int32_t kLocationFileTooShort = 40;
    static constexpr std::int32_t kLocationDataExceedsFile = 47;
    static constexpr std::int32_t kLocationCannotWrite = 122;

    // On-disk size of one entry.
    static constexpr std::uint32_t kEntrySize = 28;

    // Replaces the entry list with the size / 28 whole entries at file offset `offset`
    // (bytes after the last whole entry are ignored), and gives each entry the file's
    // bytes at its PointerToRawData: SizeOfData of them, or as many as the file holds
    // there. Throws InvalidFormat for a size below 28 (27, before the file is opened),
    // a file that ends before offset + size (40), or entries whose data added up is
    // more than the whole file (47: they overlap, and copying each would let a few
    // bytes of table ask for many times the file's size); CannotOpenFile (35). A throw
    // leaves the old list.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the on-disk table; the entries' data is not in it.
    void rebuild(ByteVector& bytes) const;
    // 28 per entry: the length of the rebuilt table.
    std::uint32_t size() const noexcept;
    // Writes the rebuilt table at file offset `offset`, keeping the file's other bytes;
    // creates the file when it does not exist. CannotOpenFile (122) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    std::uint32_t getNumberOfDebugEntries() const noexcept {
        return static_cast<std::uint32_t>(m_entries.size());
    }
    // Appends an entry whose fields are all 0 and whose data is empty.
    void addDebugEntry();
    // Removes the entry at `index`; the later ones move up by one.
    void removeDebugEntry(std::uint32_t index);

    // Indices are not checked: keep them below getNumberOfDebugEntries(). Setting
    // SizeOfData or PointerToRawData does not touch the entry's data.
    std::uint32_t getCharacteristics(std::uint32_t index) const noexcept {
        return m_entries[index].Characteristics;
    }
    std::uint32_t getTimeDateStamp(std::uint32_t index) const noexcept {
        return m_entries[index].TimeDateStamp;
    }
    std::uint16_t getMajorVersion(std::uint32_t index) const noexcept {
        return m_entries[index].MajorVersion;
    }
    std::uint16_t getMinorVersion(std::uint32_t index) const noexcept {
        return m_entries[index].MinorVersion;
    }
    std::uint32_t getType(std::uint32_t index) const noexcept { return m_entries[index].Type; }
    std::uint32_t getSizeOfData(std::uint32_t index) const noexcept {
        return m_entries[index].SizeOfData;
    }
    std::uint32_t getAddressOfRawData(std::uint32_t index) const noexcept {
        return m_entries[index].AddressOfRawData;
    }
    std::uint32_t getPointerToRawData(std::uint32_t index) const noexcept {
        return m_entries[index].PointerToRawData;
    }
    // The entry's data, owned by the directory; valid until the entry list changes.
    const ByteVector& getData(std::uint32_t index) const noexcept { return m_entries[index].data; }

    void setCharacteristics(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].Characteristics = value;
    }
    void setTimeDateStamp(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].TimeDateStamp = value;
    }
    void setMajorVersion(std::uint32_t index, std::uint16_t value) noexcept {
        m_entries[index].MajorVersion = value;
    }
    void setMinorVersion(std::uint32_t index, std::uint16_t value) noexcept {
        m_entries[index].MinorVersion = value;
    }
    void setType(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].Type = value;
    }
    void setSizeOfData(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].SizeOfData = value;
    }
    void setAddressOfRawData(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].AddressOfRawData = value;
    }
    void setPointerToRawData(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].PointerToRawData = value;
    }
    // Replaces the entry's data with a copy of `data`; no field changes with it.
    void setData(std::uint32_t index, const ByteVector& data) { m_entries[index].data = data; }

  private:
    std::vector<DebugEntry> m_entries;
};

}  // namespace Kesto
