// Copying standard input into a temporary file of this process's own.
#include "StandardInput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace Kesto::Tool {
namespace {

// A new file that no other process can have made or opened, for writing; its path in
// `path`. Null with errno set when it cannot be made.
std::FILE* createPrivateFile(std::string& path) {
    std::error_code code;
    std::filesystem::path directory = std::filesystem::temp_directory_path(code);
    if (code) directory = ".";
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = (directory / ("kesto-stdin-" + std::to_string(random()) + ".tmp")).string();
        // _O_EXCL: never a file or link that was there before.
        const int fd =
            _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "wb");
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
#else
    std::string pattern = (directory / "kesto-stdin-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp makes the file with mode 0600 and a name no other process can have taken.
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    path = name.data();
    return fdopen(fd, "wb");
#endif
}

}  // namespace

StandardInputFile::~StandardInputFile() {
    if (m_path) std::remove(m_path->c_str());
}

std::optional<std::string> StandardInputFile::path(std::string& error) {
    if (m_tried) {
        error = m_error;
        return m_error.empty() ? m_path : std::nullopt;
    }
    m_tried = true;
    std::string path;
    std::FILE* out = createPrivateFile(path);
    if (out == nullptr) {
        m_error = error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return std::nullopt;
    }
    m_path = path;
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            m_error = "cannot copy standard input: " + std::string(std::strerror(errno));
            break;
        }
        if (got < buffer.size()) {
            if (std::ferror(stdin)) {
                m_error = "cannot read standard input: " + std::string(std::strerror(errno));
            }
            break;
        }
    }
    if (std::fclose(out) != 0 && m_error.empty()) {
        m_error = "cannot copy standard input: " + std::string(std::strerror(errno));
    }
    error = m_error;
    if (!m_error.empty()) return std::nullopt;
    return m_path;
}

}  // namespace Kesto::Tool
