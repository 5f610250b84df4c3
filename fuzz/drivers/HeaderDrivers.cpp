// Drivers of the DOS header and of the PE header of both widths with address translation.
#include <algorithm>

#include <kesto/DosHeader.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

// Checks the section count and then tries addresses at the edges of the sections, where
// translation is most likely to go wrong.
template <typename Header>
void readPeHeaderAndTranslate(const std::string& path, std::size_t fileSize, std::uint32_t lfanew) {
    Header header;
    if (!libraryRead("PeHeader::read", fileSize, [&] { header.read(path, lfanew); })) {
        return;
    }
    if (header.getSectionCount() != header.getNumberOfSections()) {
        fail("PeHeader::read: the section table holds " + std::to_string(header.getSectionCount()) +
             " records, the file header says " + std::to_string(header.getNumberOfSections()));
    }
    // A refused address is accepted. Addresses below the limit are not tied to a section, so their
    // offset is not checked.
    auto translate = [&](std::uint32_t rva) {
        std::uint32_t offset = 0;
        if (libraryCall("rvaToOffset", [&] { offset = header.rvaToOffset(rva); }) &&
            rva >= Kesto::kUntranslatedRvaLimit) {
            // A translated address lies in the section that holds it, within its raw data.
            const std::uint16_t index = header.getSectionWithRva(rva);
            // An address below the section's start wraps to a huge distance and fails the next
            // test. For a section at 0x2000 with 0x400 raw bytes at 0x600, the address 0x2010 must
            // give 0x610.
            const std::uint32_t distance = rva - header.getVirtualAddress(index);
            if (distance > header.getSizeOfRawData(index) ||
                offset != header.getPointerToRawData(index) + distance) {
                fail("rvaToOffset: address outside the raw data of its section");
            }
        }
    };
    for (std::uint32_t i = 0; i < Kesto::kNumberOfDataDirectories; ++i) {
        translate(header.getDataDirectory(i).VirtualAddress);
    }
    for (std::uint16_t i = 0; i < header.getSectionCount(); ++i) {
        const std::uint32_t start = header.getVirtualAddress(i);
        translate(start);
        // This is the first address behind the raw data. The next line takes the last address of
        // the larger of both sizes, which lies behind the raw data when the virtual size is
        // larger.
        translate(start + header.getSizeOfRawData(i));
        translate(start + std::max(header.getVirtualSize(i), header.getSizeOfRawData(i)) - 1);
    }
}

}  // namespace

void runDosHeader(Bytes input) {
    static MemoryFile file;
    static MemoryFile written;
    file.assign(input);
    // Emptied so that a header written in an earlier run cannot pass for this one's.
    written.assign({});
    HeapMeter meter;
    {
        Kesto::DosHeader header;
        const bool read =
            libraryRead("DosHeader::read", input.size(), [&] { header.read(file.path()); });
        // Checked both ways: 64 bytes must be read and 63 must be refused.
        if (read != (input.size() >= 64)) {
            fail("DosHeader::read: a file of " + std::to_string(input.size()) + " bytes was " +
                 (read ? "read" : "refused"));
        }
        Kesto::DosHeader fromMemory;
        const bool readFromMemory = libraryCall("DosHeader::read(memory)", [&] {
            fromMemory.read(input.data(), static_cast<std::uint32_t>(input.size()));
        });
        if (read) {
            // The header has no field that reading could lose: its rebuilt form is the
            // first 64 bytes of the file, from either source, and so is what it writes.
            ByteVector rebuilt;
            header.rebuild(rebuilt);
            ByteVector rebuiltFromMemory;
            // When the read from memory was refused, its buffer stays empty and differs from the
            // rebuilt header, so the comparison below reports that as well.
            if (readFromMemory) {
                fromMemory.rebuild(rebuiltFromMemory);
            }
            if (!std::equal(rebuilt.begin(), rebuilt.end(), input.begin(), input.begin() + 64) ||
                rebuiltFromMemory != rebuilt) {
                fail("DosHeader: the rebuilt header differs from the bytes read");
            }
            // The result needs no test, because a write that stores nothing leaves the file empty
            // and fails the comparison.
            libraryCall("DosHeader::write", [&] { header.write(written.path(), 0); });
            if (written.contents() != rebuilt) {
                fail("DosHeader::write: the file holds other bytes than the rebuilt header");
            }
        }
    }
    checkHeapUse("dos_header", meter.stop(), kDriverHeapBound, input.size());
}

void runPeHeader(Bytes input) {
    static MemoryFile file;
    file.assign(input);
    HeapMeter meter;
    {
        Kesto::DosHeader dos;
        // The result is ignored, so both widths are tried even when the DOS header was refused.
        libraryRead("DosHeader::read", input.size(), [&] { dos.read(file.path()); });
        readPeHeaderAndTranslate<Kesto::PeHeader32>(file.path(), input.size(), dos.getLfanew());
        readPeHeaderAndTranslate<Kesto::PeHeader64>(file.path(), input.size(), dos.getLfanew());
    }
    checkHeapUse("pe_header", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
