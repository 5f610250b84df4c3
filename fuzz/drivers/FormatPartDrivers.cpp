// Drivers of the readers of the parts beyond the specified directories: delay-load
// imports, load configuration, exception table, certificate table, Rich header,
// CodeView records and the COFF string table. The directory readers are called with the
// offset and size taken from the input; those that translate addresses do it through
// the input's own PE header, read as a user reads it.
#include <algorithm>

#include <kesto/CertificateTable.h>
#include <kesto/CodeViewInfo.h>
#include <kesto/CoffStringTable.h>
#include <kesto/DelayImportDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/ExceptionDirectory.h>
#include <kesto/LoadConfigDirectory.h>
#include <kesto/PeFile.h>
#include <kesto/RichHeader.h>

#include "Drivers.h"

#ifdef KESTO_FUZZ_WITH_SIGNATURES
#include <kesto/Authenticode.h>
#endif

namespace KestoFuzz {
namespace {

// The two headers are kept together because the place of the second comes from the first.
template <int bits>
struct Headers {
    Kesto::DosHeader dos;
    typename Kesto::PeFileWidth<bits>::Header pe;
};

// Neither result is tested. The caller gets the headers even after a refused read and goes on with
// what they then hold, so the directory readers also meet headers that were not read in full. The
// DOS header must come first, as it gives the offset of the PE header.
template <int bits>
Headers<bits> readHeaders(const std::string& path, std::size_t fileSize) {
    Headers<bits> headers;
    libraryRead("DosHeader::read", fileSize, [&] { headers.dos.read(path); });
    libraryRead("PeHeader::read", fileSize,
                [&] { headers.pe.read(path, headers.dos.getLfanew()); });
    return headers;
}

// Goes from the last byte to the first, so the bytes 0x34, 0x12 give 0x12 and then 0x1234. The
// index is tested before it is lowered, which ends the loop at 0 without wrapping. Empty input
// gives 0, and beyond eight bytes only the first eight count.
std::uint64_t littleEndian(Bytes bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// Runs `body` under the driver's heap bound.
template <typename Body>
void metered(const char* what, Bytes input, MemoryFile& file, Body&& body) {
    // The file is filled before the meter starts. What `body` creates locally is destroyed when it
    // returns, ahead of meter.stop().
    file.assign(input);
    HeapMeter meter;
    body(file.path(), directoryCall(input));
    checkHeapUse(what, meter.stop(), kDriverHeapBound, input.size());
}

// The header supplies the address translation, so it is read at the same width as the directory.
template <int bits>
void readDelayImports(const std::string& path, Bytes input, const DirectoryCall& call) {
    const Headers<bits> headers = readHeaders<bits>(path, input.size());
    Kesto::DelayImportDirectory<bits> delay;
    if (!libraryRead("DelayImportDirectory::read", input.size(),
                     [&] { delay.read(path, call.offset, call.size, headers.pe); })) {
        return;
    }
    // The table and name bytes taken fit in the file, and every module had a descriptor.
    std::uint64_t taken = 0;
    // Adds up what the model took: each module name, and for each function its thunk and name.
    // Descriptors and terminating zeros are left out, so the sum stays below what a file with
    // separate tables needs.
    for (const Kesto::DelayImportedModule<bits>& module : delay.getModules()) {
        taken += module.name.size();
        for (const auto& function : module.functions) {
            taken += sizeof(function.thunk) + function.name.size();
        }
    }
    // The division drops a partial descriptor at the end, so a module can only stand for a whole
    // one inside the stated size.
    if (delay.getModules().size() > call.size / Kesto::DelayImportDescriptor::kSize ||
        taken > input.size()) {
        fail("DelayImportDirectory: the modules read hold more than the file");
    }
}

// No header is read here, because the record is taken by file offset alone and no address is
// translated.
template <int bits>
void readLoadConfig(const std::string& path, Bytes input, const DirectoryCall& call) {
    Kesto::LoadConfigDirectory<bits> config;
    if (!libraryRead("LoadConfigDirectory::read", input.size(),
                     [&] { config.read(path, call.offset, call.size); })) {
        return;
    }
    const std::uint32_t read = config.getBytesRead();
    // The bytes read are bounded by the size the record states, by the full size of the known
    // layout and by the file. The last bound is what lets the loop below take subspans of the
    // input.
    if (read > config.getSize() || read > config.fullSize() || call.offset + read > input.size()) {
        fail("LoadConfigDirectory: more bytes read than the record or the file holds");
    }
    // A field is there exactly when it lies within the bytes read, with the file's value.
    for (const Kesto::LoadConfigFieldLayout& where : config.layout()) {
        const auto value = config.get(where.field);
        // With 100 bytes read, a 4-byte field at offset 96 is within, as it ends at 100, while an
        // 8-byte field there ends at 104 and must be absent.
        const bool within = where.offset + where.size <= read;
        // Presence is compared first, so the value is dereferenced only when the field is both
        // expected and there.
        if (value.has_value() != within ||
            (within &&
             *value != littleEndian(input.subspan(call.offset + where.offset, where.size)))) {
            fail("LoadConfigDirectory: a field is not the file's bytes at its place");
        }
    }
}

template <int bits>
void readExceptions(const std::string& path, Bytes input, const DirectoryCall& call) {
    const Headers<bits> headers = readHeaders<bits>(path, input.size());
    Kesto::ExceptionDirectory<bits> table;
    if (!libraryRead("ExceptionDirectory::read", input.size(),
                     [&] { table.read(path, call.offset, call.size, headers.pe); })) {
        return;
    }
    // The entry size depends on the machine the table was read for. Zero is tested before the
    // division. With 12-byte entries a directory size of 30 must give 2 functions, and the 6 bytes
    // left over give none.
    const std::uint32_t entry = table.entrySize(table.getMachine());
    const auto& functions = table.getFunctions();
    if (entry == 0 || functions.size() != call.size / entry) {
        fail("ExceptionDirectory: not one function per whole entry");
    }
    for (std::size_t i = 0; i < functions.size(); ++i) {
        // The begin address is the first 4 bytes of an entry, so entry i is looked up at i times
        // the entry size.
        if (functions[i].BeginAddress != littleEndian(input.subspan(call.offset + i * entry, 4))) {
            fail("ExceptionDirectory: a begin address is not the file's");
        }
    }
}

}  // namespace

void runDelayImportDirectory(Bytes input) {
    static MemoryFile file;
    metered("delay_import_directory", input, file,
            [&](const std::string& path, const DirectoryCall& call) {
                // Both widths read the same bytes, whichever one the input's own header names, so
                // each reader also meets images of the other width.
                readDelayImports<32>(path, input, call);
                readDelayImports<64>(path, input, call);
            });
}

void runLoadConfigDirectory(Bytes input) {
    static MemoryFile file;
    metered("load_config_directory", input, file,
            [&](const std::string& path, const DirectoryCall& call) {
                readLoadConfig<32>(path, input, call);
                readLoadConfig<64>(path, input, call);
            });
}

void runExceptionDirectory(Bytes input) {
    static MemoryFile file;
    metered("exception_directory", input, file,
            [&](const std::string& path, const DirectoryCall& call) {
                readExceptions<32>(path, input, call);
                readExceptions<64>(path, input, call);
            });
}

void runCertificateTable(Bytes input) {
    static MemoryFile file;
    metered("certificate_table", input, file,
            [&](const std::string& path, const DirectoryCall& call) {
                // The table is found by file offset, not by address, so no PE header is needed to
                // read it.
                Kesto::CertificateTable table;
                if (!libraryRead("CertificateTable::read", input.size(),
                                 [&] { table.read(path, call.offset, call.size); })) {
                    return;
                }
                // Records lie one after the other inside the table, each the file's bytes.
                std::uint64_t end = call.offset;
                for (const Kesto::WinCertificate& record : table.getCertificates()) {
                    // dwLength counts the 8-byte record header too, so 100 certificate bytes need
                    // a dwLength of 108. The range tests stand before the comparison, which starts
                    // in the input at the record's offset plus 8.
                    if (record.offset < end || record.dwLength != record.bCertificate.size() + 8 ||
                        record.offset + std::uint64_t{record.dwLength} >
                            call.offset + std::uint64_t{call.size} ||
                        !std::equal(record.bCertificate.begin(), record.bCertificate.end(),
                                    input.begin() + record.offset + 8)) {
                        fail("CertificateTable: a record is not the file's bytes in its place");
                    }
                    // The end is not rounded up, so the next record may start further on, behind
                    // padding. A record at 1000 with a dwLength of 20 ends at 1020, and the next
                    // may begin at 1024.
                    end = record.offset + std::uint64_t{record.dwLength};
#ifdef KESTO_FUZZ_WITH_SIGNATURES
                    // Only signed data of this type goes to the decoder, and the decoder may
                    // refuse it.
                    if (record.wCertificateType == Kesto::WinCertificate::kTypePkcsSignedData) {
                        libraryRead("decodeAuthenticode", input.size(),
                                    [&] { Kesto::decodeAuthenticode(record.bCertificate); });
                    }
#endif
                }
#ifdef KESTO_FUZZ_WITH_SIGNATURES
                // The digest is taken once from the whole file, whatever the records held, but
                // only after the table itself was read.
                libraryRead("computeAuthenticodeDigest", input.size(),
                            [&] { Kesto::computeAuthenticodeDigest(path, "SHA256"); });
#endif
            });
}

void runRichHeader(Bytes input) {
    static MemoryFile file;
    // The call parameters are unused because the Rich header is looked for by means of the DOS
    // header.
    metered("rich_header", input, file, [&](const std::string& path, const DirectoryCall&) {
        Kesto::DosHeader dos;
        libraryRead("DosHeader::read", input.size(), [&] { dos.read(path); });
        Kesto::RichHeader rich;
        bool found = false;
        // Nothing is checked when the read is refused or when it finds no Rich header, which many
        // files lack.
        if (!libraryRead("RichHeader::read", input.size(),
                         [&] { found = rich.read(path, dos.getLfanew()); }) ||
            !found) {
            return;
        }
        // A start marker and padding take 16 bytes, each entry 8, and the closing marker and key 8
        // more. With the start at 128 and 10 entries, the closing marker lies at 128 + 16 + 80 =
        // 224 and the key at 228, and the PE header may not begin before 232.
        if (rich.getOffset() + 16 + 8 * std::uint64_t{rich.getEntries().size()} !=
                rich.getRichOffset() ||
            rich.getRichOffset() + std::uint64_t{8} > dos.getLfanew() ||
            rich.getKey() != littleEndian(input.subspan(rich.getRichOffset() + 4, 4))) {
            fail("RichHeader: the entries or the key are not where the markers are");
        }
    });
}

void runCodeViewInfo(Bytes input) {
    static MemoryFile file;
    metered("codeview_info", input, file, [&](const std::string& path, const DirectoryCall& call) {
        Kesto::CodeViewInfo info;
        if (libraryRead("CodeViewInfo::read", input.size(),
                        [&] { info.read(path, call.offset, call.size); })) {
            // The path is part of the record, so it cannot be longer than the size passed to the
            // read.
            if (info.getPdbPath().size() > call.size) {
                fail("CodeViewInfo: the path is longer than the record");
            }
            // Called only to format the identifier that was read; the text is dropped.
            info.guidText();
        }
    });
}

void runCoffStringTable(Bytes input) {
    static MemoryFile file;
    metered("coff_string_table", input, file, [&](const std::string& path, const DirectoryCall&) {
        // The symbol table's offset and count stand in the COFF file header, which is laid out
        // alike in both widths, so the 32-bit header is enough to find the strings.
        const Headers<32> headers = readHeaders<32>(path, input.size());
        Kesto::CoffStringTable strings;
        bool found = false;
        if (!libraryRead("CoffStringTable::read", input.size(),
                         [&] {
                             found = strings.read(path, headers.pe.getPointerToSymbolTable(),
                                                  headers.pe.getNumberOfSymbols());
                         }) ||
            !found) {
            return;
        }
        if (strings.getBytes().size() > input.size()) {
            fail("CoffStringTable: the table is larger than the file");
        }
        for (std::uint16_t i = 0; i < headers.pe.getSectionCount(); ++i) {
            const auto name = strings.resolveSectionName(headers.pe.getSectionName(i));
            // The test refuses equality too, because the table holds more than the name's
            // characters, such as the zero that ends it.
            if (name && name->size() >= strings.getBytes().size()) {
                fail("CoffStringTable: a resolved name is longer than the table");
            }
        }
    });
}

}  // namespace KestoFuzz
