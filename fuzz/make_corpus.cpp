// Writes the seed corpus of the fuzz targets: small PE images of both widths, built with
// the test-support builders, holding every directory the library reads. The seeds of a
// directory target carry, in bytes 4 to 15 (DOS header fields nothing checks), the file
// offset, size and relative virtual address of that directory, so that each is both a
// whole image and a direct call of the component's read.
//
// Usage: make_fuzz_corpus DIRECTORY   (writes DIRECTORY/<target>/<seed>; files replaced)
//
// The committed fuzz/corpus/ is this program's output; a CTest test regenerates it and
// compares, so change this program and rerun it together.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <kesto/VersionInfo.h>

#include "DirectoryBuilder.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"
#include "ResourceBuilder.h"

namespace {

using KestoTest::Bytes;
using KestoTest::ByteVector;
using KestoTest::Image;
using KestoTest::ImageBuilder;
using KestoTest::ResourceBuilder;

constexpr std::uint32_t kIcon = 3;
constexpr std::uint32_t kString = 6;
constexpr std::uint32_t kIconGroup = 14;
constexpr std::uint32_t kVersion = 16;
constexpr std::uint32_t kEnglishUs = 0x0409;
constexpr std::uint32_t kGerman = 0x0407;

// Data directory indices.
constexpr std::uint32_t kExportTable = 0;
constexpr std::uint32_t kImportTable = 1;
constexpr std::uint32_t kResourceTable = 2;
constexpr std::uint32_t kRelocationTable = 5;
constexpr std::uint32_t kDebugTable = 6;
constexpr std::uint32_t kTlsTable = 9;
constexpr std::uint32_t kBoundImportTable = 11;
constexpr std::uint32_t kImportAddressTable = 12;
constexpr std::uint32_t kClrHeader = 14;

constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::uint32_t kRdataRva = 0x2000;
constexpr std::uint32_t kRelocRva = 0x3000;
constexpr std::uint32_t kIdataRva = 0x4000;
constexpr std::uint32_t kEdataRva = 0x5000;

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }
std::uint32_t alignUp(std::uint32_t value) { return (value + 0x1FF) / 0x200 * 0x200; }

KestoTest::SectionOptions rawAt(std::uint32_t offset) {
    KestoTest::SectionOptions options;
    options.rawOffset = offset;
    return options;
}

KestoTest::DebugEntryFields debugEntry(std::uint32_t type, std::uint32_t size, std::uint32_t rva,
                                       std::uint32_t offset) {
    KestoTest::DebugEntryFields entry;
    entry.type = type;
    entry.sizeOfData = size;
    entry.addressOfRawData = rva;
    entry.pointerToRawData = offset;
    return entry;
}

// A stand-in for an icon image: a 40-byte bitmap header and a few pixels. Its content
// does not matter to any reader; its size keeps the seeds small.
ByteVector iconImage(std::uint8_t width, std::uint8_t colour) {
    ByteVector bytes = Bytes().u32(40).u32(width).u32(2u * width).u16(1).u16(32).vector();
    bytes.resize(56, colour);
    return bytes;
}

ByteVector resources(std::uint32_t missingIcon) {
    const ByteVector small = iconImage(16, 0x11);
    const ByteVector large = iconImage(32, 0x22);
    ResourceBuilder builder;
    builder.add(kIcon, 1, kEnglishUs, small)
        .add(kIcon, 2, kEnglishUs, large)
        .add(kIcon, 3, kGerman, small)
        .add(kIcon, 3, kEnglishUs, large)
        .add(kString, 1, kEnglishUs, Bytes().u16(5).u16('K').u16('e').u16('s').u16('t').u16('o'))
        .add(kIconGroup, "MAINICON", kEnglishUs,
             KestoTest::makeIconGroup(
                 {{16, 16, 32, sizeOf(small), 1}, {32, 32, 32, sizeOf(large), 2}}))
        .add(kIconGroup, 101, kEnglishUs, KestoTest::makeIconGroup({{16, 16, 32, 56, 3}}))
        .add("CUSTOM", "DATA", kEnglishUs, Bytes().u32(0xDEADBEEF).u32(7));
    if (missingIcon != 0) {
        builder.add(
            kIconGroup, 102, kEnglishUs,
            KestoTest::makeIconGroup({{48, 48, 32, 56, static_cast<std::uint16_t>(missingIcon)}}));
    }
    // Version information in two languages, as the version parser reads it.
    builder.add(kVersion, 1, kEnglishUs, Kesto::VersionInfo::createDefault(kEnglishUs).build())
        .add(kVersion, 1, kGerman, Kesto::VersionInfo::createDefault(kGerman).build());
    return builder.build(kRsrcRva);
}

struct Directories {
    std::uint32_t offset;  // file offset
    std::uint32_t rva;
    std::uint32_t size;
};

struct Seed {
    Image image;
    Directories rsrc, reloc, debug, tls, clr, imports, iat, boundImports, exports;
};

// Two imported modules, one with a lookup table and one without, by name and ordinal.
KestoTest::BuiltImports imports(int bits) {
    using KestoTest::byName;
    using KestoTest::byOrdinal;
    KestoTest::ImportModule kernel{
        "KERNEL32.dll",
        {byName("GetModuleHandleA", 0x1F1), byName("ExitProcess", 0x11A), byOrdinal(16)}};
    KestoTest::ImportModule user{"USER32.dll", {byName("MessageBoxA", 0x27F)}};
    user.lookupTable = false;
    return KestoTest::buildImports(bits, {kernel, user}, kIdataRva);
}

// A module with three functions, two named, one exported by ordinal only.
KestoTest::BuiltExports exports() {
    KestoTest::ExportTable table;
    table.moduleName = "sample.dll";
    table.base = 1;
    table.functions = {{0x1010, "Alpha"}, {0x1020, ""}, {0x1030, "Gamma"}};
    return KestoTest::buildExports(table, kEdataRva);
}

// A PE image of the width with a resource section, a read-only data section holding the
// debug table with two data blocks, the TLS record and the CLR header, a relocation
// section, an import section with the import address table and the bound imports
// behind the imports, and an export section.
Seed fullImage(int bits, std::uint32_t missingIcon = 0) {
    const ByteVector rsrc = resources(missingIcon);
    const std::uint32_t rsrcRaw = 0x400;
    const std::uint32_t rdataRaw = rsrcRaw + alignUp(sizeOf(rsrc));

    const ByteVector tls = KestoTest::tlsRecord(
        bits, {bits == 64 ? 0x140002100u : 0x402100u, bits == 64 ? 0x140002110u : 0x402110u,
               bits == 64 ? 0x140002120u : 0x402120u, bits == 64 ? 0x140002128u : 0x402128u, 0, 0});
    KestoTest::ClrFields clrFields;
    clrFields.metaDataRva = 0x2200;
    clrFields.metaDataSize = 0x40;
    const ByteVector clr = KestoTest::clrHeader(clrFields);
    const std::uint32_t debugSize = 2 * 28;
    const std::uint32_t tlsAt = debugSize;
    const std::uint32_t clrAt = tlsAt + sizeOf(tls);
    const std::uint32_t dataAt = clrAt + sizeOf(clr);
    const ByteVector codeView =
        Bytes().u32(0x53445352).raw(ByteVector(16, 0x42)).u32(1).raw({'a', '.', 'p', 'd', 'b', 0});
    const ByteVector misc = Bytes().u32(1).u32(12).u8(0).u8(0).u8(0).u8(0).vector();
    const ByteVector debug = KestoTest::debugTable(
        {debugEntry(2, sizeOf(codeView), kRdataRva + dataAt, rdataRaw + dataAt),
         debugEntry(4, sizeOf(misc), kRdataRva + dataAt + sizeOf(codeView),
                    rdataRaw + dataAt + sizeOf(codeView))});
    const ByteVector rdata = Bytes().raw(debug).raw(tls).raw(clr).raw(codeView).raw(misc);
    const std::uint32_t relocRaw = rdataRaw + alignUp(sizeOf(rdata));

    const KestoTest::BuiltImports built = imports(bits);
    const std::uint32_t thunk = bits == 64 ? 8 : 4;
    // The address tables lie one after the other; the last one, USER32's, holds one
    // entry and the zero that ends it.
    const std::uint32_t iatAt = built.modules.front().addressTable;
    const std::uint32_t iatSize = built.modules.back().addressTable + 2 * thunk - iatAt;
    ByteVector idata = built.bytes;
    idata.resize((idata.size() + 7) / 8 * 8, 0);
    const std::uint32_t boundAt = sizeOf(idata);
    const KestoTest::BuiltBoundImports bound =
        KestoTest::buildBoundImports({{"KERNEL32.dll", 0x5E000001, 1},
                                      {"NTDLL.DLL", 0x5E000002, 0},
                                      {"USER32.dll", 0x5E000003, 0}});
    idata.insert(idata.end(), bound.bytes.begin(), bound.bytes.end());
    const KestoTest::BuiltExports builtExports = exports();

    const std::uint32_t idataRaw = relocRaw + 0x200;
    const std::uint32_t edataRaw = idataRaw + alignUp(sizeOf(idata));
    const ByteVector reloc = KestoTest::relocationTable(
        {{0x1000, {0x3004, 0x3008, 0x300C, 0x0000}},
         {0x2000, {static_cast<std::uint16_t>(bits == 64 ? 0xA010 : 0x3010), 0x3018}},
         {0, {}}});

    Seed seed{ImageBuilder(bits)
                  .section(".rsrc", kRsrcRva, rsrc, rawAt(rsrcRaw))
                  .section(".rdata", kRdataRva, rdata, rawAt(rdataRaw))
                  .section(".reloc", kRelocRva, reloc, rawAt(relocRaw))
                  .section(".idata", kIdataRva, idata, rawAt(idataRaw))
                  .section(".edata", kEdataRva, builtExports.bytes, rawAt(edataRaw))
                  .directory(kImportTable, kIdataRva, built.directorySize)
                  .directory(kImportAddressTable, kIdataRva + iatAt, iatSize)
                  .directory(kBoundImportTable, kIdataRva + boundAt, sizeOf(bound.bytes))
                  .directory(kExportTable, kEdataRva, sizeOf(builtExports.bytes))
                  .directory(kResourceTable, kRsrcRva, sizeOf(rsrc))
                  .directory(kDebugTable, kRdataRva, debugSize)
                  .directory(kTlsTable, kRdataRva + tlsAt, sizeOf(tls))
                  .directory(kClrHeader, kRdataRva + clrAt, sizeOf(clr))
                  .directory(kRelocationTable, kRelocRva, sizeOf(reloc))
                  .build(),
              {rsrcRaw, kRsrcRva, sizeOf(rsrc)},
              {relocRaw, kRelocRva, sizeOf(reloc)},
              {rdataRaw, kRdataRva, debugSize},
              {rdataRaw + tlsAt, kRdataRva + tlsAt, sizeOf(tls)},
              {rdataRaw + clrAt, kRdataRva + clrAt, sizeOf(clr)},
              {idataRaw, kIdataRva, built.directorySize},
              {idataRaw + iatAt, kIdataRva + iatAt, iatSize},
              {idataRaw + boundAt, kIdataRva + boundAt, sizeOf(bound.bytes)},
              {edataRaw, kEdataRva, sizeOf(builtExports.bytes)}};
    return seed;
}

// An image with the parts beyond the specified directories: a Rich header in the DOS
// stub, an AMD64 exception table (for PE32+), a load configuration record, a delay-load
// import table, a CodeView debug entry, a long section name with its symbol and string
// tables, and a certificate table in the overlay.
struct PartsSeed {
    Image image;
    Directories exceptions, loadConfig, delayImports, codeView, certificates;
};

PartsSeed formatPartsImage(int bits) {
    constexpr std::uint32_t kTextRva = 0x1000;
    constexpr std::uint32_t kDataRva = 0x2000;
    const ByteVector pdata =
        Bytes().u32(0x1100).u32(0x1140).u32(0x2300).u32(0x1140).u32(0x1180).u32(0x2308);
    // .data: load config at 0, delay-load descriptors at 0x200 (name table 0x240, hint/name
    // 0x260, module name 0x280), CodeView record at 0x2A0, debug entry at 0x2E0.
    ByteVector data(bits == 64 ? 0x140 : 0xC0, 0);
    const ByteVector sizeField = Bytes().u32(sizeOf(data));
    std::copy(sizeField.begin(), sizeField.end(), data.begin());
    data.resize(0x200, 0);
    const ByteVector delay = Bytes()
                                 .u32(1)
                                 .u32(kDataRva + 0x280)
                                 .u32(0)
                                 .u32(kDataRva + 0x300)
                                 .u32(kDataRva + 0x240)
                                 .u32(0)
                                 .u32(0)
                                 .u32(0)
                                 .raw(ByteVector(32, 0));
    data.insert(data.end(), delay.begin(), delay.end());
    const ByteVector names = Bytes()
                                 .address(bits, kDataRva + 0x260)
                                 .address(bits, (bits == 64 ? 1ull << 63 : 1u << 31) | 7)
                                 .address(bits, 0);
    data.insert(data.end(), names.begin(), names.end());
    data.resize(0x260, 0);
    for (const char c : std::string("\x05\0MessageBoxA", 13))
        data.push_back(static_cast<std::uint8_t>(c));
    data.resize(0x280, 0);
    for (const char c : std::string("USER32.dll")) data.push_back(static_cast<std::uint8_t>(c));
    data.resize(0x2A0, 0);
    const ByteVector codeView =
        Bytes().u32(0x53445352).raw(ByteVector(16, 0x5A)).u32(1).raw({'a', '.', 'p', 'd', 'b', 0});
    data.insert(data.end(), codeView.begin(), codeView.end());
    data.resize(0x2E0, 0);
    const std::uint32_t dataRaw = 0x600;
    const ByteVector debug =
        KestoTest::debugTable({debugEntry(2, sizeOf(codeView), kDataRva + 0x2A0, dataRaw + 0x2A0)});
    data.insert(data.end(), debug.begin(), debug.end());
    data.resize(0x320, 0);

    Image image = ImageBuilder(bits)
                      .lfanew(0xC0)
                      .section(".text", kTextRva, pdata, rawAt(0x400))
                      .section("/4", kDataRva, data, rawAt(dataRaw))
                      .directory(3, kTextRva, sizeOf(pdata))
                      .directory(10, kDataRva, 0x40)
                      .directory(13, kDataRva + 0x200, 64)
                      .directory(kDebugTable, kDataRva + 0x2E0, 28)
                      .build();
    // A Rich header of two entries between the stub and the PE header.
    constexpr std::uint32_t kKey = 0x0BADF00D;
    image.putBytes(0x80, Bytes()
                             .u32(0x536E6144 ^ kKey)
                             .u32(kKey)
                             .u32(kKey)
                             .u32(kKey)
                             .u32((0x0104u << 16 | 30729) ^ kKey)
                             .u32(4 ^ kKey)
                             .u32(1 ^ kKey)
                             .u32(9 ^ kKey)
                             .u32(0x68636952)
                             .u32(kKey));
    // The symbol table (one record) and the string table after the sections.
    const std::uint32_t symbols = dataRaw + 0x400;
    image.putU32(image.layout.fileHeader + 8, symbols);
    image.putU32(image.layout.fileHeader + 12, 1);
    ByteVector strings = Bytes().u32(16);
    for (const char c : std::string(".debug_info")) strings.push_back(static_cast<std::uint8_t>(c));
    strings.push_back(0);
    image.putBytes(symbols + 18, strings);
    // The certificate table, at a file offset after everything else.
    const std::uint32_t certificates = alignUp(symbols + 18 + sizeOf(strings));
    const ByteVector certificate = Bytes().u32(20).u16(0x0200).u16(2).raw(ByteVector(12, 0x30));
    image.putBytes(certificates, certificate);
    image.putU32(image.layout.dataDirectories + 8 * 4, certificates);
    image.putU32(image.layout.dataDirectories + 8 * 4 + 4, 24);
    image.putBytes(certificates + 20, ByteVector(4, 0));
    return {image,
            {0x400, kTextRva, sizeOf(pdata)},
            {dataRaw, kDataRva, 0x40},
            {dataRaw + 0x200, kDataRva + 0x200, 64},
            {dataRaw + 0x2A0, kDataRva + 0x2A0, sizeOf(codeView)},
            {certificates, 0, 24}};
}

// The image with a direct call of one directory's read in bytes 4 to 15.
ByteVector callInto(Image image, const Directories& directory) {
    image.putU32(4, directory.offset);
    image.putU32(8, directory.size);
    image.putU32(12, directory.rva);
    return image.bytes;
}

void write(const std::filesystem::path& root, const std::string& target, const std::string& name,
           const ByteVector& bytes) {
    std::filesystem::create_directories(root / target);
    KestoTest::writeFile(root / target / name, bytes);
}

// A version resource as resource compilers write it, and one with VarFileInfo first,
// a block no reader knows and two string tables.
ByteVector versionResource(bool unusual) {
    Kesto::VersionInfo info = Kesto::VersionInfo::createDefault(kEnglishUs);
    info.setFileVersion(Kesto::VersionNumber{{1, 2, 3, 4}});
    info.setString(u"CompanyName", u"Kesto");
    info.setString(u"FileVersion", u"1.2.3.4");
    if (unusual) {
        std::vector<Kesto::VersionBlock>& children = info.root().children;
        std::swap(children[0], children[1]);
        Kesto::VersionBlock table = children[1].children[0];
        table.key = u"040704e4";
        children[1].children.push_back(table);
        Kesto::VersionBlock custom;
        custom.key = u"Custom";
        custom.type = 0;
        custom.valueLength = 3;
        custom.value = {1, 2, 3};
        children.insert(children.begin() + 1, custom);
        info.setTranslations({0x04B00409, 0x04E40407});
    }
    return info.build();
}

// Images whose headers end with the section table (0x10 bytes to spare in 0x200), with
// the resources packed tight: the writer must move the relocations behind them, or grow
// the headers past a debug directory whose data lies in a section and in the overlay.
Image tightHeaders(int bits, bool relocationsFollow) {
    const ByteVector rsrc = ResourceBuilder().add(24u, 1u, 1033, ByteVector(40, 'm')).build(0x2000);
    ByteVector text(0x200, 0xC3);
    ImageBuilder builder(bits);
    builder.lfanew(bits == 64 ? 0x70 : 0x80)
        .section(".text", 0x1000, text)
        .section(".rsrc", 0x2000, rsrc)
        .directory(2, 0x2000, static_cast<std::uint32_t>(rsrc.size()));
    if (relocationsFollow) {
        const ByteVector blocks = Bytes().u32(0x1000).u32(12).u16(0x3010).u16(0x3020).vector();
        builder.section(".reloc", 0x3000, blocks).directory(5, 0x3000, 12);
    } else {
        builder.section(".data", 0x3000, ByteVector(0x40, 0x5D))
            .directory(6, 0x1000 + 0x100, 2 * 28)
            .overlay(ByteVector(0x40, 0x0F))
            .symbolTableInOverlay(0x20);
    }
    Image image = builder.build();
    if (!relocationsFollow) {
        const std::uint32_t entry = image.layout.sectionData[0] + 0x100;
        image.putU32(entry + 12, 2);
        image.putU32(entry + 16, 0x20);
        image.putU32(entry + 20, 0x3000);
        image.putU32(entry + 24, image.layout.sectionData[2]);
        image.putU32(entry + 28 + 12, 4);
        image.putU32(entry + 28 + 16, 0x10);
        image.putU32(entry + 28 + 24, image.layout.overlay);
    }
    return image;
}

void writeCorpus(const std::filesystem::path& root) {
    for (int bits : {32, 64}) {
        const std::string width = bits == 64 ? "pe32plus" : "pe32";
        const Seed seed = fullImage(bits);
        write(root, "dos_header", width, seed.image.bytes);
        write(root, "pe_header", width, seed.image.bytes);
        write(root, "pe_file", width, seed.image.bytes);
        write(root, "quarvel", width, seed.image.bytes);
        write(root, "kesto_dump", width, seed.image.bytes);
        write(root, "image_writer", width, seed.image.bytes);
        write(root, "image_writer", width + "-reloc-behind-rsrc", tightHeaders(bits, true).bytes);
        write(root, "image_writer", width + "-tight-headers", tightHeaders(bits, false).bytes);
        write(root, "resource_directory", width, callInto(seed.image, seed.rsrc));
        write(root, "relocation_directory", width, callInto(seed.image, seed.reloc));
        write(root, "debug_directory", width, callInto(seed.image, seed.debug));
        write(root, "tls_directory", width, callInto(seed.image, seed.tls));
        write(root, "clr_header_directory", width, callInto(seed.image, seed.clr));
        write(root, "import_directory", width, callInto(seed.image, seed.imports));
        write(root, "iat_directory", width, callInto(seed.image, seed.iat));
        write(root, "bound_import_directory", width, callInto(seed.image, seed.boundImports));
        write(root, "export_directory", width, callInto(seed.image, seed.exports));
    }
    write(root, "resource_formats", "pe32", callInto(fullImage(32).image, fullImage(32).rsrc));
    write(root, "version_info", "default", versionResource(false));
    write(root, "version_info", "unusual-order", versionResource(true));
    write(root, "icon_file", "bitmap-and-png",
          KestoTest::makeIconFile(
              1, {{16, iconImage(16, 0x11)}, {0, KestoTest::makePngIcon(16, 0xFF00FF00)}}));
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
        "  <asmv3:trustInfo xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"><asmv3:security>"
        "<asmv3:requestedPrivileges><asmv3:requestedExecutionLevel level=\"asInvoker\"/>"
        "</asmv3:requestedPrivileges></asmv3:security></asmv3:trustInfo>\r\n"
        "</assembly>\r\n<!-- end -->\r\n";
    write(root, "manifest_xml", "trust-info", ByteVector(manifest.begin(), manifest.end()));
    write(root, "string_table", "block",
          Bytes()
              .u16(0)
              .u16(2)
              .u16('h')
              .u16('i')
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(0)
              .u16(1)
              .u16('!')
              .vector());
    for (int bits : {32, 64}) {
        const std::string width = bits == 64 ? "pe32plus" : "pe32";
        const PartsSeed seed = formatPartsImage(bits);
        write(root, "pe_file", "parts-" + width, seed.image.bytes);
        write(root, "exception_directory", width, callInto(seed.image, seed.exceptions));
        write(root, "load_config_directory", width, callInto(seed.image, seed.loadConfig));
        write(root, "delay_import_directory", width, callInto(seed.image, seed.delayImports));
        write(root, "codeview_info", width, callInto(seed.image, seed.codeView));
        write(root, "certificate_table", width, callInto(seed.image, seed.certificates));
        write(root, "rich_header", width, seed.image.bytes);
        write(root, "coff_string_table", width, seed.image.bytes);
    }
    // Groups as stored: two entries, and a count beyond the entries the bytes hold.
    write(root, "icon_group", "two-entries",
          KestoTest::makeIconGroup({{32, 32, 32, 4264, 1}, {0, 0, 32, 1024, 2}}));
    ByteVector cut = KestoTest::makeIconGroup({{16, 16, 8, 1384, 7}});
    cut[4] = 3;
    write(root, "icon_group", "count-past-the-bytes", cut);
    // An icon group that names an icon the file lacks, after two that extract.
    write(root, "quarvel", "missing-icon", fullImage(32, 9).image.bytes);
    // A header of 64 bytes and nothing behind it.
    Image dosOnly = fullImage(32).image;
    dosOnly.truncate(64);
    write(root, "dos_header", "header-only", dosOnly.bytes);
    // An ARM64 image whose section count runs past the end of the file.
    Image arm = fullImage(64).image;
    arm.putU16(arm.layout.fileHeader, 0xAA64);
    arm.putU16(arm.layout.fileHeader + 2, 0xFFFF);
    write(root, "kesto_dump", "arm64-many-sections", arm.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_corpus DIRECTORY\n";
        return 2;
    }
    try {
        writeCorpus(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "make_fuzz_corpus: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
