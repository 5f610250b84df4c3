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
    enum class Open { CreateOrKeep, ExistingOnly };

    // A narrow path is passed to the system as it is, as the file streams do.
    explicit OutputFile(const std::string& path, Open open = Open::CreateOrKeep);
    explicit OutputFile(const std::filesystem::path& path, Open open = Open::CreateOrKeep);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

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
    std::optional<std::uint64_t> size() const;

    int m_fd = -1;
};

}  // namespace Kesto::Tools
