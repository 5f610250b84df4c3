// The system's file calls behind FileEdit's save, which copies the unchanged ranges of
// the input into the temporary file instead of holding them: one file per platform
// (ReplaceFilePosix.cpp, ReplaceFileWindows.cpp) implements them, beside the atomic
// replacement they feed. Descriptors are the C library's on both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <kesto/FileEdit.h>

namespace Kesto::fileio {

// -1, with errno set, when the file cannot be opened for reading.
int openForReading(const std::string& path);
void closeFile(int fd);
// The file's size and stamp; false, with errno set, when they cannot be had.
bool identify(int fd, std::uint64_t& size, FileStamp& stamp);
// Reads bytes.size() bytes at `offset`; false with errno set on an error, or with errno
// 0 when the file ends first.
bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes);
bool writeAll(int fd, std::span<const std::uint8_t> bytes);
// Appends `size` bytes of `from` at `offset` to `to` at its position, in the kernel where
// the system can (copy_file_range), else through a buffer. False as readAt.
bool copyRange(int from, std::uint64_t offset, std::uint64_t size, int to);
// For tests: copy through the buffer only, as where the kernel cannot.
void useKernelCopy(bool enabled);
// For tests: the bytes copied before their writeback starts (8 MiB by default).
void setCopyPiece(std::uint64_t bytes);

// replaceFile, with the content written by `writeContent` into the temporary file's
// descriptor: false (errno set) fails the write as a full disk does, and an exception
// it throws comes out once the temporary file is gone.
void replaceFileWith(const std::filesystem::path& target,
                     const std::function<bool(int fd)>& writeContent,
                     std::filesystem::perms newFileMode, SignalCleanup signals);

}  // namespace Kesto::fileio
