// Writes crafted PE32 and PE32+ images that hold all four of the base relocation,
// debug, TLS and CLR runtime header directories, laid out by the test-support
// builder, so check_directories.sh can compare them with an independent reader where
// no real file of the kind is at hand (a CLR header in particular).
#include <cstdio>
#include <filesystem>

#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ImageBuilder.h"

using namespace KestoTest;

namespace {

SectionOptions atOffset(std::uint32_t rawOffset) {
    SectionOptions options;
    options.rawOffset = rawOffset;
    return options;
}

Image craft(int bits) {
    const std::uint64_t imageBase = bits == 64 ? 0x140000000 : 0x400000;
    const std::uint16_t highLow = bits == 64 ? 0xA000 : 0x3000;  // DIR64 or HIGHLOW

    // .text at 0x1000 (file 0x400): an import address table slot, the CLR header and
    // the start of the metadata it names.
    ByteVector text(8, 0);
    const ByteVector clr = clrHeader({.cb = 72,
                                      .majorRuntimeVersion = 2,
                                      .minorRuntimeVersion = 5,
                                      .metaDataRva = 0x1050,
                                      .metaDataSize = 0x10,
                                      .flags = bits == 64 ? 0u : 3u,
                                      .entryPointToken = 0x06000001,
                                      .resourcesRva = 0x1060,
                                      .resourcesSize = 4,
                                      .strongNameSignatureRva = 0x1064,
                                      .strongNameSignatureSize = 0x80,
                                      .vTableFixupsRva = 0x10E4,
                                      .vTableFixupsSize = 8});
    text.insert(text.end(), clr.begin(), clr.end());
    const ByteVector metadata = Bytes().u32(0x424A5342).u16(1).u16(1).u32(0).u32(0);  // "BSJB"
    text.insert(text.end(), metadata.begin(), metadata.end());
    text.resize(0x100, 0);

    // .rdata at 0x2000 (file 0x600): two debug entries and their data.
    const ByteVector codeView =
        Bytes()
            .u32(0x53445352)  // "RSDS"
            .u32(0x01234567)
            .u32(0x89ABCDEF)
            .u32(0x0F1E2D3C)
            .u32(0x4B5A6978)
            .u32(1)
            .raw({'c', 'r', 'a', 'f', 't', 'e', 'd', '.', 'p', 'd', 'b', 0});
    const ByteVector repro(0x24, 0x5C);
    const auto cvSize = static_cast<std::uint32_t>(codeView.size());
    ByteVector rdata = debugTable({{.timeDateStamp = 0x65432100,
                                    .type = 2,
                                    .sizeOfData = cvSize,
                                    .addressOfRawData = 0x2040,
                                    .pointerToRawData = 0x640},
                                   {.timeDateStamp = 0x65432100,
                                    .majorVersion = 1,
                                    .minorVersion = 2,
                                    .type = 16,
                                    .sizeOfData = 0x24,
                                    .addressOfRawData = 0x2080,
                                    .pointerToRawData = 0x680}});
    rdata.resize(0x40, 0);
    rdata.insert(rdata.end(), codeView.begin(), codeView.end());
    rdata.resize(0x80, 0);
    rdata.insert(rdata.end(), repro.begin(), repro.end());

    // .tls at 0x3000 (file 0x800): the record, then the template, index and callbacks.
    const ByteVector tls = tlsRecord(bits, {.startAddressOfRawData = imageBase + 0x3040,
                                            .endAddressOfRawData = imageBase + 0x3048,
                                            .addressOfIndex = imageBase + 0x3050,
                                            .addressOfCallBacks = imageBase + 0x3058,
                                            .sizeOfZeroFill = 0x10,
                                            .characteristics = 0x00300000});
    ByteVector tlsSection = tls;
    tlsSection.resize(0x80, 0);

    // .reloc at 0x4000 (file 0xA00): three blocks, the first with a padding entry.
    const ByteVector relocs = relocationTable(
        {{0x1000, {static_cast<std::uint16_t>(highLow | 0x008), 0x0000}},
         {0x2000,
          {static_cast<std::uint16_t>(highLow | 0x010),
           static_cast<std::uint16_t>(highLow | 0x018)}},
         {0x3000,
          {static_cast<std::uint16_t>(highLow | 0x000), static_cast<std::uint16_t>(highLow | 0x008),
           static_cast<std::uint16_t>(highLow | 0x010),
           static_cast<std::uint16_t>(highLow | 0x018)}}});

    return ImageBuilder(bits)
        .section(".text", 0x1000, text, atOffset(0x400))
        .section(".rdata", 0x2000, rdata, atOffset(0x600))
        .section(".tls", 0x3000, tlsSection, atOffset(0x800))
        .section(".reloc", 0x4000, relocs, atOffset(0xA00))
        .directory(Kesto::kClrRuntimeHeader, 0x1008, 72)
        .directory(Kesto::kDebugDirectory, 0x2000, 56)
        .directory(Kesto::kTlsTable, 0x3000, static_cast<std::uint32_t>(tls.size()))
        .directory(Kesto::kBaseRelocationTable, 0x4000, static_cast<std::uint32_t>(relocs.size()))
        .build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_directory_fixtures DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    craft(32).writeTo(dir / "crafted32.dll");
    craft(64).writeTo(dir / "crafted64.dll");
    return 0;
}
