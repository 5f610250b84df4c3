// Driver of quarvel's whole per-file processing: detection, the three reads and the
// icon extraction into icons/ of a scratch directory.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>

#include "Drivers.h"
#include "Quarvel.h"

namespace KestoFuzz {
namespace {

// Swallows what quarvel prints: the driver is about what it does, and printing every
// line of a large input would be most of the time spent.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A directory of its own with an empty icons/ in it, made once per process and removed
// at exit.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quarvel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        m_path = pattern;
        std::filesystem::create_directory(m_path / "icons");
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }
    // Empties icons/ for the next input.
    void clearIcons() const {
        for (const auto& entry : std::filesystem::directory_iterator(m_path / "icons")) {
            std::filesystem::remove(entry.path());
        }
    }

  private:
    std::filesystem::path m_path;
};

// quarvel's per-file work takes more than a read: it holds a group, an icon and the
// positions of the resources beside the tree, and opens one stream (with its 8 KiB
// buffer) for each icon id it writes, and an id can take as little as 16 bytes.
constexpr HeapBound kQuarvelHeapBound{48, 512, std::size_t{1} << 20};

}  // namespace

void runQuarvel(Bytes input) {
    static MemoryFile file;
    static ScratchDirectory scratch;
    static NullBuffer discard;
    file.assign(input);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    std::streambuf* const output = std::cout.rdbuf(&discard);
    HeapMeter meter;
    try {
        Kesto::Quarvel::processFile(file.path());
    } catch (...) {
        std::cout.rdbuf(output);
        std::filesystem::current_path(previous);
        fail("Kesto::Quarvel::processFile let an exception out");
    }
    const HeapUse use = meter.stop();
    std::cout.rdbuf(output);
    std::filesystem::current_path(previous);
    scratch.clearIcons();
    checkHeapUse("quarvel", use, kQuarvelHeapBound, input.size());
}

}  // namespace KestoFuzz
