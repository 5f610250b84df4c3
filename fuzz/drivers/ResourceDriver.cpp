// Driver of the resource directory read directly with arguments taken from the input.
#include <kesto/ResourceDirectory.h>

#include "Drivers.h"
#include "ResourceChecks.h"

namespace KestoFuzz {

void runResourceDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    // Started after the input is stored and the arguments are taken, so neither step counts
    // towards the heap bound.
    HeapMeter meter;
    {
        Kesto::ResourceDirectory directory;
        if (libraryRead("ResourceDirectory::read", input.size(),
                        [&] { directory.read(file.path(), call.offset, call.size, call.rva); })) {
            // The queries take a const reference and the two checks work on copies, so each step
            // starts from the tree as it was read.
            exerciseResourceQueries(directory);
            checkResourceRoundTrip(directory, call.rva, scratch);
            exerciseResourceChanges(directory, call.rva, scratch);
        }
    }
    checkHeapUse("resource_directory", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
