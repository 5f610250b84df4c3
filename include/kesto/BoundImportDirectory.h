// The bound import directory: the modules the image's imports were bound against, each
// with the bound module's time stamp and its name; forwarder references are entries of
// the same list. Read, changed, rebuilt and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/PeFormat.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One 8-byte entry and the name found at its offset.
struct BoundImportEntry {
    static constexpr std::uint32_t kSize = kBoundImportEntrySize;

    std::uint32_t TimeDateStamp = 0;
    std::uint16_t OffsetModuleName = 0;  // from the start of the directory
    std::uint16_t NumberOfModuleForwarderRefs = 0;
    std::string moduleName;

    bool operator==(const BoundImportEntry&) const = default;
};

class BoundImportDirectory {
  public:
    // Throw sites, unit 1.
    static constexpr std::int32_t kLocationEntryExists = 33;
    static constexpr std::int32_t kLocationNoSuchModule = 58;
    static constexpr std::int32_t kLocationCannotOpen = 86;
    static constexpr std::int32_t kLocationDirectoryPastEnd = 91;
    static constexpr std::int32_t kLocationNameOffsetPastEnd = 118;
    static constexpr std::int32_t kLocationNamesExceedFile = 121;
    static constexpr std::int32_t kLocationCannotWrite = 204;

    // Reads the directory of `size` bytes at file offset `offset` and appends its entries
    // to the list; returns without a change when either is 0, whether or not the file
    // exists. The entries end at the all-zero entry or, without one, at the last whole
    // entry of the block. Each name runs from its offset to its 0 byte or to the end of
    // the block. Throws CannotOpenFile (86), or InvalidFormat when the file is shorter than
    // offset + size (91), an entry's name offset is not inside the block (118), or the
    // names of this call add up to more than the file (121). On a throw at 118 or 121 the
    // entries of this call stay in the list with the names set so far.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the entries, an all-zero entry and the names.
    // With `recomputeOffsets` the name offsets match this layout (16 bits, wrapping);
    // without, the stored offsets are written. The stored ones never change.
    void rebuild(ByteVector& buffer, bool recomputeOffsets) const;
    // The number of bytes rebuild produces.
    std::uint32_t size() const;
    // Rebuilds and writes the bytes at file offset `offset`, keeping the rest of the file;
    // creates it when missing. CannotOpenFile (204) when neither works.
    void write(const std::string& fileName, std::uint32_t offset, bool recomputeOffsets) const;

    // Appends an entry; EntryAlreadyExists (33) when an entry has this name in any ASCII
    // letter case.
    void addBoundImport(const std::string& name, std::uint32_t timeDateStamp,
                        std::uint16_t offsetModuleName, std::uint16_t numberOfModuleForwarderRefs);
    // Position of the first entry named exactly `name`; InvalidName (58) when none is.
    std::uint32_t getModuleIndex(const std::string& name) const;
    // Removes every entry named exactly `name`; the others keep their order.
    void removeBoundImport(const std::string& name);
    std::uint32_t calcNumberOfModules() const noexcept {
        return static_cast<std::uint32_t>(m_entries.size());
    }
    void clear() noexcept { m_entries.clear(); }

    // Entries by position; the caller keeps `index` below calcNumberOfModules().
    std::uint32_t getTimeDateStamp(std::uint32_t index) const noexcept {
        return m_entries[index].TimeDateStamp;
    }
    void setTimeDateStamp(std::uint32_t index, std::uint32_t value) noexcept {
        m_entries[index].TimeDateStamp = value;
    }
    std::uint16_t getOffsetModuleName(std::uint32_t index) const noexcept {
        return m_entries[index].OffsetModuleName;
    }
    void setOffsetModuleName(std::uint32_t index, std::uint16_t value) noexcept {
        m_entries[index].OffsetModuleName = value;
    }
    std::uint16_t getNumberOfModuleForwarderRefs(std::uint32_t index) const noexcept {
        return m_entries[index].NumberOfModuleForwarderRefs;
    }
    void setNumberOfModuleForwarderRefs(std::uint32_t index, std::uint16_t value) noexcept {
        m_entries[index].NumberOfModuleForwarderRefs = value;
    }
    std::string getModuleName(std::uint32_t index) const { return m_entries[index].moduleName; }
    void setModuleName(std::uint32_t index, const std::string& name) {
        m_entries[index].moduleName = name;
    }

  private:
    std::vector<BoundImportEntry> m_entries;
};

}  // namespace Kesto
