// One PE file on disk: it owns a component for each part of the format and ties them
// together through its read operations. PeFile32 stands for PE32 images, PeFile64 for
// PE32+ images; createPeFile picks the one a file needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kesto/BoundImportDirectory.h>
#include <kesto/CertificateTable.h>
#include <kesto/ClrHeaderDirectory.h>
#include <kesto/CoffStringTable.h>
#include <kesto/DebugDirectory.h>
#include <kesto/DelayImportDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/ExceptionDirectory.h>
#include <kesto/ExportDirectory.h>
#include <kesto/IatDirectory.h>
#include <kesto/ImportDirectory.h>
#include <kesto/LoadConfigDirectory.h>
#include <kesto/PeHeader.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/RichHeader.h>
#include <kesto/TlsDirectory.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class PeFile32;
class PeFile64;

// Double dispatch over the width of a PeFile.
class PeFileVisitor {
  public:
    virtual void callPeFile64(PeFile64& file) = 0;
    virtual void callPeFile32(PeFile32& file) = 0;
    virtual ~PeFileVisitor() = default;
};

// The file's bytes are read once, whole, by the first read that needs them (one open and
// one read; no stream stays open), or are given by the caller; every component then
// parses its part from them. A file that cannot be opened makes that first read throw
// CannotOpenFile with the unit and location of the component's own open. Changes to the
// file after that are not seen, until setFileName names a file again.
// Each directory read returns false, touching nothing and reading nothing, when the
// data directory entry's address or size is 0; otherwise it translates the address
// with rvaToOffset (whose InvalidOffset passes through, the component untouched) and
// hands the bytes, the offset and the size to the component's read. Exceptions of the
// components pass through unchanged.
class PeFile {
  public:
    virtual ~PeFile() = default;

    virtual std::string getFileName() const = 0;
    // Later reads use the new name: the bytes held are let go, and read from that file
    // when next needed.
    virtual void setFileName(std::string fileName) = 0;
    virtual void visit(PeFileVisitor& visitor) = 0;
    // Reads the DOS header from the start of the file. Always true.
    virtual bool readDosHeader() = 0;
    // Entry 0, the export table (read with the PE header).
    virtual bool readExportDirectory() = 0;
    // Reads the PE header at the DOS header's e_lfanew (0 if never read). Always true.
    virtual bool readPeHeader() = 0;
    // Entry 1, the import table (read with the PE header).
    virtual bool readImportDirectory() = 0;
    // Entry 11, the bound import table.
    virtual bool readBoundImportDirectory() = 0;
    // Reads data directory entry 2 into the resource directory.
    virtual bool readResourceDirectory() = 0;
    // Entry 5, the base relocation table.
    virtual bool readRelocationDirectory() = 0;
    // Entry 14, the CLR runtime header.
    virtual bool readClrHeaderDirectory() = 0;
    // Entry 12, the import address table.
    virtual bool readIatDirectory() = 0;
    // Entry 6, the debug directory.
    virtual bool readDebugDirectory() = 0;
    // Entry 9, the TLS table.
    virtual bool readTlsDirectory() = 0;
    virtual int getBits() const = 0;

    DosHeader& getDosHeader() noexcept { return m_dosHeader; }
    const DosHeader& getDosHeader() const noexcept { return m_dosHeader; }
    ExportDirectory& getExportDirectory() noexcept { return m_exportDirectory; }
    const ExportDirectory& getExportDirectory() const noexcept { return m_exportDirectory; }
    BoundImportDirectory& getBoundImportDirectory() noexcept { return m_boundImportDirectory; }
    const BoundImportDirectory& getBoundImportDirectory() const noexcept {
        return m_boundImportDirectory;
    }
    ResourceDirectory& getResourceDirectory() noexcept { return m_resourceDirectory; }
    const ResourceDirectory& getResourceDirectory() const noexcept { return m_resourceDirectory; }
    RelocationDirectory& getRelocationDirectory() noexcept { return m_relocationDirectory; }
    const RelocationDirectory& getRelocationDirectory() const noexcept {
        return m_relocationDirectory;
    }
    ClrHeaderDirectory& getClrHeaderDirectory() noexcept { return m_clrHeaderDirectory; }
    const ClrHeaderDirectory& getClrHeaderDirectory() const noexcept {
        return m_clrHeaderDirectory;
    }
    IatDirectory& getIatDirectory() noexcept { return m_iatDirectory; }
    const IatDirectory& getIatDirectory() const noexcept { return m_iatDirectory; }
    DebugDirectory& getDebugDirectory() noexcept { return m_debugDirectory; }
    const DebugDirectory& getDebugDirectory() const noexcept { return m_debugDirectory; }

    // The file's bytes: read now when they are not held yet (CannotOpenFile(unit,
    // location) when the file cannot be opened), else those held. Shared, not copied.
    const ImageBytes& readImage(std::int32_t unit, std::int32_t location);
    // The bytes held; none before the first read (or after setFileName). Shared.
    const ImageBytes& getImage() const noexcept { return m_image; }
    bool hasImage() const noexcept { return m_imageHeld; }

  protected:
    explicit PeFile(std::string fileName) : m_fileName(std::move(fileName)) {}
    PeFile(ImageBytes image, std::string fileName)
        : m_fileName(std::move(fileName)), m_image(std::move(image)), m_imageHeld(true) {}
    // Lets the bytes go, for a new file name.
    void dropImage() noexcept {
        m_image = ImageBytes();
        m_imageHeld = false;
    }

    std::string m_fileName;
    ImageBytes m_image;
    bool m_imageHeld = false;
    DosHeader m_dosHeader;
    ExportDirectory m_exportDirectory;
    BoundImportDirectory m_boundImportDirectory;
    ResourceDirectory m_resourceDirectory;
    RelocationDirectory m_relocationDirectory;
    ClrHeaderDirectory m_clrHeaderDirectory;
    IatDirectory m_iatDirectory;
    DebugDirectory m_debugDirectory;
};

template <int bits>
struct PeFileWidth;
template <>
struct PeFileWidth<32> {
    using Header = PeHeader32;
};
template <>
struct PeFileWidth<64> {
    using Header = PeHeader64;
};

template <int bits>
class PeFileT : public PeFile {
  public:
    using Header = typename PeFileWidth<bits>::Header;

    std::string getFileName() const override { return m_fileName; }
    void setFileName(std::string fileName) override {
        m_fileName = std::move(fileName);
        dropImage();
    }
    bool readDosHeader() override;
    bool readExportDirectory() override;
    bool readPeHeader() override;
    bool readImportDirectory() override;
    bool readBoundImportDirectory() override;
    bool readResourceDirectory() override;
    bool readRelocationDirectory() override;
    bool readClrHeaderDirectory() override;
    bool readIatDirectory() override;
    bool readDebugDirectory() override;
    bool readTlsDirectory() override;
    int getBits() const override { return bits; }

    Header& getPeHeader() noexcept { return m_peHeader; }
    const Header& getPeHeader() const noexcept { return m_peHeader; }
    ImportDirectory<bits>& getImportDirectory() noexcept { return m_importDirectory; }
    const ImportDirectory<bits>& getImportDirectory() const noexcept { return m_importDirectory; }
    TlsDirectory<bits>& getTlsDirectory() noexcept { return m_tlsDirectory; }
    const TlsDirectory<bits>& getTlsDirectory() const noexcept { return m_tlsDirectory; }

    // The parts beyond the specified directories. The directory reads follow the rule
    // of the others (false for an absent entry, the address translated first), except
    // that the certificate table's address is a file offset and is taken as it is.
    // Entry 13, the delay-load import table.
    bool readDelayImportDirectory();
    // Entry 10, the load configuration record.
    bool readLoadConfigDirectory();
    // Entry 3, the exception table, in the form of the header's machine.
    bool readExceptionDirectory();
    // Entry 4, the attribute certificate table.
    bool readCertificateTable();
    // The Rich header before the PE header (at the DOS header's e_lfanew); false when
    // there is none.
    bool readRichHeader();
    // The COFF string table after the symbol table; false when the file header names no
    // symbol table.
    bool readCoffStringTable();

    const DelayImportDirectory<bits>& getDelayImportDirectory() const noexcept {
        return m_delayImportDirectory;
    }
    const LoadConfigDirectory<bits>& getLoadConfigDirectory() const noexcept {
        return m_loadConfigDirectory;
    }
    const ExceptionDirectory<bits>& getExceptionDirectory() const noexcept {
        return m_exceptionDirectory;
    }
    const CertificateTable& getCertificateTable() const noexcept { return m_certificateTable; }
    const RichHeader& getRichHeader() const noexcept { return m_richHeader; }
    const CoffStringTable& getCoffStringTable() const noexcept { return m_coffStringTable; }

  protected:
    explicit PeFileT(std::string fileName) : PeFile(std::move(fileName)) {}
    PeFileT(ImageBytes image, std::string fileName)
        : PeFile(std::move(image), std::move(fileName)) {}

    // The shared rule of every directory read; `read` takes (bytes, offset, size). The
    // bytes are read, when not held yet, with the component's unit and open location.
    template <typename Read>
    bool readDirectory(std::uint32_t rva, std::uint32_t size, std::int32_t unit,
                       std::int32_t cannotOpen, Read&& read);
    // The same for components whose read takes (bytes, offset, size) alone.
    template <typename Component>
    bool readPlainDirectory(std::uint32_t rva, std::uint32_t size, std::int32_t unit,
                            Component& component);

    Header m_peHeader;
    ImportDirectory<bits> m_importDirectory;
    TlsDirectory<bits> m_tlsDirectory;
    DelayImportDirectory<bits> m_delayImportDirectory;
    LoadConfigDirectory<bits> m_loadConfigDirectory;
    ExceptionDirectory<bits> m_exceptionDirectory;
    CertificateTable m_certificateTable;
    RichHeader m_richHeader;
    CoffStringTable m_coffStringTable;
};

class PeFile32 : public PeFileT<32> {
  public:
    PeFile32() : PeFileT<32>(std::string()) {}
    explicit PeFile32(std::string fileName) : PeFileT<32>(std::move(fileName)) {}
    // Over bytes in memory; `fileName` is only what getFileName gives.
    explicit PeFile32(ImageBytes image, std::string fileName = std::string())
        : PeFileT<32>(std::move(image), std::move(fileName)) {}
    void visit(PeFileVisitor& visitor) override { visitor.callPeFile32(*this); }
};

class PeFile64 : public PeFileT<64> {
  public:
    PeFile64() : PeFileT<64>(std::string()) {}
    explicit PeFile64(std::string fileName) : PeFileT<64>(std::move(fileName)) {}
    // Over bytes in memory; `fileName` is only what getFileName gives.
    explicit PeFile64(ImageBytes image, std::string fileName = std::string())
        : PeFileT<64>(std::move(image), std::move(fileName)) {}
    void visit(PeFileVisitor& visitor) override { visitor.callPeFile64(*this); }
};

// 32 for a PE32 image for Intel 386, 64 for a PE32+ image for AMD64 or Itanium, and 0
// for everything else, including files that cannot be opened or read. Never throws.
int detectFileType(std::string fileName) noexcept;
// The same for bytes in memory.
int detectFileType(const ImageBytes& image) noexcept;

// The width of any PE image, whatever its Machine: 32 when the optional header's Magic
// is PE32 (0x10B), 64 when it is PE32+ (0x20B), 0 otherwise or when the file cannot be
// opened or holds no PE signature. A section table that runs past the end of the file
// still gives the width (the optional header before it was read), so that a reader can
// show a damaged image as far as it goes. Never throws.
int detectImageWidth(const std::string& fileName) noexcept;
int detectImageWidth(const ImageBytes& image) noexcept;

// A new PeFile32 or PeFile64 for the file (owned by the caller; no component has read
// anything yet), or null when detectFileType answers 0. The file is read once: the
// object holds the bytes that the detection looked at, read as `read` says (a caller
// that goes over every byte, as the entropy and the checksum do, reads it whole).
std::unique_ptr<PeFile> createPeFile(const std::string& fileName,
                                     FileRead read = FileRead::OnDemand);
// The same for an image of any machine, by detectImageWidth: null when it answers 0.
std::unique_ptr<PeFile> createPeFileOfAnyMachine(const std::string& fileName,
                                                 FileRead read = FileRead::OnDemand);
// The same over bytes in memory; `fileName` is what getFileName gives.
std::unique_ptr<PeFile> createPeFile(ImageBytes image, std::string fileName = std::string());
std::unique_ptr<PeFile> createPeFileOfAnyMachine(ImageBytes image,
                                                 std::string fileName = std::string());

extern template class PeFileT<32>;
extern template class PeFileT<64>;

}  // namespace Kesto
