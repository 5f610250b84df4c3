// Driver of a whole PE file through the library's front door: detection, the factory,
// every read operation of the object, and what a user does with the results.
#include <memory>

#include "Drivers.h"
#include "PeFile.h"
#include "ResourceChecks.h"

namespace KestoFuzz {
namespace {

template <int bits>
void readAll(Kesto::PeFileT<bits>& file, Bytes input, MemoryFile& scratch) {
    libraryRead("readDosHeader", input.size(), [&] { file.readDosHeader(); });
    libraryRead("readPeHeader", input.size(), [&] { file.readPeHeader(); });
    if (libraryRead("readResourceDirectory", input.size(), [&] { file.readResourceDirectory(); })) {
        exerciseResourceQueries(file.getResourceDirectory());
        checkResourceRoundTrip(file.getResourceDirectory(), file.getPeHeader().getResourceRva(),
                               scratch);
    }
}

}  // namespace

void runPeFile(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    HeapMeter meter;
    {
        const int kind = Kesto::detectFileType(file.path());
        std::unique_ptr<Kesto::PeFile> pe;
        libraryRead("createPeFile", input.size(), [&] { pe = Kesto::createPeFile(file.path()); });
        if ((pe ? pe->getBits() : 0) != kind) {
            fail("createPeFile made an object of another width than detectFileType answers");
        }
        if (kind == 32) {
            readAll(static_cast<Kesto::PeFile32&>(*pe), input, scratch);
        } else if (kind == 64) {
            readAll(static_cast<Kesto::PeFile64&>(*pe), input, scratch);
        }
    }
    checkHeapUse("pe_file", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
