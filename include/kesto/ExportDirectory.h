// The export directory of a PE image, for both widths: its fixed fields, the module
// name and the exported functions; read from a file, changed in place, rebuilt at a
// chosen RVA and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One exported function, one per export address table entry.
struct ExportedFunction {
    std::uint32_t addressOfFunction = 0;  // its export address table entry, an RVA
    std::uint32_t addressOfName = 0;      // RVA of its name as read; 0 when unnamed
    std::uint16_t ordinal = 0;            // its position in the address table; Base not added
    std::string name;                     // empty when exported by ordinal only

    bool operator==(const ExportedFunction&) const = default;
};

class ExportDirectory {
  public:
    // Throw sites, unit 3.
    static constexpr std::int32_t kLocationNoSuchFunction = 43;
    static constexpr std::int32_t kLocationCannotOpen = 64;
    static constexpr std::int32_t kLocationDirectoryPastEnd = 69;
    static constexpr std::int32_t kLocationDirectoryTooSmall = 71;
    static constexpr std::int32_t kLocationBadName = 107;
    static constexpr std::int32_t kLocationNameUnterminated = 114;
    static constexpr std::int32_t kLocationBadAddressTable = 135;
    static constexpr std::int32_t kLocationAddressTablePastEnd = 141;
    static constexpr std::int32_t kLocationBadOrdinalTable = 172;
    static constexpr std::int32_t kLocationOrdinalTablePastEnd = 176;
    static constexpr std::int32_t kLocationOrdinalOutOfRange = 181;
    static constexpr std::int32_t kLocationBadNameTable = 193;
    static constexpr std::int32_t kLocationNameTablePastEnd = 197;
    static constexpr std::int32_t kLocationBadFunctionName = 212;
    static constexpr std::int32_t kLocationFunctionNameUnterminated = 219;
    static constexpr std::int32_t kLocationNamesExceedFile = 226;
    static constexpr std::int32_t kLocationCannotWrite = 338;

    // Reads the directory of `size` bytes at file offset `offset`; returns without a
    // change when either is 0. `peHeader` must be a PeHeaderT<32> or PeHeaderT<64>; its
    // rvaToOffset translates the RVAs inside the directory. Replaces everything on
    // success and keeps everything on a throw. Throws CannotOpenFile (64), or
    // InvalidFormat when the file is shorter than offset + size (69), `size` is below the
    // 40-byte fixed part (71), the module name, a table or a function name cannot be
    // translated (107, 135, 172, 193, 212), the file ends inside the module name (114) or
    // a function name (219), a table of the given count runs past the end of the file
    // (141, 176, 197; checked before the table is read), an ordinal-table entry is not
    // below NumberOfFunctions (181), or the names read add up to more than the file (226).
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              const PeHeader& peHeader);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size, const PeHeader& peHeader);
    // Replaces the vector's content with the on-disk form laid out at RVA `rva`: fixed
    // part, module name, address table, name pointers, ordinals, names. Name, the counts
    // and the table addresses are computed; the stored ones are not used.
    void rebuild(ByteVector& buffer, std::uint32_t rva) const;
    // The number of bytes rebuild produces.
    std::uint32_t size() const;
    // Rebuilds for `rva` and writes the bytes at file offset `offset`, keeping the rest of
    // the file; creates it when missing. CannotOpenFile (338) when neither works.
    void write(const std::string& fileName, std::uint32_t offset, std::uint32_t rva) const;

    // Appends a function with this name and address; ordinal and addressOfName are 0.
    void addFunction(const std::string& name, std::uint32_t address);
    // Position of the first function whose name equals `name` ignoring ASCII case;
    // InvalidName (43) when there is none.
    std::uint32_t getFunctionIndex(const std::string& name) const;
    std::uint32_t calcNumberOfFunctions() const noexcept {
        return static_cast<std::uint32_t>(m_functions.size());
    }

    // Functions by position; the caller keeps `index` below calcNumberOfFunctions().
    std::string getFunctionName(std::uint32_t index) const { return m_functions[index].name; }
    void setFunctionName(std::uint32_t index, const std::string& name) {
        m_functions[index].name = name;
    }
    std::uint16_t getFunctionOrdinal(std::uint32_t index) const noexcept {
        return m_functions[index].ordinal;
    }
    void setFunctionOrdinal(std::uint32_t index, std::uint16_t ordinal) noexcept {
        m_functions[index].ordinal = ordinal;
    }
    std::uint32_t getAddressOfName(std::uint32_t index) const noexcept {
        return m_functions[index].addressOfName;
    }
    void setAddressOfName(std::uint32_t index, std::uint32_t rva) noexcept {
        m_functions[index].addressOfName = rva;
    }
    std::uint32_t getAddressOfFunction(std::uint32_t index) const noexcept {
        return m_functions[index].addressOfFunction;
    }
    void setAddressOfFunction(std::uint32_t index, std::uint32_t rva) noexcept {
        m_functions[index].addressOfFunction = rva;
    }

    // The module name (a copy).
    std::string getNameString() const { return m_name; }
    void setNameString(const std::string& name) { m_name = name; }

    // The stored fixed fields, as read or set; rebuild computes its own Name, counts and
    // table addresses (RVAs).
    std::uint32_t getCharacteristics() const noexcept { return m_fields.Characteristics; }
    std::uint32_t getTimeDateStamp() const noexcept { return m_fields.TimeDateStamp; }
    std::uint16_t getMajorVersion() const noexcept { return m_fields.MajorVersion; }
    std::uint16_t getMinorVersion() const noexcept { return m_fields.MinorVersion; }
    std::uint32_t getName() const noexcept { return m_fields.Name; }
    std::uint32_t getBase() const noexcept { return m_fields.Base; }
    std::uint32_t getNumberOfFunctions() const noexcept { return m_fields.NumberOfFunctions; }
    std::uint32_t getNumberOfNames() const noexcept { return m_fields.NumberOfNames; }
    std::uint32_t getAddressOfFunctions() const noexcept { return m_fields.AddressOfFunctions; }
    std::uint32_t getAddressOfNames() const noexcept { return m_fields.AddressOfNames; }
    std::uint32_t getAddressOfNameOrdinals() const noexcept {
        return m_fields.AddressOfNameOrdinals;
    }
    void setCharacteristics(std::uint32_t value) noexcept { m_fields.Characteristics = value; }
    void setTimeDateStamp(std::uint32_t value) noexcept { m_fields.TimeDateStamp = value; }
    void setMajorVersion(std::uint16_t value) noexcept { m_fields.MajorVersion = value; }
    void setMinorVersion(std::uint16_t value) noexcept { m_fields.MinorVersion = value; }
    void setName(std::uint32_t value) noexcept { m_fields.Name = value; }
    void setBase(std::uint32_t value) noexcept { m_fields.Base = value; }
    void setNumberOfFunctions(std::uint32_t value) noexcept { m_fields.NumberOfFunctions = value; }
    void setNumberOfNames(std::uint32_t value) noexcept { m_fields.NumberOfNames = value; }
    void setAddressOfFunctions(std::uint32_t value) noexcept {
        m_fields.AddressOfFunctions = value;
    }
    void setAddressOfNames(std::uint32_t value) noexcept { m_fields.AddressOfNames = value; }

  private:
    // The 40-byte fixed part, in file order.
    struct Fields {
        std::uint32_t Characteristics = 0;
        std::uint32_t TimeDateStamp = 0;
        std::uint16_t MajorVersion = 0;
        std::uint16_t MinorVersion = 0;
        std::uint32_t Name = 0;  // RVA
        std::uint32_t Base = 0;
        std::uint32_t NumberOfFunctions = 0;
        std::uint32_t NumberOfNames = 0;
        std::uint32_t AddressOfFunctions = 0;     // RVA
        std::uint32_t AddressOfNames = 0;         // RVA
        std::uint32_t AddressOfNameOrdinals = 0;  // RVA
    };

    Fields m_fields;
    std::string m_name;
    std::vector<ExportedFunction> m_functions;
};

}  // namespace Kesto
