// The memory-backed input file, the direct-call parameters and the heap meter.
#include "Harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Allocation hooks of the sanitizer runtimes. Weak, so that a build without a sanitizer
// links and simply does not measure.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*))
    __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer) __attribute__((weak));
}

namespace KestoFuzz {

void fail(const std::string& what) { throw Finding(what); }

// A throw from here leaves no descriptor open, since memfd_create is the only step before the
// check and the destructor does not run for a half-built object.
MemoryFile::MemoryFile() {
    m_fd = memfd_create("kesto-fuzz", MFD_CLOEXEC);
    if (m_fd < 0) {
        throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
    }
    // The name resolves only inside this process and only while m_fd stays open, so the path must
    // not outlive the object.
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() { close(m_fd); }

void MemoryFile::assign(Bytes bytes) {
    // Truncating first matters when a shorter input follows a longer one: without it the old tail
    // would remain after the new bytes.
    if (ftruncate(m_fd, 0) != 0) {
        throw std::runtime_error(std::string("ftruncate: ") + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from the count done so far.
        // The explicit offset keeps it independent of the file position that contents() moves.
        const ssize_t written =
            pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written <= 0) {
            throw std::runtime_error(std::string("pwrite: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(written);
    }
}

ByteVector MemoryFile::contents() const {
    const off_t end = lseek(m_fd, 0, SEEK_END);
    ByteVector bytes(end > 0 ? static_cast<std::size_t>(end) : 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // Reading can end before the size found above, so the vector is cut to the bytes that really
    // arrived.
    bytes.resize(done);
    return bytes;
}

// Reads three little-endian values. Bytes past the end of a short input count as zero, so any
// length is accepted: bytes 10 02 00 00 at position 4 give offset 0x210, and an input of 4 bytes
// gives three zeros.
DirectoryCall directoryCall(Bytes input) {
    auto u32At = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            if (at + i < input.size()) {
                value |= std::uint32_t{input[at + i]} << (8 * i);
            }
        }
        return value;
    };
    return {u32At(4), u32At(8), u32At(12)};
}

namespace {

// Only the driver's own thread is metered: libFuzzer's helper threads allocate too.
// Meters nest (a driver meters itself and, inside, each read), up to kLevels deep.
constexpr int kLevels = 4;
thread_local int t_depth = 0;
// Only differences of this value mean anything. It is signed because freeing a block that was
// allocated while no meter ran can take it below zero.
thread_local std::int64_t t_current = 0;  // net bytes allocated while any meter runs
thread_local std::int64_t t_start[kLevels];
thread_local std::int64_t t_peak[kLevels];
thread_local std::uint64_t t_total[kLevels];

void onMalloc(const volatile void*, std::size_t size) {
    if (t_depth == 0) {
        return;
    }
    t_current += static_cast<std::int64_t>(size);
    // One allocation counts for every running meter: inside a driver's read, levels 0 and 1 both
    // grow.
    for (int level = 0; level < t_depth; ++level) {
        t_total[level] += size;
        t_peak[level] = std::max(t_peak[level], t_current);
    }
}

void onFree(const volatile void* pointer) {
    if (t_depth == 0 || pointer == nullptr) {
        return;
    }
    t_current -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}

bool hooksInstalled() {
    // Both weak symbols are tested before the call, because an absent one is a null address. The
    // static makes the hooks go in once per process, however many meters are created.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

}  // namespace

HeapMeter::HeapMeter() {
    // With kLevels meters already running, a further one stays at level -1 and reports measured =
    // false, which keeps the arrays within bounds.
    if (!hooksInstalled() || t_depth == kLevels) {
        return;
    }
    m_level = t_depth++;
    t_start[m_level] = t_current;
    t_peak[m_level] = t_current;
    t_total[m_level] = 0;
}

HeapMeter::~HeapMeter() { stop(); }

// Gives the use since the constructor and ends the measurement. Setting m_level to -1 makes a
// second call, such as the destructor's after an explicit stop, return an unmeasured result and
// leave t_depth alone. When an exception skips the explicit stop, the destructor restores the
// depth.
HeapUse HeapMeter::stop() {
    if (m_level < 0) {
        return {};
    }
    // Meters stop in the reverse order of their start.
    t_depth = m_level;
    const HeapUse use{static_cast<std::size_t>(t_peak[m_level] - t_start[m_level]),
                      static_cast<std::size_t>(t_total[m_level]), true};
    m_level = -1;
    return use;
}

void checkHeapUse(const char* driver, const HeapUse& use, const HeapBound& bound,
                  std::size_t inputSize) {
    if (!use.measured) {
        return;
    }
    // KESTO_FUZZ_HEAP_REPORT=1 prints each input's use, to measure the bound by.
    static const bool report = std::getenv("KESTO_FUZZ_HEAP_REPORT") != nullptr;
    if (report) {
        std::fprintf(stderr,
                     "%s: %zu bytes in, peak %zu (%.2f per byte), total %zu (%.2f per byte)\n",
                     driver, inputSize, use.peak,
                     static_cast<double>(use.peak) /
                         static_cast<double>(std::max<std::size_t>(inputSize, 1)),
                     use.total,
                     static_cast<double>(use.total) /
                         static_cast<double>(std::max<std::size_t>(inputSize, 1)));
    }
    // For 1000 bytes of input, kReadHeapBound gives a peak limit of 32 * 1000 + 65536 = 97536 and
    // a total limit of 128 * 1000 + 65536 = 193536. Use equal to the limit passes.
    const std::size_t peakLimit = bound.peakPerByte * inputSize + bound.allowance;
    const std::size_t totalLimit = bound.totalPerByte * inputSize + bound.allowance;
    if (use.peak > peakLimit) {
        fail(std::string(driver) + ": held " + std::to_string(use.peak) +
             " bytes of heap at once for " + std::to_string(inputSize) +
             " bytes of input; the bound is " + std::to_string(peakLimit));
    }
    if (use.total > totalLimit) {
        fail(std::string(driver) + ": allocated " + std::to_string(use.total) +
             " bytes in all for " + std::to_string(inputSize) + " bytes of input; the bound is " +
             std::to_string(totalLimit));
    }
}

}  // namespace KestoFuzz
