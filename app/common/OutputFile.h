// A file the tools write whole: opened without truncating it, written from its start,
// then cut to the length written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace Kesto::Tools {

// An output file open for writing. Opening with truncation makes ext4 write a rewritten
// file's data out when it is closed (its guard for programs that replace a file without
// syncing), which made overwriting an existing folder of icons several times slower than
// writing a fresh one; writing over the old bytes and cutting the rest does not. What a
// user sees is what truncation gives: the same file (through links, with its
// permissions), created with the same permissions when missing, and the same failures.
class OutputFile {
  public:
    // CreateNew fails where the name exists in any form (a file, a link, a folder).
    enum class Open { CreateOrKeep, ExistingOnly, CreateNew };

    // A narrow path is passed to the system as it is, as the file streams do.
    explicit OutputFile(const std::string& path, Open open = Open::CreateOrKeep);
    explicit OutputFile(const std::filesystem::path& path, Open open = Open::CreateOrKeep);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Which file is open: equal for two names that lead to one file. Zero where the
    // system cannot say (Windows has no inode numbers, a failed query).
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
        bool known() const { return device != 0 || inode != 0; }
    };
    Identity identity() const;

    // The file's length (asked once until the next write); nothing when it cannot be had.
    std::optional<std::uint64_t> size() const;
    // Writes `pieces` one after another from the start of the file and cuts the file to
    // their total length. False when a write or the cut fails.
    bool replaceContents(std::span<const std::span<const std::uint8_t>> pieces);
    // Writes `bytes` at the start of the file, leaving its length. False on failure.
    bool overwriteStart(std::span<const std::uint8_t> bytes);
    // Closes the file; false when closing reports a failure (a write the system had
    // deferred). The destructor closes an open file and ignores the outcome.
    bool close();

  private:
    bool writeAll(const std::uint8_t* data, std::size_t size);
    bool writeAll(std::span<const std::span<const std::uint8_t>> pieces);

    void noteOpened(Open open);

    int m_fd = -1;
    // The file's length as last asked, or known from the open; dropped by a write.
    mutable std::optional<std::uint64_t> m_size;
};

}  // namespace Kesto::Tools
