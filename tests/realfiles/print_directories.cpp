// Prints the base relocation, debug, TLS and CLR runtime header directories of a PE
// file, one line per block, entry or record, for comparison with an independent
// reader (check_directories.sh). Numbers are lower-case hex without a prefix.
#include <cstdio>
#include <exception>
#include <string>

#include <kesto/Kesto.h>

using namespace Kesto;

namespace {

// Each byte gives exactly two digits with no separator, so 0x0a stays "0a"; an empty vector prints
// nothing and leaves the field blank after "data=".
void printHex(const ByteVector& bytes) {
    for (std::uint8_t byte : bytes) std::printf("%02x", byte);
}

// Errors go to standard output, in among the directory lines, so the comparison sees them too. The
// directory argument is the line's first word: a directory's name, or "header" when main catches
// the failure.
void printError(const char* directory, const Exceptions::KestoException& e) {
    std::printf("%s error code=%d unit=%d location=%d\n", directory, e.getErrorCode(),
                e.getUnitNumber(), e.getLocationNumber());
}

// A block's entries stay on its own line. The block index and the entry count are printed in
// decimal, the other values in hex.
void printRelocations(const RelocationDirectory& r) {
    for (std::uint32_t b = 0; b < r.getNumberOfBlocks(); ++b) {
        std::printf("reloc %u va=%x sizeofblock=%x count=%u:", b, r.getBlockVirtualAddress(b),
                    r.getSizeOfBlock(b), r.getNumberOfEntries(b));
        // Entries are printed as the raw 16-bit words, with the type in the top four bits and the
        // page offset in the low twelve: 3004 is type 3 at offset 4.
        for (std::uint32_t e = 0; e < r.getNumberOfEntries(b); ++e) {
            std::printf(" %04x", r.getEntry(b, e));
        }
        std::printf("\n");
    }
}

// The entry index and the two version numbers are decimal. The entry's raw data follows on the
// same line, so the newline can only come after printHex.
void printDebug(const DebugDirectory& d) {
    for (std::uint32_t i = 0; i < d.getNumberOfDebugEntries(); ++i) {
        std::printf(
            "debug %u characteristics=%x timedatestamp=%x version=%u.%u type=%x sizeofdata=%x "
            "addressofrawdata=%x pointertorawdata=%x data=",
            i, d.getCharacteristics(i), d.getTimeDateStamp(i), d.getMajorVersion(i),
            d.getMinorVersion(i), d.getType(i), d.getSizeOfData(i), d.getAddressOfRawData(i),
            d.getPointerToRawData(i));
        printHex(d.getData(i));
        std::printf("\n");
    }
}

// The four address fields are cast to unsigned long long so that one %llx format fits both the
// 32-bit and the 64-bit record.
template <int bits>
void printTls(const TlsDirectory<bits>& t) {
    std::printf(
        "tls start=%llx end=%llx index=%llx callbacks=%llx zerofill=%x characteristics=%x\n",
        static_cast<unsigned long long>(t.getStartAddressOfRawData()),
        static_cast<unsigned long long>(t.getEndAddressOfRawData()),
        static_cast<unsigned long long>(t.getAddressOfIndex()),
        static_cast<unsigned long long>(t.getAddressOfCallBacks()), t.getSizeOfZeroFill(),
        t.getCharacteristics());
}

// Pairs written as x/y are an RVA and its size; only the runtime version is decimal. The arguments
// must stay in the order of the format string, since printf matches them by position.
void printClr(const ClrHeaderDirectory& c) {
    std::printf(
        "clr cb=%x runtime=%u.%u metadata=%x/%x flags=%x entrypoint=%x resources=%x/%x "
        "strongname=%x/%x codemanager=%x/%x vtablefixups=%x/%x exportjumps=%x/%x "
        "nativeheader=%x/%x\n",
        c.getCb(), c.getMajorRuntimeVersion(), c.getMinorRuntimeVersion(), c.getMetaDataRva(),
        c.getMetaDataSize(), c.getFlags(), c.getEntryPointToken(), c.getResourcesRva(),
        c.getResourcesSize(), c.getStrongNameSignatureRva(), c.getStrongNameSignatureSize(),
        c.getCodeManagerTableRva(), c.getCodeManagerTableSize(), c.getVTableFixupsRva(),
        c.getVTableFixupsSize(), c.getExportAddressTableJumpsRva(),
        c.getExportAddressTableJumpsSize(), c.getManagedNativeHeaderRva(),
        c.getManagedNativeHeaderSize());
}

// Reads one directory the way PeFile does: absent when its address or size is 0,
// else translated and handed to the component. A failure is printed, not fatal.
template <typename Header, typename Component, typename Print>
void readDirectory(const char* name, const std::string& file, const Header& header,
                   std::uint32_t rva, std::uint32_t size, Print print) {
    // An absent directory prints no line at all, which keeps it distinct from one that fails to
    // read.
    if (rva == 0 || size == 0) return;
    try {
        Component component;
        // The address translation sits inside the try as well, so an RVA that cannot be mapped is
        // reported under this directory's name. Printing starts only after read has returned, so a
        // failed read leaves just the error line.
        component.read(file, header.rvaToOffset(rva), size);
        print(component);
    } catch (const Exceptions::KestoException& e) {
        printError(name, e);
    }
}

// bits and Header have to describe the same width, because bits alone selects the TLS layout. The
// header is read outside readDirectory, so a failure here ends the run through main's handler.
template <int bits, typename Header>
void printAll(const std::string& file, std::uint32_t lfanew) {
    Header h;
    h.read(file, lfanew);
    // The order of these four calls is the order of the output lines; a failure in one does not
    // stop the next.
    readDirectory<Header, RelocationDirectory>("reloc", file, h, h.getRelocationRva(),
                                               h.getRelocationSize(), printRelocations);
    readDirectory<Header, DebugDirectory>("debug", file, h, h.getDebugRva(), h.getDebugSize(),
                                          printDebug);
    readDirectory<Header, TlsDirectory<bits>>("tls", file, h, h.getTlsRva(), h.getTlsSize(),
                                              printTls<bits>);
    readDirectory<Header, ClrHeaderDirectory>("clr", file, h, h.getClrHeaderRva(),
                                              h.getClrHeaderSize(), printClr);
}

}  // namespace

// Exit status 2 means wrong usage and 1 means the headers could not be read. Directory errors
// still end in 0, as they show only in the output.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: print_directories FILE\n");
        return 2;
    }
    const std::string file = argv[1];
    try {
        DosHeader dos;
        dos.read(file);
        // The width is not known yet, so the headers are first read as PE32 merely to get Magic,
        // which has the same offset in both layouts. printAll then reads them again with the right
        // type; any Magic other than PE32+ takes the 32-bit path.
        PeHeader32 probe;
        probe.read(file, dos.getLfanew());
        if (probe.getMagic() == kPe32PlusMagic) {
            printAll<64, PeHeader64>(file, dos.getLfanew());
        } else {
            printAll<32, PeHeader32>(file, dos.getLfanew());
        }
    } catch (const Exceptions::KestoException& e) {
        printError("header", e);
        return 1;
    }
    return 0;
}
