// The PE header: signature, file header, optional header with its 16 data directory
// entries, and the section table, for PE32 and PE32+ images; and the translation of
// relative virtual addresses into file offsets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

namespace Kesto {

// Location and size of one data directory. VirtualAddress is a relative virtual address.
struct DataDirectoryEntry {
    std::uint32_t VirtualAddress = 0;
    std::uint32_t Size = 0;
};

// One 40-byte section table record, exactly its ten fields.
struct SectionHeader {
    std::array<std::uint8_t, kSectionNameSize> Name{};  // raw, not always zero-terminated
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;  // relative virtual address
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;  // file offset
    std::uint32_t PointerToRelocations = 0;
    std::uint32_t PointerToLinenumbers = 0;
    std::uint16_t NumberOfRelocations = 0;
    std::uint16_t NumberOfLinenumbers = 0;
    std::uint32_t Characteristics = 0;

    bool lessByPointerToRawData(const SectionHeader& other) const noexcept {
        return PointerToRawData < other.PointerToRawData;
    }
    bool lessByVirtualAddress(const SectionHeader& other) const noexcept {
        return VirtualAddress < other.VirtualAddress;
    }
};

// The record as the section table holds it, 40 bytes.
std::array<std::uint8_t, kSectionHeaderSize> sectionRecord(const SectionHeader& section) noexcept;

struct FileHeader {
    std::uint16_t Machine = 0;
    std::uint16_t NumberOfSections = 0;
    std::uint32_t TimeDateStamp = 0;
    std::uint32_t PointerToSymbolTable = 0;
    std::uint32_t NumberOfSymbols = 0;
    std::uint16_t SizeOfOptionalHeader = 0;
    std::uint16_t Characteristics = 0;
};

// What differs between the widths.
template <int bits>
struct PeWidth;
template <>
struct PeWidth<32> {
    using Word = std::uint32_t;
    static constexpr std::uint16_t kMagic = kPe32Magic;
    static constexpr std::uint32_t kOptionalHeaderSize = kOptionalHeader32Size;
};
template <>
struct PeWidth<64> {
    using Word = std::uint64_t;
    static constexpr std::uint16_t kMagic = kPe32PlusMagic;
    static constexpr std::uint32_t kOptionalHeaderSize = kOptionalHeader64Size;
};

// The optional header of the width; PE32's BaseOfData is held beside it (PeHeader32).
template <int bits>
struct OptionalHeader {
    using Word = typename PeWidth<bits>::Word;
    std::uint16_t Magic = 0;
    std::uint8_t MajorLinkerVersion = 0;
    std::uint8_t MinorLinkerVersion = 0;
    std::uint32_t SizeOfCode = 0;
    std::uint32_t SizeOfInitializedData = 0;
    std::uint32_t SizeOfUninitializedData = 0;
    std::uint32_t AddressOfEntryPoint = 0;
    std::uint32_t BaseOfCode = 0;
    Word ImageBase = 0;
    std::uint32_t SectionAlignment = 0;
    std::uint32_t FileAlignment = 0;
    std::uint16_t MajorOperatingSystemVersion = 0;
    std::uint16_t MinorOperatingSystemVersion = 0;
    std::uint16_t MajorImageVersion = 0;
    std::uint16_t MinorImageVersion = 0;
    std::uint16_t MajorSubsystemVersion = 0;
    std::uint16_t MinorSubsystemVersion = 0;
    std::uint32_t Win32VersionValue = 0;
    std::uint32_t SizeOfImage = 0;
    std::uint32_t SizeOfHeaders = 0;
    std::uint32_t CheckSum = 0;
    std::uint16_t Subsystem = 0;
    std::uint16_t DllCharacteristics = 0;
    Word SizeOfStackReserve = 0;
    Word SizeOfStackCommit = 0;
    Word SizeOfHeapReserve = 0;
    Word SizeOfHeapCommit = 0;
    std::uint32_t LoaderFlags = 0;
    std::uint32_t NumberOfRvaAndSizes = 0;
    std::array<DataDirectoryEntry, kNumberOfDataDirectories> DataDirectory{};
};

template <int bits>
struct NtHeaders {
    std::uint32_t Signature = 0;
    FileHeader fileHeader;
    OptionalHeader<bits> optionalHeader;
};

// Where a read of the PE header finds the section table.
enum class SectionTablePlace {
    // Behind the NT headers of the standard size for the width, whatever
    // SizeOfOptionalHeader says: the library's readers' contract.
    BehindStandardHeaders,
    // Behind the optional header of SizeOfOptionalHeader bytes, where the loader finds
    // it: what a writer of the image must follow.
    BehindOptionalHeader,
};

class PeHeader {
  public:
    // PE32 takes BaseOfData (4 bytes) from the buffer; PE32+ has none and takes nothing.
    virtual void readBaseOfData(InputBuffer& buffer) = 0;
    // PE32 appends BaseOfData; PE32+ appends nothing.
    virtual void rebuildBaseOfData(OutputBuffer& buffer) const = 0;
    virtual ~PeHeader() = default;
};

template <int bits>
class PeHeaderT : public PeHeader {
  public:
    using Word = typename PeWidth<bits>::Word;

    // Throw sites, unit 7.
    static constexpr std::int32_t kLocationCannotOpen = 693;
    static constexpr std::int32_t kLocationNtHeadersPastEnd = 699;
    static constexpr std::int32_t kLocationBadSignature = 710;
    static constexpr std::int32_t kLocationSectionTablePastEnd = 766;
    static constexpr std::int32_t kLocationNoSectionForRva = 601;
    static constexpr std::int32_t kLocationRvaPastRawData = 889;

    // Size of the signature, file header and optional header with 16 data directories.
    static constexpr std::uint32_t kNtHeadersSize =
        kSignatureSize + kFileHeaderSize + PeWidth<bits>::kOptionalHeaderSize;

    // Reads the header whose signature lies at file offset `offset`. The section table
    // is taken to follow the NT headers of the standard size directly. Throws
    // CannotOpenFile (693), or InvalidFormat when the file ends before the NT headers
    // (699) or the section table (766), or the signature is not "PE\0\0" (710). Fields
    // are stored as they are taken, so a throw at 710 or 766 leaves the header partly
    // updated; the section table is replaced only by a complete read.
    void read(std::string fileName, std::uint32_t offset);
    // The same over the bytes of a whole file, the same throws but CannotOpenFile.
    void read(ByteView image, std::uint32_t offset);
    // The same with the section table taken from `place`; InvalidFormat (766) when the
    // file ends before the table's end there.
    void read(ByteView image, std::uint32_t offset, SectionTablePlace place);
    // One read for what read(image, offset) followed by read(image, offset,
    // BehindOptionalHeader) gives: the same checks, locations and order, failing where
    // either would, and the section table of the second.
    void readAsLoaded(ByteView image, std::uint32_t offset);
    // After a read that threw at 766 (a section table running past the end of the file):
    // replaces the section table with the section headers that lie whole in the file,
    // at most NumberOfSections of them, from offset + kNtHeadersSize on, so that the
    // image can be looked at as far as it goes. Returns how many were taken. Throws
    // CannotOpenFile (693), or InvalidFormat (699) when the file ends before the NT
    // headers.
    std::uint16_t readSectionsThatFit(const std::string& fileName, std::uint32_t offset);
    std::uint16_t readSectionsThatFit(ByteView image, std::uint32_t offset);

    // Index of the first section whose [VirtualAddress, VirtualAddress + max(VirtualSize,
    // SizeOfRawData)) holds `rva`; InvalidOffset (601) when none does. A binary search
    // over the section table as read; a linear one once a section's place was changed.
    std::uint16_t getSectionWithRva(std::uint32_t rva) const;
    // File offset of relative virtual address `rva`. Addresses below 0x1000 are returned
    // as they are. InvalidOffset when no section holds it (601) or it lies beyond the
    // section's raw data (889).
    std::uint32_t rvaToOffset(std::uint32_t rva) const;

    std::uint32_t getSignature() const noexcept { return m_ntHeaders.Signature; }
    void setSignature(std::uint32_t value) noexcept { m_ntHeaders.Signature = value; }
    // File offset from which the header was last read successfully.
    std::uint32_t getPeHeaderOffset() const noexcept { return m_peHeaderOffset; }
    // Where a read of the header at `offset` takes the section table from, by the file
    // header held (also after a read that threw at 766, which took the file header).
    std::uint64_t sectionTableOffset(std::uint32_t offset, SectionTablePlace place) const noexcept {
        return place == SectionTablePlace::BehindStandardHeaders
                   ? std::uint64_t{offset} + kNtHeadersSize
                   : std::uint64_t{offset} + kSignatureSize + kFileHeaderSize +
                         m_ntHeaders.fileHeader.SizeOfOptionalHeader;
    }
    // File offset from which the last successful read took the section table.
    std::uint64_t getSectionTableOffset() const noexcept { return m_sectionTableOffset; }
    // File offset of the optional header's CheckSum field (the same for both widths),
    // from the offset of the last successful read.
    std::uint64_t getCheckSumOffset() const noexcept {
        return std::uint64_t{m_peHeaderOffset} + kSignatureSize + kFileHeaderSize +
               kCheckSumInOptionalHeader;
    }
    // The size of the bytes that rebuild gives: the signature, the file header and the
    // optional header up to the data directories that a read takes (the first
    // NumberOfRvaAndSizes of them, at most 16).
    std::uint32_t getRebuiltSize() const noexcept;
    // Replaces the vector's content with the on-disk form of what a read takes, as
    // getRebuiltSize says: the bytes of a header read from a file come back as they were
    // but for the fields that were changed. The bytes of the optional header beyond
    // (directories not counted, or a larger SizeOfOptionalHeader) are not in it.
    void rebuild(ByteVector& bytes) const;
    // Replaces the vector's content with the section table, 40 bytes a record.
    void rebuildSectionTable(ByteVector& bytes) const;

    // File header.
    std::uint16_t getMachine() const noexcept { return m_ntHeaders.fileHeader.Machine; }
    std::uint16_t getNumberOfSections() const noexcept {
        return m_ntHeaders.fileHeader.NumberOfSections;
    }
    std::uint32_t getTimeDateStamp() const noexcept { return m_ntHeaders.fileHeader.TimeDateStamp; }
    std::uint32_t getPointerToSymbolTable() const noexcept {
        return m_ntHeaders.fileHeader.PointerToSymbolTable;
    }
    std::uint32_t getNumberOfSymbols() const noexcept {
        return m_ntHeaders.fileHeader.NumberOfSymbols;
    }
    std::uint16_t getSizeOfOptionalHeader() const noexcept {
        return m_ntHeaders.fileHeader.SizeOfOptionalHeader;
    }
    std::uint16_t getCharacteristics() const noexcept {
        return m_ntHeaders.fileHeader.Characteristics;
    }
    void setMachine(std::uint16_t value) noexcept { m_ntHeaders.fileHeader.Machine = value; }
    void setNumberOfSections(std::uint16_t value) noexcept {
        m_ntHeaders.fileHeader.NumberOfSections = value;
    }
    void setTimeDateStamp(std::uint32_t value) noexcept {
        m_ntHeaders.fileHeader.TimeDateStamp = value;
    }
    void setPointerToSymbolTable(std::uint32_t value) noexcept {
        m_ntHeaders.fileHeader.PointerToSymbolTable = value;
    }
    void setNumberOfSymbols(std::uint32_t value) noexcept {
        m_ntHeaders.fileHeader.NumberOfSymbols = value;
    }
    void setSizeOfOptionalHeader(std::uint16_t value) noexcept {
        m_ntHeaders.fileHeader.SizeOfOptionalHeader = value;
    }
    void setCharacteristics(std::uint16_t value) noexcept {
        m_ntHeaders.fileHeader.Characteristics = value;
    }

    // Optional header.
    std::uint16_t getMagic() const noexcept { return m_ntHeaders.optionalHeader.Magic; }
    std::uint8_t getMajorLinkerVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MajorLinkerVersion;
    }
    std::uint8_t getMinorLinkerVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MinorLinkerVersion;
    }
    std::uint32_t getSizeOfCode() const noexcept { return m_ntHeaders.optionalHeader.SizeOfCode; }
    std::uint32_t getSizeOfInitializedData() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfInitializedData;
    }
    std::uint32_t getSizeOfUninitializedData() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfUninitializedData;
    }
    std::uint32_t getAddressOfEntryPoint() const noexcept {
        return m_ntHeaders.optionalHeader.AddressOfEntryPoint;
    }
    std::uint32_t getBaseOfCode() const noexcept { return m_ntHeaders.optionalHeader.BaseOfCode; }
    Word getImageBase() const noexcept { return m_ntHeaders.optionalHeader.ImageBase; }
    std::uint32_t getSectionAlignment() const noexcept {
        return m_ntHeaders.optionalHeader.SectionAlignment;
    }
    std::uint32_t getFileAlignment() const noexcept {
        return m_ntHeaders.optionalHeader.FileAlignment;
    }
    std::uint16_t getMajorOperatingSystemVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MajorOperatingSystemVersion;
    }
    std::uint16_t getMinorOperatingSystemVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MinorOperatingSystemVersion;
    }
    std::uint16_t getMajorImageVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MajorImageVersion;
    }
    std::uint16_t getMinorImageVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MinorImageVersion;
    }
    std::uint16_t getMajorSubsystemVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MajorSubsystemVersion;
    }
    std::uint16_t getMinorSubsystemVersion() const noexcept {
        return m_ntHeaders.optionalHeader.MinorSubsystemVersion;
    }
    std::uint32_t getWin32VersionValue() const noexcept {
        return m_ntHeaders.optionalHeader.Win32VersionValue;
    }
    std::uint32_t getSizeOfImage() const noexcept { return m_ntHeaders.optionalHeader.SizeOfImage; }
    std::uint32_t getSizeOfHeaders() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfHeaders;
    }
    std::uint32_t getCheckSum() const noexcept { return m_ntHeaders.optionalHeader.CheckSum; }
    std::uint16_t getSubsystem() const noexcept { return m_ntHeaders.optionalHeader.Subsystem; }
    std::uint16_t getDllCharacteristics() const noexcept {
        return m_ntHeaders.optionalHeader.DllCharacteristics;
    }
    Word getSizeOfStackReserve() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfStackReserve;
    }
    Word getSizeOfStackCommit() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfStackCommit;
    }
    Word getSizeOfHeapReserve() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfHeapReserve;
    }
    Word getSizeOfHeapCommit() const noexcept {
        return m_ntHeaders.optionalHeader.SizeOfHeapCommit;
    }
    std::uint32_t getLoaderFlags() const noexcept { return m_ntHeaders.optionalHeader.LoaderFlags; }
    std::uint32_t getNumberOfRvaAndSizes() const noexcept {
        return m_ntHeaders.optionalHeader.NumberOfRvaAndSizes;
    }
    void setMagic(std::uint16_t value) noexcept { m_ntHeaders.optionalHeader.Magic = value; }
    void setMajorLinkerVersion(std::uint8_t value) noexcept {
        m_ntHeaders.optionalHeader.MajorLinkerVersion = value;
    }
    void setMinorLinkerVersion(std::uint8_t value) noexcept {
        m_ntHeaders.optionalHeader.MinorLinkerVersion = value;
    }
    void setSizeOfCode(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfCode = value;
    }
    void setSizeOfInitializedData(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfInitializedData = value;
    }
    void setSizeOfUninitializedData(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfUninitializedData = value;
    }
    void setAddressOfEntryPoint(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.AddressOfEntryPoint = value;
    }
    void setBaseOfCode(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.BaseOfCode = value;
    }
    void setImageBase(Word value) noexcept { m_ntHeaders.optionalHeader.ImageBase = value; }
    void setSectionAlignment(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SectionAlignment = value;
    }
    void setFileAlignment(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.FileAlignment = value;
    }
    void setMajorOperatingSystemVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MajorOperatingSystemVersion = value;
    }
    void setMinorOperatingSystemVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MinorOperatingSystemVersion = value;
    }
    void setMajorImageVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MajorImageVersion = value;
    }
    void setMinorImageVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MinorImageVersion = value;
    }
    void setMajorSubsystemVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MajorSubsystemVersion = value;
    }
    void setMinorSubsystemVersion(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.MinorSubsystemVersion = value;
    }
    void setWin32VersionValue(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.Win32VersionValue = value;
    }
    void setSizeOfImage(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfImage = value;
    }
    void setSizeOfHeaders(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfHeaders = value;
    }
    void setCheckSum(std::uint32_t value) noexcept { m_ntHeaders.optionalHeader.CheckSum = value; }
    void setSubsystem(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.Subsystem = value;
    }
    void setDllCharacteristics(std::uint16_t value) noexcept {
        m_ntHeaders.optionalHeader.DllCharacteristics = value;
    }
    void setSizeOfStackReserve(Word value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfStackReserve = value;
    }
    void setSizeOfStackCommit(Word value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfStackCommit = value;
    }
    void setSizeOfHeapReserve(Word value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfHeapReserve = value;
    }
    void setSizeOfHeapCommit(Word value) noexcept {
        m_ntHeaders.optionalHeader.SizeOfHeapCommit = value;
    }
    void setLoaderFlags(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.LoaderFlags = value;
    }
    void setNumberOfRvaAndSizes(std::uint32_t value) noexcept {
        m_ntHeaders.optionalHeader.NumberOfRvaAndSizes = value;
    }

    // Data directory entries by use: relative virtual address and size, as stored
    // (also for entries at or beyond NumberOfRvaAndSizes).
    std::uint32_t getExportRva() const noexcept { return directory(kExportTable).VirtualAddress; }
    std::uint32_t getExportSize() const noexcept { return directory(kExportTable).Size; }
    std::uint32_t getImportRva() const noexcept { return directory(kImportTable).VirtualAddress; }
    std::uint32_t getImportSize() const noexcept { return directory(kImportTable).Size; }
    std::uint32_t getResourceRva() const noexcept {
        return directory(kResourceTable).VirtualAddress;
    }
    std::uint32_t getResourceSize() const noexcept { return directory(kResourceTable).Size; }
    std::uint32_t getRelocationRva() const noexcept {
        return directory(kBaseRelocationTable).VirtualAddress;
    }
    std::uint32_t getRelocationSize() const noexcept {
        return directory(kBaseRelocationTable).Size;
    }
    std::uint32_t getDebugRva() const noexcept { return directory(kDebugDirectory).VirtualAddress; }
    std::uint32_t getDebugSize() const noexcept { return directory(kDebugDirectory).Size; }
    std::uint32_t getTlsRva() const noexcept { return directory(kTlsTable).VirtualAddress; }
    std::uint32_t getTlsSize() const noexcept { return directory(kTlsTable).Size; }
    std::uint32_t getBoundImportRva() const noexcept {
        return directory(kBoundImportTable).VirtualAddress;
    }
    std::uint32_t getBoundImportSize() const noexcept { return directory(kBoundImportTable).Size; }
    std::uint32_t getIatRva() const noexcept {
        return directory(kImportAddressTable).VirtualAddress;
    }
    std::uint32_t getIatSize() const noexcept { return directory(kImportAddressTable).Size; }
    std::uint32_t getClrHeaderRva() const noexcept {
        return directory(kClrRuntimeHeader).VirtualAddress;
    }
    std::uint32_t getClrHeaderSize() const noexcept { return directory(kClrRuntimeHeader).Size; }
    void setExportRva(std::uint32_t rva) noexcept { directory(kExportTable).VirtualAddress = rva; }
    void setExportSize(std::uint32_t size) noexcept { directory(kExportTable).Size = size; }
    void setImportRva(std::uint32_t rva) noexcept { directory(kImportTable).VirtualAddress = rva; }
    void setImportSize(std::uint32_t size) noexcept { directory(kImportTable).Size = size; }
    void setResourceRva(std::uint32_t rva) noexcept {
        directory(kResourceTable).VirtualAddress = rva;
    }
    void setResourceSize(std::uint32_t size) noexcept { directory(kResourceTable).Size = size; }
    void setRelocationRva(std::uint32_t rva) noexcept {
        directory(kBaseRelocationTable).VirtualAddress = rva;
    }
    void setRelocationSize(std::uint32_t size) noexcept {
        directory(kBaseRelocationTable).Size = size;
    }
    void setDebugRva(std::uint32_t rva) noexcept {
        directory(kDebugDirectory).VirtualAddress = rva;
    }
    void setDebugSize(std::uint32_t size) noexcept { directory(kDebugDirectory).Size = size; }
    void setTlsRva(std::uint32_t rva) noexcept { directory(kTlsTable).VirtualAddress = rva; }
    void setTlsSize(std::uint32_t size) noexcept { directory(kTlsTable).Size = size; }
    void setBoundImportRva(std::uint32_t rva) noexcept {
        directory(kBoundImportTable).VirtualAddress = rva;
    }
    void setBoundImportSize(std::uint32_t size) noexcept {
        directory(kBoundImportTable).Size = size;
    }
    void setIatRva(std::uint32_t rva) noexcept {
        directory(kImportAddressTable).VirtualAddress = rva;
    }
    void setIatSize(std::uint32_t size) noexcept { directory(kImportAddressTable).Size = size; }
    void setClrHeaderRva(std::uint32_t rva) noexcept {
        directory(kClrRuntimeHeader).VirtualAddress = rva;
    }
    void setClrHeaderSize(std::uint32_t size) noexcept { directory(kClrRuntimeHeader).Size = size; }

    // Sections by 16-bit index in file order; the caller keeps it below getSectionCount().
    std::uint32_t getVirtualSize(std::uint16_t index) const noexcept {
        return m_sections[index].VirtualSize;
    }
    std::uint32_t getVirtualAddress(std::uint16_t index) const noexcept {
        return m_sections[index].VirtualAddress;
    }
    std::uint32_t getSizeOfRawData(std::uint16_t index) const noexcept {
        return m_sections[index].SizeOfRawData;
    }
    std::uint32_t getPointerToRawData(std::uint16_t index) const noexcept {
        return m_sections[index].PointerToRawData;
    }
    std::uint32_t getPointerToRelocations(std::uint16_t index) const noexcept {
        return m_sections[index].PointerToRelocations;
    }
    std::uint32_t getPointerToLinenumbers(std::uint16_t index) const noexcept {
        return m_sections[index].PointerToLinenumbers;
    }
    std::uint16_t getNumberOfRelocations(std::uint16_t index) const noexcept {
        return m_sections[index].NumberOfRelocations;
    }
    std::uint16_t getNumberOfLinenumbers(std::uint16_t index) const noexcept {
        return m_sections[index].NumberOfLinenumbers;
    }
    std::uint32_t getSectionCharacteristics(std::uint16_t index) const noexcept {
        return m_sections[index].Characteristics;
    }
    void setVirtualSize(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].VirtualSize = value;
        m_runsValid = false;
    }
    void setVirtualAddress(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].VirtualAddress = value;
        m_runsValid = false;
    }
    void setSizeOfRawData(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].SizeOfRawData = value;
        m_runsValid = false;
    }
    void setPointerToRawData(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].PointerToRawData = value;
    }
    void setPointerToRelocations(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].PointerToRelocations = value;
    }
    void setPointerToLinenumbers(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].PointerToLinenumbers = value;
    }
    void setNumberOfRelocations(std::uint16_t index, std::uint16_t value) noexcept {
        m_sections[index].NumberOfRelocations = value;
    }
    void setNumberOfLinenumbers(std::uint16_t index, std::uint16_t value) noexcept {
        m_sections[index].NumberOfLinenumbers = value;
    }
    void setSectionCharacteristics(std::uint16_t index, std::uint32_t value) noexcept {
        m_sections[index].Characteristics = value;
    }

    // Any data directory entry by index (below 16; a larger one throws std::out_of_range).
    DataDirectoryEntry getDataDirectory(std::uint32_t index) const;
    void setDataDirectory(std::uint32_t index, DataDirectoryEntry entry);

    std::uint16_t getSectionCount() const noexcept {
        return static_cast<std::uint16_t>(m_sections.size());
    }
    const SectionHeader& getSectionHeader(std::uint16_t index) const noexcept {
        return m_sections[index];
    }
    // The section table, in file order.
    const std::vector<SectionHeader>& getSections() const noexcept { return m_sections; }
    // Replaces the record at `index`, below getSectionCount().
    void setSectionHeader(std::uint16_t index, const SectionHeader& section) noexcept {
        m_sections[index] = section;
        m_runsValid = false;
    }
    // The section's name: its 8 bytes up to the first zero byte.
    std::string getSectionName(std::uint16_t index) const;
    // Stores up to 8 bytes of `name`, zero-padded.
    void setSectionName(std::uint16_t index, const std::string& name);
    // Appends a record to the section table (NumberOfSections is not changed).
    void addSection(const SectionHeader& section) {
        m_sections.push_back(section);
        m_runsValid = false;
    }

  private:
    DataDirectoryEntry& directory(std::uint32_t index) noexcept {
        return m_ntHeaders.optionalHeader.DataDirectory[index];
    }
    const DataDirectoryEntry& directory(std::uint32_t index) const noexcept {
        return m_ntHeaders.optionalHeader.DataDirectory[index];
    }
    // CheckSum's offset from the start of the optional header, in both widths.
    static constexpr std::uint32_t kCheckSumInOptionalHeader = 64;

    // The signature, file header and optional header at `offset` (locations 699, 710).
    void readNtHeaders(ByteView image, std::uint32_t offset);
    void readOptionalHeader(InputBuffer& buffer);
    bool holdsSectionTable(ByteView image, std::uint32_t offset,
                           SectionTablePlace place) const noexcept;
    // The section table of the headers just read, at `place` (location 766).
    void readSectionTableAt(ByteView image, std::uint32_t offset, SectionTablePlace place);
    // The data directory entries a read takes and a rebuild gives.
    std::uint32_t directoriesRead() const noexcept {
        return std::min(m_ntHeaders.optionalHeader.NumberOfRvaAndSizes, kNumberOfDataDirectories);
    }
    static std::vector<SectionHeader> readSectionHeaders(InputBuffer& table, std::uint16_t count);
    // Replaces the section table with the `count` records at `tableAt`, which `image` holds.
    void takeSectionTable(ByteView image, std::uint64_t tableAt, std::uint16_t count);
    void indexSections();
    // The runs when no section reaches into the next in address order; false otherwise.
    bool indexDisjointSections();
    void indexOverlappingSections();
    // The end of the addresses the section holds, in 64 bits so that it cannot wrap.
    std::uint64_t sectionEnd(std::uint16_t index) const noexcept;

    // A run of addresses [start, end) that one section is the first to hold.
    struct SectionRun {
        std::uint64_t start;
        std::uint64_t end;
        std::uint16_t section;
    };

    std::vector<SectionHeader> m_sections;
    // The runs of the section table as read, sorted and disjoint: a translation is a
    // binary search, so that readers that translate every entry of a table take time
    // linear in the file whatever the number of sections. Stale once a section's place
    // changes, and the search is then the plain walk over the table.
    std::vector<SectionRun> m_sectionRuns;
    bool m_runsValid = false;
    NtHeaders<bits> m_ntHeaders;
    std::uint32_t m_peHeaderOffset = 0;
    std::uint64_t m_sectionTableOffset = 0;
};

class PeHeader32 : public PeHeaderT<32> {
  public:
    void readBaseOfData(InputBuffer& buffer) override;
    void rebuildBaseOfData(OutputBuffer& buffer) const override;

    std::uint32_t getBaseOfData() const noexcept { return m_baseOfData; }
    void setBaseOfData(std::uint32_t value) noexcept { m_baseOfData = value; }

  private:
    std::uint32_t m_baseOfData = 0;
};

class PeHeader64 : public PeHeaderT<64> {
  public:
    void readBaseOfData(InputBuffer& buffer) override;
    void rebuildBaseOfData(OutputBuffer& buffer) const override;
};

// The optional header's Magic that a read at file offset `offset` takes, without reading
// the rest; nothing where a read through the PE32 layout fails before Magic (the NT
// headers of that layout past the end of `image`, or no PE signature). Magic lies at the
// same place in both widths, so this is all that telling them apart needs.
std::optional<std::uint16_t> peekOptionalHeaderMagic(ByteView image, std::uint32_t offset) noexcept;

extern template class PeHeaderT<32>;
extern template class PeHeaderT<64>;

}  // namespace Kesto
