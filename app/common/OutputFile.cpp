// Output files through the system's descriptors: POSIX calls, or the C runtime's
// equivalents on Windows.
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>
#endif

namespace Kesto::Tools {
namespace {

#ifdef _WIN32
int openFlags(OutputFile::Open open) {
    return _O_WRONLY | _O_BINARY | _O_NOINHERIT |
           (open == OutputFile::Open::CreateOrKeep ? _O_CREAT : 0);
}
constexpr int kCreateMode = _S_IREAD | _S_IWRITE;
#else
int openFlags(OutputFile::Open open) {
    return O_WRONLY | O_CLOEXEC | (open == OutputFile::Open::CreateOrKeep ? O_CREAT : 0);
}
// What the file streams create with: read and write for all, less the umask.
constexpr mode_t kCreateMode = 0666;
#endif

int openNarrow(const char* path, OutputFile::Open open) {
#ifdef _WIN32
    return ::_open(path, openFlags(open), kCreateMode);
#else
    int fd = -1;
    do {
        fd = ::open(path, openFlags(open), kCreateMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Open open) : m_fd(openNarrow(path.c_str(), open)) {}

OutputFile::OutputFile(const std::filesystem::path& path, Open open)
#ifdef _WIN32
    : m_fd(::_wopen(path.c_str(), openFlags(open), kCreateMode)){}
#else
    : m_fd(openNarrow(path.c_str(), open)) {
}
#endif

      OutputFile::~OutputFile() {
    close();
}

bool OutputFile::writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // Each call writes at most INT_MAX bytes, which every platform accepts.
        const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
#ifdef _WIN32
        const int written = ::_write(m_fd, data, static_cast<unsigned>(chunk));
#else
        const ssize_t written = ::write(m_fd, data, chunk);
        if (written < 0 && errno == EINTR) continue;
#endif
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::writeAll(std::span<const std::span<const std::uint8_t>> pieces) {
#ifdef _WIN32
    for (const std::span<const std::uint8_t> piece : pieces) {
        if (!writeAll(piece.data(), piece.size())) return false;
    }
    return true;
#else
    // One call for the pieces together (an icon's header and image), as many as the
    // system takes at once; what a call leaves is written piece by piece.
    std::vector<iovec> vectors;
    for (const std::span<const std::uint8_t> piece : pieces) {
        if (piece.empty()) continue;
        vectors.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    if (vectors.empty()) return true;
    const int count = static_cast<int>(std::min<std::size_t>(vectors.size(), IOV_MAX));
    ssize_t written = -1;
    do {
        written = ::writev(m_fd, vectors.data(), count);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return false;
    auto left = static_cast<std::size_t>(written);
    for (const iovec& vector : vectors) {
        const auto* data = static_cast<const std::uint8_t*>(vector.iov_base);
        const std::size_t done = std::min(left, vector.iov_len);
        left -= done;
        if (!writeAll(data + done, vector.iov_len - done)) return false;
    }
    return true;
#endif
}

bool OutputFile::replaceContents(std::span<const std::span<const std::uint8_t>> pieces) {
    if (m_fd < 0) return false;
    const std::optional<std::uint64_t> before = size();
    if (!before) return false;
    std::uint64_t length = 0;
    for (const std::span<const std::uint8_t> piece : pieces) length += piece.size();
    if (!writeAll(pieces)) return false;
    // A new file, or one no longer than what was written, has the right length already:
    // cutting it would only change its inode once more.
    if (*before <= length) return true;
#ifdef _WIN32
    return ::_chsize_s(m_fd, static_cast<__int64>(length)) == 0;
#else
    int result = 0;
    do {
        result = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

std::optional<std::uint64_t> OutputFile::size() const {
#ifdef _WIN32
    struct _stat64 status {};
    if (::_fstat64(m_fd, &status) != 0) return std::nullopt;
#else
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) return std::nullopt;
#endif
    return static_cast<std::uint64_t>(status.st_size);
}

bool OutputFile::overwriteStart(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) return false;
#ifdef _WIN32
    if (::_lseeki64(m_fd, 0, SEEK_SET) != 0) return false;
#else
    if (::lseek(m_fd, 0, SEEK_SET) != 0) return false;
#endif
    return writeAll(bytes.data(), bytes.size());
}

bool OutputFile::close() {
    if (m_fd < 0) return true;
#ifdef _WIN32
    const int result = ::_close(m_fd);
#else
    // Not retried on EINTR: the descriptor is released whatever close reports.
    const int result = ::close(m_fd);
#endif
    m_fd = -1;
    return result == 0;
}

}  // namespace Kesto::Tools
