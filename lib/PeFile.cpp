// The read operations of PeFile, and file-kind detection with the factory.
#include <kesto/PeFile.h>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>

namespace Kesto {

// Reads the parts of one PE file on request, each into its own component held as a member. The DOS
// header gives the offset of the PE header, and the PE header gives the address and size of the
// directories, so readDosHeader and readPeHeader must come first, in that order. Directory reads
// go through one shared step that skips absent directories and turns the RVA into a file offset;
// failures leave as exceptions. The free functions at the end run the same two header reads on a
// temporary object to choose between the 32-bit and 64-bit forms, and return an object that has
// read nothing yet.
template <int bits>
template <typename Read>
bool PeFileT<bits>::readDirectory(std::uint32_t rva, std::uint32_t size, Read&& read) {
    // Either value at 0 means the image has no such directory: an RVA of 0x2000 with size 0 gives
    // false. The component is not touched then, so it keeps whatever an earlier read left in it.
    if (rva == 0 || size == 0) {
        return false;
    }
    const std::string fileName = getFileName();
    // A failed translation throws out of here unchanged, before the component's read is called, so
    // it carries the header's failure and not one of the directory's.
    const std::uint32_t offset = m_peHeader.rvaToOffset(rva);
    // Nothing the callback returns is looked at: true means only that the read ended without an
    // exception.
    read(fileName, offset, size);
    return true;
}

// For components that need just the file name, offset and size. Those that also need the header or
// the RVA pass their own lambda to readDirectory instead.
template <int bits>
template <typename Component>
bool PeFileT<bits>::readPlainDirectory(std::uint32_t rva, std::uint32_t size,
                                       Component& component) {
    return readDirectory(rva, size,
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t length) {
                             component.read(name, offset, length);
                         });
}

template <int bits>
bool PeFileT<bits>::readDosHeader() {
    m_dosHeader.read(getFileName());
    return true;
}

template <int bits>
bool PeFileT<bits>::readPeHeader() {
    // The offset comes from m_dosHeader, so readDosHeader must have succeeded on this object
    // before.
    m_peHeader.read(getFileName(), m_dosHeader.getLfanew());
    return true;
}

template <int bits>
bool PeFileT<bits>::readResourceDirectory() {
    const std::uint32_t rva = m_peHeader.getResourceRva();
    return readDirectory(rva, m_peHeader.getResourceSize(),
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t size) {
                             // Data entries in a resource tree hold RVAs, while its other offsets
                             // count from the start of the tree; the directory's own RVA is what
                             // relates the two.
                             m_resourceDirectory.read(name, offset, size, rva);
                         });
}

template <int bits>
bool PeFileT<bits>::readExportDirectory() {
    return readDirectory(m_peHeader.getExportRva(), m_peHeader.getExportSize(),
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t size) {
                             // The export directory refers to its tables and names by RVA, so its
                             // reader needs the header to translate them.
                             m_exportDirectory.read(name, offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readImportDirectory() {
    return readDirectory(m_peHeader.getImportRva(), m_peHeader.getImportSize(),
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t size) {
                             // The header goes along because module names, thunk tables and
                             // hint/name entries are all reached through further RVAs.
                             m_importDirectory.read(name, offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readBoundImportDirectory() {
    return readPlainDirectory(m_peHeader.getBoundImportRva(), m_peHeader.getBoundImportSize(),
                              m_boundImportDirectory);
}

template <int bits>
bool PeFileT<bits>::readIatDirectory() {
    return readPlainDirectory(m_peHeader.getIatRva(), m_peHeader.getIatSize(), m_iatDirectory);
}

template <int bits>
bool PeFileT<bits>::readRelocationDirectory() {
    return readPlainDirectory(m_peHeader.getRelocationRva(), m_peHeader.getRelocationSize(),
                              m_relocationDirectory);
}

template <int bits>
bool PeFileT<bits>::readClrHeaderDirectory() {
    return readPlainDirectory(m_peHeader.getClrHeaderRva(), m_peHeader.getClrHeaderSize(),
                              m_clrHeaderDirectory);
}

template <int bits>
bool PeFileT<bits>::readDebugDirectory() {
    return readPlainDirectory(m_peHeader.getDebugRva(), m_peHeader.getDebugSize(),
                              m_debugDirectory);
}

template <int bits>
bool PeFileT<bits>::readTlsDirectory() {
    return readPlainDirectory(m_peHeader.getTlsRva(), m_peHeader.getTlsSize(), m_tlsDirectory);
}

template <int bits>
bool PeFileT<bits>::readDelayImportDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kDelayImportDescriptor);
    return readDirectory(entry.VirtualAddress, entry.Size,
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t size) {
                             m_delayImportDirectory.read(name, offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readLoadConfigDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kLoadConfigTable);
    return readPlainDirectory(entry.VirtualAddress, entry.Size, m_loadConfigDirectory);
}

template <int bits>
bool PeFileT<bits>::readExceptionDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kExceptionTable);
    return readDirectory(entry.VirtualAddress, entry.Size,
                         [&](const std::string& name, std::uint32_t offset, std::uint32_t size) {
                             m_exceptionDirectory.read(name, offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readCertificateTable() {
    // The one directory whose address is a file offset: nothing to translate.
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kCertificateTable);
    // The absence test of readDirectory is repeated here because going through that helper would
    // translate the address as an RVA.
    if (entry.VirtualAddress == 0 || entry.Size == 0) {
        return false;
    }
    m_certificateTable.read(getFileName(), entry.VirtualAddress, entry.Size);
    return true;
}

template <int bits>
bool PeFileT<bits>::readRichHeader() {
    // The result is the component's own, not a test of a directory entry. Only the DOS header must
    // have been read before this call.
    return m_richHeader.read(getFileName(), m_dosHeader.getLfanew());
}

template <int bits>
bool PeFileT<bits>::readCoffStringTable() {
    // In COFF the string table directly follows the symbol table of 18-byte records, so these two
    // values locate it: a table at 0x400 with 10 symbols ends at 0x4B4.
    return m_coffStringTable.read(getFileName(), m_peHeader.getPointerToSymbolTable(),
                                  m_peHeader.getNumberOfSymbols());
}

// The member templates are defined in this source file, so other sources can link against these
// two widths only.
template class PeFileT<32>;
template class PeFileT<64>;

// The strict test: both headers must read without failure, and machine and magic must agree. Every
// exception becomes 0, which also stands for an unsupported combination.
int detectFileType(std::string fileName) noexcept {
    try {
        std::uint16_t machine = 0;
        std::uint16_t magic = 0;
        {
            // Read through the PE32 layout whatever the image is: Machine and Magic lie
            // at the same places in both forms.
            PeFile32 file(std::move(fileName));
            file.readDosHeader();
            file.readPeHeader();
            machine = file.getPeHeader().getMachine();
            magic = file.getPeHeader().getMagic();
        }
        // An i386 machine with the PE32+ magic matches neither test and gives 0, as does a machine
        // outside the three named here.
        if (machine == kMachineI386 && magic == kPe32Magic) {
            return 32;
        }
        if ((machine == kMachineAmd64 || machine == kMachineIa64) && magic == kPe32PlusMagic) {
            return 64;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

// The lenient test: the magic alone decides, whatever the machine is, and a section table that
// runs past the end of the file is tolerated.
int detectImageWidth(const std::string& fileName) noexcept {
    try {
        PeFile32 file(fileName);
        try {
            file.readDosHeader();
            file.readPeHeader();
        } catch (const Exceptions::KestoException& e) {
            // The header stores its fields as it takes them: past this point Magic is read.
            if (e.getUnitNumber() != Units::PeHeader ||
                e.getLocationNumber() != PeHeader32::kLocationSectionTablePastEnd) {
                return 0;
            }
        }
        switch (file.getPeHeader().getMagic()) {
            case kPe32Magic:
                return 32;
            case kPe32PlusMagic:
                return 64;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

namespace {

// A width of 0, the detectors' answer for failure, falls to the default and gives a null pointer,
// which callers must check for.
std::unique_ptr<PeFile> createPeFileOfWidth(int bits, const std::string& fileName) {
    switch (bits) {
        case 32:
            return std::make_unique<PeFile32>(fileName);
        case 64:
            return std::make_unique<PeFile64>(fileName);
        default:
            return nullptr;
    }
}

}  // namespace

// Takes images that createPeFile refuses: an ARM64 file with the PE32+ magic gives a PeFile64 here
// and null there.
std::unique_ptr<PeFile> createPeFileOfAnyMachine(const std::string& fileName) {
    return createPeFileOfWidth(detectImageWidth(fileName), fileName);
}

std::unique_ptr<PeFile> createPeFile(const std::string& fileName) {
    return createPeFileOfWidth(detectFileType(fileName), fileName);
}

}  // namespace Kesto
