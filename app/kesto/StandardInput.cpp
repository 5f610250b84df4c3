// Copying standard input into a temporary file of this process's own.
#include "StandardInput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kesto {

StandardInputFile::~StandardInputFile() {
    if (m_path) std::remove(m_path->c_str());
}

std::optional<std::string> StandardInputFile::path(std::string& error) {
    if (m_tried) {
        error = m_error;
        return m_error.empty() ? m_path : std::nullopt;
    }
    m_tried = true;
    std::error_code code;
    std::string pattern =
        (std::filesystem::temp_directory_path(code) / "kesto-stdin-XXXXXX").string();
    if (code) pattern = "/tmp/kesto-stdin-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp makes the file with mode 0600 and a name no other process can have taken.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        m_error = error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return std::nullopt;
    }
    m_path = name.data();
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            m_error = error = std::string("cannot read standard input: ") + std::strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                m_error = error =
                    std::string("cannot copy standard input: ") + std::strerror(errno);
                close(fd);
                return std::nullopt;
            }
            done += put;
        }
    }
    close(fd);
    if (!m_error.empty()) return std::nullopt;
    return m_path;
}

}  // namespace kesto
