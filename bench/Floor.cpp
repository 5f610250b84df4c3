// The floor for `quarvel -d`: the least work that gives the same output. One listing
// of the directory; per file one open, one read of the headers, one read of the
// resource bytes and one close; per icon one open, one gathered write and one close;
// standard output in large blocks. It parses the raw bytes in place and builds no
// tree.
//
//   quarvel_floor [--structured] DIRECTORY
//
// --structured adds what quarvel's structure requires on top: five opens of each file
// (detection reads the DOS and PE headers, then the object reads them and the resource
// directory), each sized with a seek to the end and read after a seek to its block,
// and one write of standard output per line. It measures how much of quarvel's time
// the structure takes by itself.
//
// It follows quarvel's rules for the files of the benchmark corpus (well-formed trees,
// files that are not PE images, damaged headers and resource tables). It does not
// apply the tree reader's bounds against crafted sections, which no corpus file
// reaches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kHeadRead = 4096;

std::string g_out;

void flushOut() {
    std::size_t done = 0;
    while (done < g_out.size()) {
        const ssize_t n = ::write(1, g_out.data() + done, g_out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    g_out.clear();
}

// With --structured: the system calls that quarvel's structure asks for and nothing
// more, to show what that structure costs by itself (see processFile).
bool g_structured = false;

void emit(const std::string& text) {
    g_out += text;
    // quarvel flushes every line end: one write per line, or per empty line.
    if (g_structured) {
        for (std::size_t start = 0; start < g_out.size();) {
            const std::size_t end = g_out.find('\n', start) + 1;
            [[maybe_unused]] const ssize_t n = ::write(1, g_out.data() + start, end - start);
            start = end;
        }
        g_out.clear();
    }
    if (g_out.size() > (1u << 20)) flushOut();
}

// One read of a component through its own open: the size from a seek to the end, a
// seek to the block, one read, the close.
void structuredRead(const std::string& path, std::uint32_t offset, std::uint32_t length) {
    static std::vector<std::uint8_t> scratch;
    scratch.resize(std::max<std::size_t>(scratch.size(), length));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size >= 0 && static_cast<std::uint64_t>(size) >= std::uint64_t{offset} + length) {
        ::lseek(fd, offset, SEEK_SET);
        [[maybe_unused]] const ssize_t n = ::read(fd, scratch.data(), length);
    }
    ::close(fd);
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The bytes [offset, offset + length) of an open file: from the first block when they
// lie in it, else read on demand. Null when the file is shorter.
class FileBytes {
  public:
    explicit FileBytes(int fd) : m_fd(fd) {
        const ssize_t n = ::pread(fd, m_head.data(), m_head.size(), 0);
        m_headSize = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t length) {
        if (fits(offset, length, m_headSize)) return m_head.data() + offset;
        if (m_headSize < m_head.size()) return nullptr;  // the whole file is in the block
        m_extra.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(m_fd, m_extra.data() + done, length - done,
                                      static_cast<off_t>(offset + done));
            if (n <= 0) return nullptr;
            done += static_cast<std::size_t>(n);
        }
        return m_extra.data();
    }
    // Reads into `out`, which keeps its capacity between files.
    bool read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
        const std::uint8_t* bytes = at(offset, length);
        if (bytes == nullptr) return false;
        if (bytes == m_extra.data()) {
            out.swap(m_extra);
        } else {
            out.assign(bytes, bytes + length);
        }
        return true;
    }

  private:
    int m_fd;
    std::array<std::uint8_t, kHeadRead> m_head;
    std::size_t m_headSize = 0;
    std::vector<std::uint8_t> m_extra;
};

struct Failure {};  // a read or a query that quarvel reports as "Not a valid PE file."

// The resource tree as raw bytes, queried in place.
class Resources {
  public:
    Resources(const std::vector<std::uint8_t>& bytes, std::uint32_t rva)
        : m_bytes(bytes), m_rva(rva) {}

    // Entries of the table at `offset`: none when the table or its entries do not fit.
    std::uint32_t entries(std::uint32_t offset) const {
        if (!fits(offset, 16, m_bytes.size())) return 0;
        const std::uint32_t count =
            std::uint32_t{u16(&m_bytes[offset + 12])} + u16(&m_bytes[offset + 14]);
        return fits(std::uint64_t{offset} + 16, 8ull * count, m_bytes.size()) ? count : 0;
    }
    std::uint32_t name(std::uint32_t table, std::uint32_t i) const {
        return u32(&m_bytes[table + 16 + 8 * i]);
    }
    std::uint32_t target(std::uint32_t table, std::uint32_t i) const {
        return u32(&m_bytes[table + 20 + 8 * i]);
    }
    // Position of the first entry named `id`, or -1.
    long find(std::uint32_t table, std::uint32_t id) const {
        const std::uint32_t n = entries(table);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (name(table, i) == id) return i;
        }
        return -1;
    }
    // The subtable an entry leads to; a data entry where a table belongs fails the query.
    std::uint32_t subtable(std::uint32_t table, std::uint32_t i) const {
        const std::uint32_t t = target(table, i);
        if ((t & kHighBit) == 0) throw Failure{};
        return t & ~kHighBit;
    }
    // Type node of `type`, or -1 when the type is absent.
    long typeTable(std::uint32_t type) const {
        const long i = find(0, type);
        return i < 0 ? -1 : static_cast<long>(subtable(0, static_cast<std::uint32_t>(i)));
    }
    // The first language's bytes of resource `id` of `type`.
    std::pair<const std::uint8_t*, std::uint32_t> data(std::uint32_t type, std::uint32_t id) const {
        const long types = typeTable(type);
        if (types < 0) throw Failure{};
        const auto t = static_cast<std::uint32_t>(types);
        const long r = find(t, id);
        if (r < 0) throw Failure{};
        const std::uint32_t languages = subtable(t, static_cast<std::uint32_t>(r));
        if (entries(languages) == 0) throw Failure{};
        const std::uint32_t leaf = target(languages, 0);
        if (leaf & kHighBit) throw Failure{};
        if (!fits(leaf, 16, m_bytes.size())) return {nullptr, 0};
        const std::uint32_t offsetToData = u32(&m_bytes[leaf]);
        const std::uint32_t size = u32(&m_bytes[leaf + 4]);
        if (offsetToData < m_rva || !fits(offsetToData - m_rva, size, m_bytes.size())) {
            return {nullptr, 0};
        }
        return {m_bytes.data() + (offsetToData - m_rva), size};
    }

  private:
    const std::vector<std::uint8_t>& m_bytes;
    std::uint32_t m_rva;
};

std::vector<std::uint8_t> g_resources;

// Detection through the PE32 layout, then the headers of the detected width: the
// resource table's file offset and size, or size 0 when there is none.
int headers(FileBytes& file, std::uint32_t& offset, std::uint32_t& size, std::uint32_t& rva) {
    const std::uint8_t* dos = file.at(0, 64);
    if (dos == nullptr) return 0;
    const std::uint32_t lfanew = u32(dos + 60);
    const std::uint8_t* nt = file.at(lfanew, 248);
    if (nt == nullptr || u32(nt) != 0x4550) return 0;
    const std::uint16_t machine = u16(nt + 4);
    const std::uint16_t sections = u16(nt + 6);
    const std::uint16_t magic = u16(nt + 24);
    if (file.at(std::uint64_t{lfanew} + 248, 40ull * sections) == nullptr) return 0;
    int bits = 0;
    if (machine == 0x014C && magic == 0x010B) bits = 32;
    if ((machine == 0x8664 || machine == 0x0200) && magic == 0x020B) bits = 64;
    if (bits == 0) return 0;

    const std::uint32_t ntSize = bits == 32 ? 248 : 264;
    nt = file.at(lfanew, ntSize);
    if (nt == nullptr) throw Failure{};
    const std::uint8_t* optional = nt + 24;
    const std::uint32_t directories = u32(optional + (bits == 32 ? 92 : 108));
    const std::uint8_t* resourceEntry = optional + (bits == 32 ? 96 : 112) + 16;
    rva = directories > 2 ? u32(resourceEntry) : 0;
    size = directories > 2 ? u32(resourceEntry + 4) : 0;
    const std::uint8_t* table = file.at(std::uint64_t{lfanew} + ntSize, 40ull * sections);
    if (table == nullptr) throw Failure{};
    if (rva == 0 || size == 0) {
        size = 0;
        return bits;
    }
    if (rva < 0x1000) {
        offset = rva;
        return bits;
    }
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::uint8_t* s = table + 40 * i;
        const std::uint32_t virtualSize = u32(s + 8), virtualAddress = u32(s + 12);
        const std::uint32_t rawSize = u32(s + 16), rawPointer = u32(s + 20);
        if (virtualAddress > rva || rva - virtualAddress >= std::max(virtualSize, rawSize))
            continue;
        if (rva - virtualAddress > rawSize) throw Failure{};
        offset = rawPointer + (rva - virtualAddress);
        return bits;
    }
    throw Failure{};
}

void extract(const Resources& resources, const std::string& path) {
    const long iconTable = resources.typeTable(3);
    const long groupTable = resources.typeTable(14);
    if (iconTable < 0 || groupTable < 0) {
        emit("No icons found.\n\n");
        return;
    }
    const std::uint32_t icons = resources.entries(static_cast<std::uint32_t>(iconTable));
    const auto groupsAt = static_cast<std::uint32_t>(groupTable);
    const std::uint32_t groups = resources.entries(groupsAt);
    emit(std::to_string(icons) + " icons found in " + std::to_string(groups) + " icon groups.\n");
    const std::string base = path.substr(path.rfind('/') + 1);
    std::array<std::uint8_t, 22> header{0, 0, 1, 0, 1, 0};
    for (std::uint32_t i = 0; i < groups; ++i) {
        emit("Reading icon group " + std::to_string(i + 1) + ".\n");
        const auto [group, groupSize] = resources.data(14, resources.name(groupsAt, i));
        const std::uint32_t count =
            groupSize < 6 ? 0 : std::min<std::uint32_t>(u16(group + 4), (groupSize - 6) / 14);
        for (std::uint32_t j = 0; j < count; ++j) {
            emit("Reading icon " + std::to_string(j + 1) + ".\n");
            const std::uint8_t* entry = group + 6 + 14 * j;
            std::memcpy(&header[6], entry, 12);
            header[18] = 22;
            header[19] = 0;
            const std::uint16_t id = u16(entry + 12);
            const auto [icon, iconSize] = resources.data(3, id);
            const std::string name = "icons/" + base + "_" + std::to_string(id) + ".ico";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                emit("Couldn't open file: " + name +
                     ". Make sure the icons subdirectory exists.\n");
                continue;
            }
            emit("Writing icon " + std::to_string(j + 1) + " to file " + name + ".\n");
            iovec parts[2] = {{header.data(), header.size()},
                              {const_cast<std::uint8_t*>(icon), iconSize}};
            [[maybe_unused]] const ssize_t written = ::writev(fd, parts, iconSize ? 2 : 1);
            ::close(fd);
        }
    }
    emit("\n");
}

void processFile(const std::string& path) {
    emit("Opening file: " + path + "\n");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        emit("Not a valid PE file\n");
        return;
    }
    std::uint32_t offset = 0, size = 0, rva = 0;
    int bits = 0;
    bool readFailed = false;
    bool hasDos = false;
    std::uint32_t lfanew = 0;
    try {
        FileBytes file(fd);
        if (const std::uint8_t* dos = file.at(0, 64)) {
            hasDos = true;
            lfanew = u32(dos + 60);
        }
        bits = headers(file, offset, size, rva);
        g_resources.clear();
        if (bits != 0 && size != 0 && offset != 0 && !file.read(offset, size, g_resources)) {
            readFailed = true;
        }
    } catch (const Failure&) {
        readFailed = true;
    }
    ::close(fd);
    if (g_structured) {
        // quarvel's other opens: detection reads the DOS header (this open stands for
        // it) and, when the file holds one, the PE header; a detected image is opened
        // again for both and once more for its resource directory when it has one.
        // That last read's bytes were taken above, so a short read stands for it.
        if (hasDos) structuredRead(path, lfanew, 248);
        if (bits != 0) {
            structuredRead(path, 0, 64);
            structuredRead(path, lfanew, 264);
            if (!readFailed && size != 0 && offset != 0) structuredRead(path, offset, 16);
        }
    }
    if (bits == 0 && !readFailed) {
        emit("Not a valid PE file\n");
        return;
    }
    try {
        if (readFailed) throw Failure{};
        extract(Resources(g_resources, rva), path);
    } catch (const Failure&) {
        emit("Not a valid PE file.\n\n");
    }
}

bool endsWith(const std::string& name, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    g_structured = argc == 3 && std::strcmp(argv[1], "--structured") == 0;
    if (argc != 2 && !g_structured) {
        emit("usage: quarvel_floor [--structured] DIRECTORY\n");
        flushOut();
        return 1;
    }
    std::string directory = argv[argc - 1];
    std::replace(directory.begin(), directory.end(), '\\', '/');
    std::vector<std::string> exes, dlls;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (endsWith(name, ".exe")) exes.push_back(name);
            if (endsWith(name, ".dll")) dlls.push_back(name);
        }
        ::closedir(dir);
    }
    for (auto [list, pattern] : {std::pair{&exes, "*.exe"}, std::pair{&dlls, "*.dll"}}) {
        if (list->empty()) {
            emit(std::string("No files with extension ") + pattern + " found.\n");
            continue;
        }
        std::sort(list->begin(), list->end());
        for (const std::string& name : *list) processFile(directory + "/" + name);
    }
    flushOut();
    return 0;
}
