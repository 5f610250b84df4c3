// The atomic replacement of a file through mkstemp, fsync and rename (POSIX systems);
// ReplaceFileWindows.cpp does it on Windows.
#include <kesto/FileEdit.h>

#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

namespace Kesto {
namespace fs = std::filesystem;
namespace {

// The temporary file of the write in progress, for the signal handler: a process
// stopped by Ctrl-C or a kill must not leave it behind.
char g_temporaryPath[PATH_MAX + 1];
volatile std::sig_atomic_t g_temporaryActive = 0;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaryAndDie(int signalNumber) {
    if (g_temporaryActive != 0) unlink(g_temporaryPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Installs the handler for the span of one write and restores what was there.
class SignalGuard {
  public:
    explicit SignalGuard(const std::string& temporary) {
        std::strncpy(g_temporaryPath, temporary.c_str(), PATH_MAX);
        g_temporaryPath[PATH_MAX] = '\0';
        g_temporaryActive = 1;
        for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
            struct sigaction action {};
            action.sa_handler = removeTemporaryAndDie;
            sigemptyset(&action.sa_mask);
            sigaction(kCleanedSignals[i], &action, &m_saved[i]);
        }
        // Past the file size limit a write fails with EFBIG instead of ending the process,
        // and the failure is reported like a full disk.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &m_savedFileSize);
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
            sigaction(kCleanedSignals[i], &m_saved[i], nullptr);
        }
        sigaction(SIGXFSZ, &m_savedFileSize, nullptr);
        g_temporaryActive = 0;
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    struct sigaction m_saved[std::size(kCleanedSignals)]{};
    struct sigaction m_savedFileSize {};
};

// Throws the failure of the step `what`, with the system's words for errno.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw FileError(kLocationFileReplaceFailed, error, what + ": " + std::strerror(error));
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A rename reaches the disk once the folder's entry does.
void syncFolder(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::atomic<bool> g_kernelCopy{true};
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
// The bytes copied before their writeback is started (see copyRange): 8 MiB halved the
// time of a 100 MB edit's fsync and rename together on ext4, against one piece.
constexpr std::uint64_t kWritebackPiece = std::uint64_t{8} << 20;
std::atomic<std::uint64_t> g_copyPiece{kWritebackPiece};

// The copy through a buffer, where the kernel cannot copy between the two files.
bool copyThroughBuffer(int from, std::uint64_t offset, std::uint64_t size, int to) {
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk)));
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::span<std::uint8_t> bytes(buffer.data(), chunk);
        if (!fileio::readAt(from, offset, bytes) || !fileio::writeAll(to, bytes)) return false;
        offset += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace

namespace fileio {

int openForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void closeFile(int fd) { close(fd); }

bool identify(int fd, std::uint64_t& size, FileStamp& stamp) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    return true;
}

bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool copyRange(int from, std::uint64_t offset, std::uint64_t size, int to) {
#ifdef __linux__
    // Read ahead in large steps, as for any sequential copy.
    posix_fadvise(from, static_cast<off_t>(offset), static_cast<off_t>(size),
                  POSIX_FADV_SEQUENTIAL);
    // The copy goes in pieces, and each piece is sent on its way to the disk as soon as it
    // is copied, while the next is copied: the fsync before the rename then waits for the
    // last pieces only, instead of the whole file.
    const off_t written = lseek(to, 0, SEEK_CUR);
    auto writtenTo = static_cast<std::uint64_t>(written);
    const auto startWriteback = [&](std::uint64_t bytes) {
        if (written >= 0) {
            sync_file_range(to, static_cast<off_t>(writtenTo), static_cast<off_t>(bytes),
                            SYNC_FILE_RANGE_WRITE);
        }
        writtenTo += bytes;
    };
    const std::uint64_t pieceSize = g_copyPiece.load(std::memory_order_relaxed);
    while (size > 0 && g_kernelCopy.load(std::memory_order_relaxed)) {
        auto at = static_cast<off_t>(offset);
        const ssize_t copied =
            copy_file_range(from, &at, to, nullptr,
                            static_cast<std::size_t>(std::min<std::uint64_t>(size, pieceSize)), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied == 0) {
            errno = 0;
            return false;
        }
        if (copied < 0) {
            // The file systems or the kernel cannot: the buffer copies what is left.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF || errno == EPERM) {
                break;
            }
            return false;
        }
        offset += static_cast<std::uint64_t>(copied);
        size -= static_cast<std::uint64_t>(copied);
        startWriteback(static_cast<std::uint64_t>(copied));
    }
    while (size > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(size, pieceSize);
        if (!copyThroughBuffer(from, offset, piece, to)) return false;
        offset += piece;
        size -= piece;
        startWriteback(piece);
    }
    return true;
#else
    return copyThroughBuffer(from, offset, size, to);
#endif
}

void useKernelCopy(bool enabled) { g_kernelCopy.store(enabled); }

void setCopyPiece(std::uint64_t bytes) { g_copyPiece.store(bytes == 0 ? kWritebackPiece : bytes); }

}  // namespace fileio

void replaceFile(const fs::path& target, std::span<const std::uint8_t> bytes, fs::perms newFileMode,
                 SignalCleanup signals) {
    fileio::replaceFileWith(
        target, [&](int fd) { return fileio::writeAll(fd, bytes); }, newFileMode, signals);
}

void fileio::replaceFileWith(const fs::path& target,
                             const std::function<bool(int fd)>& writeContent, fs::perms newFileMode,
                             SignalCleanup signals) {
    std::string error;
    const fs::path real = followLinks(target, error);
    if (real.empty()) throw FileError(kLocationFileReplaceFailed, 0, error);

    struct stat existing {};
    const bool exists = stat(real.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        throw FileError(kLocationFileReplaceFailed, 0, real.string() + ": not a regular file");
    }
    if (!exists && errno != ENOENT) fail(real.string());

    const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
    // A hidden name beside the target: ".tool.exe.kesto-XXXXXX".
    std::string leaf(".");
    leaf.append(real.filename().string()).append(".kesto-XXXXXX");
    const std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp opens with O_CREAT | O_EXCL: the name is new, never an existing file or link.
    const int fd = mkstemp(name.data());
    if (fd < 0) fail("cannot create a temporary file in " + folder.string());
    const std::string temporary(name.data());
    std::optional<SignalGuard> guard;
    if (signals == SignalCleanup::RemoveTemporary) guard.emplace(temporary);

    // The temporary file goes, and the failure of `what` is thrown.
    const auto abandon = [&](const std::string& what, bool open) {
        const int failure = errno;
        if (open) close(fd);
        unlink(temporary.c_str());
        fail(what, failure);
    };
    bool written = false;
    try {
        written = writeContent(fd);
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    if (!written) abandon("cannot write " + temporary, true);
    // Root keeps a file's owner; anyone else cannot give a file away, and that is fine.
    // The owner goes first: a change of owner clears the set-user-id and set-group-id bits.
    if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
        [[maybe_unused]] const int ignored = fchown(fd, existing.st_uid, existing.st_gid);
    }
    const mode_t mode = exists ? existing.st_mode & 07777
                               : static_cast<mode_t>(newFileMode) & 0777 & ~currentUmask();
    if (fchmod(fd, mode) != 0) abandon("cannot set the permissions of " + temporary, true);
    if (fsync(fd) != 0) abandon("cannot flush " + temporary, true);
    if (close(fd) != 0) abandon("cannot write " + temporary, false);
    if (rename(temporary.c_str(), real.c_str()) != 0) {
        abandon("cannot rename " + temporary + " to " + real.string(), false);
    }
    syncFolder(folder);
}

}  // namespace Kesto
