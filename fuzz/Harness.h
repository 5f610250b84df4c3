// What every fuzz driver shares: the input as a file that the library opens by name,
// the parameters of a direct component call taken from the input, the rule that only
// library exceptions may leave a read, and a meter of the heap that a driver takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include <kesto/Exceptions.h>
#include <kesto/buffer/ByteVector.h>

namespace KestoFuzz {

using Bytes = std::span<const std::uint8_t>;
using Kesto::ByteVector;

// A broken guarantee. The fuzzer entry reports it as a crash, the replay test as a
// failure naming the input.
class Finding : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

[[noreturn]] void fail(const std::string& what);

// A file held in memory (memfd) and named through /proc/self/fd, so that the library
// opens, sizes and reads it exactly as it does a file on disk.
class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the whole content.
    void assign(Bytes bytes);
    ByteVector contents() const;
    const std::string& path() const noexcept { return m_path; }

  private:
    int m_fd = -1;
    std::string m_path;
};

// The arguments of a direct call of a component's read, taken from bytes 4 to 15 of the
// input. Those bytes are fields of the DOS header that nothing checks, so one seed is
// both a whole PE image and a direct call into the directory it holds.
struct DirectoryCall {
    std::uint32_t offset = 0;  // file offset
    std::uint32_t size = 0;
    std::uint32_t rva = 0;  // relative virtual address of the block (resources only)
};
DirectoryCall directoryCall(Bytes input);

// Runs `call`: true when it returned, false when it threw an exception of the library.
// Any other exception breaks the library's guarantee and becomes a Finding.
template <typename Call>
bool libraryCall(const char* what, Call&& call) {
    try {
        call();
        return true;
    } catch (const Kesto::Exceptions::KestoException&) {
        return false;
    } catch (const Finding&) {
        throw;
    } catch (const std::exception& error) {
        fail(std::string(what) + " threw a non-library exception: " + error.what());
    } catch (...) {
        fail(std::string(what) + " threw something that is no exception class");
    }
}

// Heap taken on this thread between the meter's start and stop: the highest amount held
// at once above the start (peak) and the sum of all allocations (total). Measured only
// where a sanitizer runtime offers allocation hooks; elsewhere `measured` is false.
// Meters nest; they stop in the reverse order of their start.
struct HeapUse {
    std::size_t peak = 0;
    std::size_t total = 0;
    bool measured = false;
};

class HeapMeter {
  public:
    HeapMeter();
    ~HeapMeter();
    HeapMeter(const HeapMeter&) = delete;
    HeapMeter& operator=(const HeapMeter&) = delete;
    HeapUse stop();

  private:
    int m_level = -1;  // nesting level, or -1 when not measuring
};

// The bound a driver holds its heap use to, for an input of n bytes: peak at most
// peakPerByte * n + allowance, total at most totalPerByte * n + allowance.
struct HeapBound {
    std::size_t peakPerByte;
    std::size_t totalPerByte;
    std::size_t allowance;
};

// Fails when `use` exceeds `bound` for an input of `inputSize` bytes.
void checkHeapUse(const char* what, const HeapUse& use, const HeapBound& bound,
                  std::size_t inputSize);

// The library's guarantee for one read of a file of n bytes, as the README states it:
// at most 32 n + 64 KiB held at once. The worst inputs measured: an import directory
// whose lookup and address tables fill the file (20 n: each 4-byte thunk becomes an
// entry of 40 bytes), an export address table that fills it (13 n), a resource section
// of nothing but entries (16 n). All allocations of a read add up to at most 128 n,
// which keeps a read from copying the same bytes over and over.
inline constexpr HeapBound kReadHeapBound{32, 128, std::size_t{64} << 10};
// A whole library driver: a read, the queries, and for resources a copy of the tree
// with two rebuilds and a second read. The resource driver holds four trees at once
// (as read, changed, the changed one made consistent, and that one read back), each
// within the read's bound; a tree of nothing but entries takes 16 n.
inline constexpr HeapBound kDriverHeapBound{128, 256, std::size_t{1} << 20};

// libraryCall for a read of the library from a file of `fileSize` bytes, held to
// kReadHeapBound.
template <typename Call>
bool libraryRead(const char* what, std::size_t fileSize, Call&& call) {
    HeapMeter meter;
    const bool read = libraryCall(what, std::forward<Call>(call));
    checkHeapUse(what, meter.stop(), kReadHeapBound, fileSize);
    return read;
}

}  // namespace KestoFuzz
