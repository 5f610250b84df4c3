// The directory reads of PeFile: absent entries, translation failures that leave the
// component alone, and each component filled from its entry, for both widths.
#include <gtest/gtest.h>

#include <functional>

#include <kesto/PeFile.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Runs the same three checks on a table of PeFile directory reads, for 32 and 64 bits. Every row
// of directoryReads names a data directory entry, builds valid bytes for it, calls the read and
// boils the component down to one number. The tests put those bytes in a .data section at
// kDataRva, open the image through openAndReadHeaders and compare that number before and after the
// read. The builders and the section must use the same address, because some directories hold
// addresses that point back into their own bytes.
constexpr std::uint32_t kDataRva = 0x2000;

// One directory read of PeFile: its data directory entry, the bytes a valid directory
// holds for a width, the read itself, and a summary of what the component holds.
struct DirectoryRead {
    const char* name;
    std::uint32_t index;
    // Takes the width because import thunks and the TLS record have 4-byte fields in PE32 and
    // 8-byte fields in PE32+; the other rows ignore it.
    std::function<ByteVector(int bits)> content;
    std::function<bool(PeFile&)> read;
    // Must give a different number for a filled component than for an unread one, or the first
    // test cannot tell that the read did anything.
    std::function<std::uint64_t(PeFile&)> summary;
};

// The cast is unchecked, so getBits() has to be asked first. Needed where the component's type
// depends on the width, as for imports and TLS.
template <int bits>
PeFileT<bits>& sized(PeFile& file) {
    return static_cast<PeFileT<bits>&>(file);
}

// A row added here is run by all three tests in both widths.
std::vector<DirectoryRead> directoryReads() {
    return {
        {"Exports", kExportTable,
         [](int) {
             // The builder gets kDataRva because the export directory refers to its tables and
             // names by address.
             return buildExports({"a.dll", 1, 0, {{0x1010, "f"}, {0x1020, ""}}}, kDataRva).bytes;
         },
         [](PeFile& f) { return f.readExportDirectory(); },
         [](PeFile& f) { return f.getExportDirectory().calcNumberOfFunctions(); }},
        {"Imports", kImportTable,
         [](int bits) {
             return buildImports(bits, {{"k.dll", {byName("f", 3), byOrdinal(7)}}}, kDataRva).bytes;
         },
         [](PeFile& f) { return f.readImportDirectory(); },
         [](PeFile& f) -> std::uint64_t {
             // The two import directories are unrelated types, so the cast and the count both sit
             // inside the branch and only the number leaves it.
             return f.getBits() == 32 ? sized<32>(f).getImportDirectory().calcNumberOfModules()
                                      : sized<64>(f).getImportDirectory().calcNumberOfModules();
         }},
        {"BoundImports", kBoundImportTable,
         [](int) {
             return buildBoundImports({{"k.dll", 5, 0}, {"u.dll", 6, 0}}).bytes;
         },
         [](PeFile& f) { return f.readBoundImportDirectory(); },
         [](PeFile& f) { return f.getBoundImportDirectory().calcNumberOfModules(); }},
        {"ImportAddressTable", kImportAddressTable,
         [](int) { return ByteVector{0x10, 0x20, 0, 0, 0x30, 0x20, 0, 0}; },
         [](PeFile& f) { return f.readIatDirectory(); },
         [](PeFile& f) { return f.getIatDirectory().calcNumberOfAddresses(); }},
        {"Relocations", kBaseRelocationTable,
         [](int) {
             // An entry's top four bits are its type and the low twelve its offset: 0x3004 in
             // block 0x1000 is type 3 at 0x1004. The summary counts the two blocks, not the three
             // entries.
             return relocationTable({{0x1000, {0x3004, 0x3008}}, {0x2000, {0x3010}}});
         },
         [](PeFile& f) { return f.readRelocationDirectory(); },
         [](PeFile& f) { return f.getRelocationDirectory().getNumberOfBlocks(); }},
        {"Debug", kDebugDirectory,
         [](int) {
             return debugTable({{.timeDateStamp = 7}, {.type = 13}});
         },
         [](PeFile& f) { return f.readDebugDirectory(); },
         [](PeFile& f) { return f.getDebugDirectory().getNumberOfDebugEntries(); }},
        {"Tls", kTlsTable, [](int bits) { return tlsRecord(bits, {.addressOfIndex = 0x401000}); },
         [](PeFile& f) { return f.readTlsDirectory(); },
         [](PeFile& f) -> std::uint64_t {
             // TLS has no list to count, so the address 0x401000 put into the record is itself the
             // summary.
             return f.getBits() == 32 ? sized<32>(f).getTlsDirectory().getAddressOfIndex()
                                      : sized<64>(f).getTlsDirectory().getAddressOfIndex();
         }},
        {"ClrHeader", kClrRuntimeHeader, [](int) { return clrHeader({.flags = 3}); },
         [](PeFile& f) { return f.readClrHeaderDirectory(); },
         [](PeFile& f) { return f.getClrHeaderDirectory().getFlags(); }},
    };
}

// The order matters: the DOS header gives the offset of the PE header, which holds the data
// directories. A file the factory refuses comes back as null, so callers assert on the result.
std::unique_ptr<PeFile> openAndReadHeaders(const std::string& path) {
    auto file = createPeFile(path);
    if (file) {
        file->readDosHeader();
        file->readPeHeader();
    }
    return file;
}

}  // namespace

TEST(PeFileDirectories, EachReadFillsItsComponentFromItsEntry) {
    TempDir dir;
    for (int bits : {32, 64}) {
        for (const DirectoryRead& d : directoryReads()) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(bits));
            const ByteVector content = d.content(bits);
            const std::string path =
                ImageBuilder(bits)
                    .section(".data", kDataRva, content)
                    .directory(d.index, kDataRva, static_cast<std::uint32_t>(content.size()))
                    .build()
                    .writeTo(dir / d.name);
            auto file = openAndReadHeaders(path);
            ASSERT_NE(file, nullptr);
            // Taken from the unread component, so the later comparison needs no expected value per
            // row.
            const std::uint64_t empty = d.summary(*file);
            EXPECT_TRUE(d.read(*file));
            EXPECT_NE(d.summary(*file), empty);
        }
    }
}

TEST(PeFileDirectories, AbsentEntryGivesFalseWithoutOpeningTheFile) {
    TempDir dir;
    for (int bits : {32, 64}) {
        for (const DirectoryRead& d : directoryReads()) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(bits));
            const ByteVector content = d.content(bits);
            // One zero half is enough to make an entry absent. The section holds a valid directory
            // in all three cases, so false can come only from the entry.
            for (const auto& [rva, size] :
                 {std::pair{0u, 0u}, std::pair{kDataRva, 0u},
                  std::pair{0u, static_cast<std::uint32_t>(content.size())}}) {
                const std::string path = ImageBuilder(bits)
                                             .section(".data", kDataRva, content)
                                             .directory(d.index, rva, size)
                                             .build()
                                             .writeTo(dir / d.name);
                auto file = openAndReadHeaders(path);
                ASSERT_NE(file, nullptr);
                // Renamed to a file that does not exist: opening it would throw.
                file->setFileName((dir / "missing").string());
                EXPECT_FALSE(d.read(*file));
            }
        }
    }
}

TEST(PeFileDirectories, AddressInNoSectionThrowsAndLeavesTheComponent) {
    TempDir dir;
    for (int bits : {32, 64}) {
        for (const DirectoryRead& d : directoryReads()) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(bits));
            const ByteVector content = d.content(bits);
            const auto size = static_cast<std::uint32_t>(content.size());
            Image image = ImageBuilder(bits)
                              .section(".data", kDataRva, content)
                              .directory(d.index, kDataRva, size)
                              .build();
            auto file = openAndReadHeaders(image.writeTo(dir / "good"));
            ASSERT_NE(file, nullptr);
            // The component must be filled first; otherwise keeping its old value would look the
            // same as never having been read.
            ASSERT_TRUE(d.read(*file));
            const std::uint64_t before = d.summary(*file);

            // An entry is 8 bytes, address first, so this changes the address alone. The size
            // stays nonzero, which takes the read past the absent-entry check and on to
            // translation.
            image.putU32(image.layout.dataDirectories + 8 * d.index, 0x9000);
            file->setFileName(image.writeTo(dir / "bad"));
            // The DOS header is not read again: the offset from the good file still holds, as both
            // images have the same layout.
            file->readPeHeader();
            // Unit 7, location 601 is what PeHeader reports for an address in no section, so the
            // failure comes before any directory bytes are taken.
            EXPECT_KESTO_THROW(d.read(*file), InvalidOffset, 7, 601);
            EXPECT_EQ(d.summary(*file), before);
        }
    }
}
