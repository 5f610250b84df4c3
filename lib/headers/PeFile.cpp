// The read operations of PeFile, and file-kind detection with the factory.
#include <kesto/PeFile.h>

#include <optional>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>

namespace Kesto {

// Reads the parts of a PE file one by one, and finds out whether an image is 32-bit or 64-bit. The
// bytes are loaded by the first read that needs them and shared by the later ones. Order counts:
// the DOS header says where the PE header is, and the PE header supplies the addresses and the
// translation that the directory reads use. The factories detect the width first and then hand the
// same bytes to a PeFile32 or PeFile64, on which the caller still has to run the reads.
const ImageBytes& PeFile::readImage(std::int32_t unit, std::int32_t location) {
    if (!m_imageHeld) {
        // Unit and location only label a failure to load, so it is reported under whichever part
        // was asked for first.
        m_image = ImageBytes::readFile(getFileName(), unit, location);
        // Set after the load: if readFile throws, the flag stays false and the next read tries
        // again.
        m_imageHeld = true;
    }
    return m_image;
}

// Calls read with the image and the directory's file offset and size. False means the directory is
// absent and its component was left alone; failures in translating, loading or parsing leave as
// exceptions.
template <int bits>
template <typename Read>
bool PeFileT<bits>::readDirectory(std::uint32_t rva, std::uint32_t size, std::int32_t unit,
                                  std::int32_t cannotOpen, Read&& read) {
    if (rva == 0 || size == 0) {
        return false;
    }
    // Only the start is translated. The size is passed on as it is, so the directory is taken to
    // lie in one piece in the file.
    const std::uint32_t offset = m_peHeader.rvaToOffset(rva);
    read(readImage(unit, cannotOpen), offset, size);
    return true;
}

// For components that need no more than the bytes, an offset and a size. Those that have to follow
// further addresses call readDirectory with a lambda of their own.
template <int bits>
template <typename Component>
bool PeFileT<bits>::readPlainDirectory(std::uint32_t rva, std::uint32_t size, std::int32_t unit,
                                       Component& component) {
    return readDirectory(rva, size, unit, Component::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t length) {
                             component.read(image.view(), offset, length);
                         });
}

// Has to run before readPeHeader and readRichHeader, which both take e_lfanew from m_dosHeader. It
// returns true or throws.
template <int bits>
bool PeFileT<bits>::readDosHeader() {
    m_dosHeader.read(readImage(Units::DosHeader, DosHeader::kLocationCannotOpen).view());
    return true;
}

// Has to run before the directory reads, which take their addresses and sizes from m_peHeader.
template <int bits>
bool PeFileT<bits>::readPeHeader() {
    m_peHeader.read(readImage(Units::PeHeader, Header::kLocationCannotOpen).view(),
                    m_dosHeader.getLfanew());
    return true;
}

// The directory's own RVA goes along with its file offset, because the data entries of a resource
// tree hold RVAs while its other links count from the start of the directory.
template <int bits>
bool PeFileT<bits>::readResourceDirectory() {
    const std::uint32_t rva = m_peHeader.getResourceRva();
    return readDirectory(rva, m_peHeader.getResourceSize(), Units::ResourceDirectory,
                         ResourceDirectory::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t size) {
                             m_resourceDirectory.read(image, offset, size, rva);
                         });
}

// The header is passed too, since the export directory points to its tables and names by RVA, and
// each needs translating.
template <int bits>
bool PeFileT<bits>::readExportDirectory() {
    return readDirectory(m_peHeader.getExportRva(), m_peHeader.getExportSize(),
                         Units::ExportDirectory, ExportDirectory::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t size) {
                             m_exportDirectory.read(image.view(), offset, size, m_peHeader);
                         });
}

// Import descriptors refer to names and thunks by RVA, hence the header. Thunks are 4 or 8 bytes
// wide, hence the component's bits parameter.
template <int bits>
bool PeFileT<bits>::readImportDirectory() {
    return readDirectory(m_peHeader.getImportRva(), m_peHeader.getImportSize(),
                         Units::ImportDirectory, ImportDirectory<bits>::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t size) {
                             m_importDirectory.read(image.view(), offset, size, m_peHeader);
                         });
}

// Module names here are given as offsets from the start of the directory, so no header is needed
// to find them.
template <int bits>
bool PeFileT<bits>::readBoundImportDirectory() {
    return readPlainDirectory(m_peHeader.getBoundImportRva(), m_peHeader.getBoundImportSize(),
                              Units::BoundImportDirectory, m_boundImportDirectory);
}

template <int bits>
bool PeFileT<bits>::readIatDirectory() {
    return readPlainDirectory(m_peHeader.getIatRva(), m_peHeader.getIatSize(), Units::IatDirectory,
                              m_iatDirectory);
}

template <int bits>
bool PeFileT<bits>::readRelocationDirectory() {
    return readPlainDirectory(m_peHeader.getRelocationRva(), m_peHeader.getRelocationSize(),
                              Units::RelocationDirectory, m_relocationDirectory);
}

template <int bits>
bool PeFileT<bits>::readClrHeaderDirectory() {
    return readPlainDirectory(m_peHeader.getClrHeaderRva(), m_peHeader.getClrHeaderSize(),
                              Units::ClrHeaderDirectory, m_clrHeaderDirectory);
}

template <int bits>
bool PeFileT<bits>::readDebugDirectory() {
    return readPlainDirectory(m_peHeader.getDebugRva(), m_peHeader.getDebugSize(),
                              Units::DebugDirectory, m_debugDirectory);
}

template <int bits>
bool PeFileT<bits>::readTlsDirectory() {
    return readPlainDirectory(m_peHeader.getTlsRva(), m_peHeader.getTlsSize(), Units::TlsDirectory,
                              m_tlsDirectory);
}

template <int bits>
bool PeFileT<bits>::readDelayImportDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kDelayImportDescriptor);
    return readDirectory(entry.VirtualAddress, entry.Size, Units::DelayImportDirectory,
                         DelayImportDirectory<bits>::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t size) {
                             m_delayImportDirectory.read(image.view(), offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readLoadConfigDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kLoadConfigTable);
    return readPlainDirectory(entry.VirtualAddress, entry.Size, Units::LoadConfigDirectory,
                              m_loadConfigDirectory);
}

// Function entries refer to code and unwind data by RVA, so the component gets the header as well.
template <int bits>
bool PeFileT<bits>::readExceptionDirectory() {
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kExceptionTable);
    return readDirectory(entry.VirtualAddress, entry.Size, Units::ExceptionDirectory,
                         ExceptionDirectory<bits>::kLocationCannotOpen,
                         [&](const ImageBytes& image, std::uint32_t offset, std::uint32_t size) {
                             m_exceptionDirectory.read(image.view(), offset, size, m_peHeader);
                         });
}

template <int bits>
bool PeFileT<bits>::readCertificateTable() {
    // The one directory whose address is a file offset: nothing to translate.
    const DataDirectoryEntry entry = m_peHeader.getDataDirectory(kCertificateTable);
    // The same test for an absent table as in readDirectory, which cannot be used here because it
    // would translate the address.
    if (entry.VirtualAddress == 0 || entry.Size == 0) {
        return false;
    }
    m_certificateTable.read(
        readImage(Units::CertificateTable, CertificateTable::kLocationCannotOpen).view(),
        entry.VirtualAddress, entry.Size);
    return true;
}

// The Rich header sits in front of the PE header, so e_lfanew bounds the search. The result is the
// component's own answer, not a fixed true.
template <int bits>
bool PeFileT<bits>::readRichHeader() {
    return m_richHeader.read(readImage(Units::RichHeader, RichHeader::kLocationCannotOpen).view(),
                             m_dosHeader.getLfanew());
}

// Needs the PE header read before. False comes back when PointerToSymbolTable is 0, though the
// image is loaded even then.
template <int bits>
bool PeFileT<bits>::readCoffStringTable() {
    return m_coffStringTable.read(
        readImage(Units::CoffStringTable, CoffStringTable::kLocationCannotOpen).view(),
        m_peHeader.getPointerToSymbolTable(), m_peHeader.getNumberOfSymbols());
}

// The member templates are defined in this source file, so other files can link only against the
// two widths instantiated here.
template class PeFileT<32>;
template class PeFileT<64>;

namespace {

// Machine and Magic (at the same places in both forms, read through the PE32 layout),
// or nothing when the headers do not read.
struct ImageKind {
    std::uint16_t machine = 0;
    std::uint16_t magic = 0;
};

// Machine and Magic have to agree: AMD64 with the PE32 magic gives 0, and so does ARM64 with the
// PE32+ magic, for which imageWidthOf answers 64.
int fileTypeOf(const ImageKind& kind) {
    if (kind.machine == kMachineI386 && kind.magic == kPe32Magic) {
        return 32;
    }
    if ((kind.machine == kMachineAmd64 || kind.machine == kMachineIa64) &&
        kind.magic == kPe32PlusMagic) {
        return 64;
    }
    return 0;
}

// Reads the whole PE header, so an image whose section table does not fit gives 0 here even if its
// Magic is good. Each exception ends as 0, which is what lets the noexcept callers use this.
int fileTypeOfImage(const ImageBytes& image) {
    try {
        PeFile32 file(image);
        file.readDosHeader();
        file.readPeHeader();
        return fileTypeOf({file.getPeHeader().getMachine(), file.getPeHeader().getMagic()});
    } catch (...) {
        return 0;
    }
}

// The width by Magic alone, where the DOS header reads and a PE header read through the
// PE32 layout at e_lfanew gets as far as Magic; the rest of the headers is not read.
int imageWidthOf(const ImageBytes& image) {
    try {
        DosHeader dos;
        dos.read(image.view());
        const std::optional<std::uint16_t> magic =
            peekOptionalHeaderMagic(image.view(), dos.getLfanew());
        // A missing Magic becomes 0, which matches neither case and falls to the default.
        switch (magic.value_or(0)) {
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

// The file's bytes, or nothing when it cannot be read.
std::optional<ImageBytes> imageOf(const std::string& fileName,
                                  FileRead read = FileRead::OnDemand) noexcept {
    try {
        return ImageBytes::readFile(fileName, Units::DosHeader, DosHeader::kLocationCannotOpen,
                                    read);
    } catch (...) {
        return std::nullopt;
    }
}

// A width of 0, meaning not recognised, gives a null pointer, and the image passed in is dropped.
std::unique_ptr<PeFile> createPeFileOfWidth(int bits, ImageBytes image, std::string fileName) {
    switch (bits) {
        case 32:
            return std::make_unique<PeFile32>(std::move(image), std::move(fileName));
        case 64:
            return std::make_unique<PeFile64>(std::move(image), std::move(fileName));
        default:
            return nullptr;
    }
}

}  // namespace

// Returns 32 or 64, or 0 both for a file that cannot be read and for one of another kind.
int detectFileType(std::string fileName) noexcept {
    const std::optional<ImageBytes> image = imageOf(fileName);
    return image ? fileTypeOfImage(*image) : 0;
}

int detectFileType(const ImageBytes& image) noexcept { return fileTypeOfImage(image); }

// Goes by Magic and ignores Machine, so it also gives a width for machines that detectFileType
// answers with 0.
int detectImageWidth(const std::string& fileName) noexcept {
    const std::optional<ImageBytes> image = imageOf(fileName);
    return image ? imageWidthOf(*image) : 0;
}

int detectImageWidth(const ImageBytes& image) noexcept { return imageWidthOf(image); }

// Null when the file cannot be read or its Magic is not one of the two known ones; no exception
// from reading or detection gets out.
std::unique_ptr<PeFile> createPeFileOfAnyMachine(const std::string& fileName, FileRead read) {
    std::optional<ImageBytes> image = imageOf(fileName, read);
    if (!image) {
        return nullptr;
    }
    // Worked out in a statement of its own, before the move. Within one call the arguments have no
    // fixed order, and the width could be taken from an image already moved from.
    const int bits = imageWidthOf(*image);
    return createPeFileOfWidth(bits, std::move(*image), fileName);
}

// Stricter than createPeFileOfAnyMachine: null for any machine other than I386, AMD64 and IA64.
std::unique_ptr<PeFile> createPeFile(const std::string& fileName, FileRead read) {
    std::optional<ImageBytes> image = imageOf(fileName, read);
    if (!image) {
        return nullptr;
    }
    const int bits = fileTypeOfImage(*image);
    return createPeFileOfWidth(bits, std::move(*image), fileName);
}

// The bytes come from the caller, and the name is only handed on; no file is opened here.
std::unique_ptr<PeFile> createPeFile(ImageBytes image, std::string fileName) {
    const int bits = fileTypeOfImage(image);
    return createPeFileOfWidth(bits, std::move(image), std::move(fileName));
}

std::unique_ptr<PeFile> createPeFileOfAnyMachine(ImageBytes image, std::string fileName) {
    const int bits = imageWidthOf(image);
    return createPeFileOfWidth(bits, std::move(image), std::move(fileName));
}

}  // namespace Kesto
