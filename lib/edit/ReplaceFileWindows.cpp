// The atomic replacement of a file on Windows: a temporary file opened with _O_EXCL beside the
// target, flushed with _commit (FlushFileBuffers), and moved over the target with
// MoveFileExW, which replaces it in one step.
#include <kesto/FileEdit.h>

#include "FileCopy.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace Kesto {
namespace fs = std::filesystem;
namespace {

// Names tried before giving up, each new: a name that exists is never opened.
constexpr int kNameAttempts = 100;

// The temporary file of the write in progress, for the handler of Ctrl-C.
wchar_t g_temporaryPath[32768];
volatile std::sig_atomic_t g_temporaryActive = 0;

extern "C" void removeTemporaryAndDie(int signalNumber) {
    if (g_temporaryActive != 0) _wunlink(g_temporaryPath);
    // With the default action back in place, raise ends the process as the signal would have done
    // without this handler.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The path, the flag and the signal handlers belong to the whole process, so two guards must not
// be alive at the same time.
class SignalGuard {
  public:
    explicit SignalGuard(const std::wstring& temporary) {
        // At most 32767 characters are copied. The last element is never written and keeps the
        // zero of static storage, so the path is always terminated. Path and flag are set before
        // the handlers, which may run as soon as they are installed.
        wcsncpy(g_temporaryPath, temporary.c_str(), std::size(g_temporaryPath) - 1);
        g_temporaryActive = 1;
        m_savedInterrupt = std::signal(SIGINT, removeTemporaryAndDie);
        m_savedTerminate = std::signal(SIGTERM, removeTemporaryAndDie);
    }
    ~SignalGuard() {
        // The old handlers return before the flag is cleared, so while this guard's handler is
        // installed the flag stays set.
        std::signal(SIGINT, m_savedInterrupt);
        std::signal(SIGTERM, m_savedTerminate);
        g_temporaryActive = 0;
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    void (*m_savedInterrupt)(int) = SIG_DFL;
    void (*m_savedTerminate)(int) = SIG_DFL;
};

[[noreturn]] void failCrt(const std::string& what, int error = errno) {
    throw FileError(kLocationFileReplaceFailed, error, what + ": " + std::strerror(error));
}

// Win32 error codes are numbered apart from errno, so the text comes from system_category and not
// from strerror.
[[noreturn]] void failWindows(const std::string& what, DWORD error) {
    throw FileError(kLocationFileReplaceFailed, static_cast<int>(error),
                    what + ": " + std::system_category().message(static_cast<int>(error)));
}

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

}  // namespace

namespace fileio {

int openForReading(const std::string& path) {
    // Without _O_BINARY the runtime would translate line ends and take a Ctrl-Z byte for the end
    // of the file. _O_NOINHERIT keeps the descriptor from child processes.
    return _wopen(fs::path(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void closeFile(int fd) { _close(fd); }

bool identify(int fd, std::uint64_t& size, FileStamp& stamp) {
    struct _stat64 status {};
    // On failure size and stamp keep what they held.
    if (_fstat64(fd, &status) != 0) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    // These times count whole seconds, and st_ctime is the creation time on NTFS.
    stamp.modified = status.st_mtime;
    stamp.changed = status.st_ctime;
    return true;
}

bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    // This moves the descriptor's file position, so a caller cannot count on the position it had
    // before.
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // _read takes no more than INT_MAX bytes at once. A span of 3221225472 bytes is read as
        // 2147483647 and then 1073741825, if each call returns all it was asked for.
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
        const int got = _read(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (got <= 0) {
            // The file ended before the span was full. That sets no errno, so it is cleared to
            // keep an older error from being reported as the cause.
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
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
        const int written = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        // Zero counts as a failure too, since bytes are still left here and the loop would
        // otherwise make no progress.
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Windows has no copy between descriptors: the buffer always copies.
bool copyRange(int from, std::uint64_t offset, std::uint64_t size, int to) {
    // The buffer is at most 1 MiB, however large the range: 2621440 bytes go as 1048576, 1048576
    // and 524288. A size of 0 gives an empty buffer and skips the loop.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk)));
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::span<std::uint8_t> bytes(buffer.data(), chunk);
        // Reading seeks to the offset each time, while writing goes on at the current position of
        // the target, so the two must not share a descriptor.
        if (!readAt(from, offset, bytes) || !writeAll(to, bytes)) return false;
        offset += chunk;
        size -= chunk;
    }
    return true;
}

// Both settings have no effect here, because copyRange has no kernel copy and no writeback pieces;
// callers can make the calls on either platform.
void useKernelCopy(bool) {}

void setCopyPiece(std::uint64_t) {}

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
    std::error_code code;
    const fs::file_status status = fs::status(real, code);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_regular_file(status)) {
        throw FileError(kLocationFileReplaceFailed, 0, real.string() + ": not a regular file");
    }

    // The temporary file shares the target's folder because MoveFileExW, without
    // MOVEFILE_COPY_ALLOWED, does not move a file to another volume.
    const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
    // A hidden name beside the target: ".tool.exe.kesto-<process>-<tick>-<attempt>".
    const unsigned long long seed =
        GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    std::wstring temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        const std::wstring leaf = L"." + real.filename().wstring() + L".kesto-" +
                                  std::to_wstring(seed) + L"-" + std::to_wstring(attempt);
        temporary = (folder / leaf).wstring();
        fd = _wopen(temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        // Only a name already taken is worth another try; other errors, such as a missing folder,
        // would come back with each name.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) failCrt("cannot create a temporary file in " + folder.string());
    std::optional<SignalGuard> guard;
    // The guard starts once the file is open, so its path names a file this call created, and it
    // lasts until the function is left, by return or by exception.
    if (signals == SignalCleanup::RemoveTemporary) guard.emplace(temporary);
    const std::string shown = fs::path(temporary).string();

    // The temporary file goes, and the failure of `what` is thrown.
    const auto abandon = [&](const std::string& what, bool open) {
        // Closing and deleting can overwrite errno, so the cause is saved first. The descriptor
        // has to be closed before the deletion, as Windows does not delete a file the runtime
        // holds open this way.
        const int failure = errno;
        if (open) _close(fd);
        _wunlink(temporary.c_str());
        failCrt(what, failure);
    };
    bool written = false;
    try {
        written = writeContent(fd);
    } catch (...) {
        _close(fd);
        _wunlink(temporary.c_str());
        throw;
    }
    if (!written) abandon("cannot write " + shown, true);
    // The content must be on the disk before the move, or the target's name could lead to
    // incomplete data after a power loss. The close must also come first, because an open file
    // cannot be moved here; after it, abandon is told not to close again.
    if (_commit(fd) != 0) abandon("cannot flush " + shown, true);
    if (_close(fd) != 0) abandon("cannot write " + shown, false);
    // A file marked read-only stays so; a new one is read-only when no one may write it.
    const DWORD attributes = exists ? GetFileAttributesW(real.c_str()) : INVALID_FILE_ATTRIBUTES;
    // For a new file only the owner's write bit counts: mode 0444 makes it read-only, 0644 does
    // not.
    const bool readOnly = exists ? attributes != INVALID_FILE_ATTRIBUTES &&
                                       (attributes & FILE_ATTRIBUTE_READONLY) != 0
                                 : (newFileMode & fs::perms::owner_write) == fs::perms::none;
    constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
    // MoveFileExW refuses to replace a read-only file, so the mark is lifted for the move:
    // attributes 0x21 become 0x20.
    if (exists && readOnly) SetFileAttributesW(real.c_str(), attributes & ~kReadOnly);
    if (!MoveFileExW(temporary.c_str(), real.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken at once, because the calls that restore the attributes and delete the temporary
        // file can change the last error.
        const DWORD failure = GetLastError();
        if (exists && readOnly) SetFileAttributesW(real.c_str(), attributes);
        _wunlink(temporary.c_str());
        failWindows("cannot rename " + shown + " to " + real.string(), failure);
    }
    if (readOnly) {
        // The moved file brings its own attributes, so the old set is applied again, 0x21 in the
        // example above; a new file keeps its own and gains the read-only mark.
        SetFileAttributesW(real.c_str(),
                           (exists ? attributes : GetFileAttributesW(real.c_str())) | kReadOnly);
    }
}

}  // namespace Kesto
