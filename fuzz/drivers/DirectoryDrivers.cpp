// Drivers of the data directory readers other than resources, each read directly with
// the offset and size taken from the input.
#include <algorithm>

#include <kesto/ClrHeaderDirectory.h>
#include <kesto/DebugDirectory.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/TlsDirectory.h>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

// The bytes of the directory in the input, once a read has accepted offset and size.
Bytes blockOf(Bytes input, const DirectoryCall& call) {
    // subspan does not check its arguments: a range that reaches past the input is undefined
    // behaviour, so call this only after a successful read.
    return input.subspan(call.offset, call.size);
}

// Writes `component` into an empty scratch file at offset 0; the file must then hold
// exactly the rebuilt bytes.
template <typename Component>
void checkWrite(const char* what, const Component& component, const ByteVector& rebuilt,
                MemoryFile& scratch) {
    // Emptying the file removes what an earlier component wrote; leftover bytes would make the
    // comparison below fail.
    scratch.assign({});
    // The result is not looked at: if the write ends in a library exception, the comparison of the
    // contents still decides.
    libraryCall(what, [&] { component.write(scratch.path(), 0); });
    if (scratch.contents() != rebuilt) {
        fail(std::string(what) + ": the file holds other bytes than the rebuilt form");
    }
}

// A read refused with a library exception is a normal outcome and ends the check quietly. The
// rebuild runs outside libraryCall, so after an accepted read no exception from it is tolerated,
// not even the library's own.
template <int bits>
void readTls(const std::string& path, Bytes input, const DirectoryCall& call, MemoryFile& scratch) {
    Kesto::TlsDirectory<bits> tls;
    if (!libraryRead("TlsDirectory::read", input.size(),
                     [&] { tls.read(path, call.offset, call.size); })) {
        return;
    }
    ByteVector rebuilt;
    tls.rebuild(rebuilt);
    // The block may be longer than the record, so only its first tls.size() bytes are compared.
    // The sizes are tested before std::equal, which would otherwise run past the end of the
    // record.
    const Bytes record = blockOf(input, call).first(tls.size());
    if (rebuilt.size() != tls.size() ||
        !std::equal(rebuilt.begin(), rebuilt.end(), record.begin())) {
        fail("TlsDirectory: the rebuilt record differs from the bytes read");
    }
    checkWrite("TlsDirectory::write", tls, rebuilt, scratch);
}

}  // namespace

// Both files are static, so one pair of descriptors serves every input and assign() replaces the
// content each time. They must be two files, because checkWrite empties scratch. The read has a
// meter of its own inside this one: it is held to the read bound, and the whole driver to the
// wider one.
void runRelocationDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::RelocationDirectory relocations;
        if (libraryRead("RelocationDirectory::read", input.size(),
                        [&] { relocations.read(file.path(), call.offset, call.size); })) {
            std::uint64_t entries = 0;
            for (std::uint32_t b = 0; b < relocations.getNumberOfBlocks(); ++b) {
                entries += relocations.getNumberOfEntries(b);
                for (std::uint32_t e = 0; e < relocations.getNumberOfEntries(b); ++e) {
                    // The value is dropped; the point is that every index below the reported
                    // counts can be queried without an exception.
                    relocations.getEntry(b, e);
                }
            }
            ByteVector rebuilt;
            relocations.rebuild(rebuilt);
            // The blocks kept are whole blocks of the table as it stands in the file, so
            // the rebuilt table is the start of the bytes read.
            const Bytes table = blockOf(input, call);
            // A block takes 8 bytes of header and 2 per entry: two blocks with 3 and 1 entries
            // make 8 * 2 + 2 * 4 = 24 bytes. The table may be longer than that, but not shorter,
            // and this is tested before std::equal reads from it.
            if (rebuilt.size() != relocations.size() ||
                rebuilt.size() != 8 * relocations.getNumberOfBlocks() + 2 * entries ||
                rebuilt.size() > table.size() ||
                !std::equal(rebuilt.begin(), rebuilt.end(), table.begin())) {
                fail("RelocationDirectory: the rebuilt table is not the start of the bytes read");
            }
            checkWrite("RelocationDirectory::write", relocations, rebuilt, scratch);
            // Without a block there is no index 0 to change. The rebuild after the change is not
            // compared with anything; it only has to finish without an exception.
            if (relocations.getNumberOfBlocks() > 0) {
                // A user's change: drop the first entry's value from the first block.
                if (relocations.getNumberOfEntries(0) > 0) {
                    relocations.removeEntry(0, relocations.getEntry(0, 0));
                }
                relocations.addEntry(0, 0);
                relocations.rebuild(rebuilt);
            }
        }
    }
    checkHeapUse("relocation_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runDebugDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::DebugDirectory debug;
        if (libraryRead("DebugDirectory::read", input.size(),
                        [&] { debug.read(file.path(), call.offset, call.size); })) {
            std::uint64_t data = 0;
            for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
                const ByteVector& bytes = debug.getData(i);
                // An entry without data may carry any pointer. Otherwise the pointer is tested
                // against the input size first, so that the subtraction cannot wrap: with 100
                // bytes of input and pointer 90, at most 10 bytes of data are accepted.
                const std::uint32_t pointer = debug.getPointerToRawData(i);
                // The data is what the file holds of the block, nothing more.
                if (bytes.size() > debug.getSizeOfData(i) ||
                    (!bytes.empty() &&
                     (pointer >= input.size() || bytes.size() > input.size() - pointer ||
                      !std::equal(bytes.begin(), bytes.end(), input.begin() + pointer)))) {
                    fail("DebugDirectory: an entry's data is not the file's bytes at its pointer");
                }
                data += bytes.size();
            }
            // Entries that overlap pass the check above one by one, so their sum is bounded as
            // well: two entries of 60 bytes at the same place in a 100-byte input add up to 120
            // and fail.
            if (data > input.size()) {
                fail("DebugDirectory: the entries hold more data than the file");
            }
            ByteVector rebuilt;
            debug.rebuild(rebuilt);
            const Bytes table = blockOf(input, call);
            // An entry takes 28 bytes and a partial one at the end is dropped: a size of 60 must
            // give two entries, 56 bytes.
            if (rebuilt.size() != debug.size() || rebuilt.size() != call.size / 28 * 28 ||
                !std::equal(rebuilt.begin(), rebuilt.end(), table.begin())) {
                fail("DebugDirectory: the rebuilt table differs from the entries read");
            }
            checkWrite("DebugDirectory::write", debug, rebuilt, scratch);
            // Adding comes before removing so that entry 0 exists even when the table read was
            // empty.
            debug.addDebugEntry();
            debug.removeDebugEntry(0);
            debug.rebuild(rebuilt);
        }
    }
    checkHeapUse("debug_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runTlsDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        // The same bytes are read in both widths, since a direct call carries nothing that says
        // which one applies. Each pass ends on its own, so a refusal of one does not skip the
        // other, and both count towards the one meter.
        readTls<32>(file.path(), input, call, scratch);
        readTls<64>(file.path(), input, call, scratch);
    }
    checkHeapUse("tls_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runClrHeaderDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::ClrHeaderDirectory clr;
        if (libraryRead("ClrHeaderDirectory::read", input.size(),
                        [&] { clr.read(file.path(), call.offset, call.size); })) {
            ByteVector rebuilt;
            clr.rebuild(rebuilt);
            // Only the header's own length is compared; bytes of the block after it are ignored.
            // As with the other directories, the size test comes first so that std::equal stays
            // inside the record.
            const Bytes record = blockOf(input, call).first(clr.size());
            if (rebuilt.size() != clr.size() ||
                !std::equal(rebuilt.begin(), rebuilt.end(), record.begin())) {
                fail("ClrHeaderDirectory: the rebuilt header differs from the bytes read");
            }
            checkWrite("ClrHeaderDirectory::write", clr, rebuilt, scratch);
        }
    }
    // The peak is the highest point reached, so it still includes the directory and buffers that
    // were destroyed at the end of the inner scope.
    checkHeapUse("clr_header_directory", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
