// Standard input as a file: the library reads files by name, so `-` is copied into a
// temporary file first, removed again when the run ends.
#pragma once

#include <optional>
#include <string>

namespace Kesto::Tool {

class StandardInputFile {
  public:
    StandardInputFile() = default;
    ~StandardInputFile();
    StandardInputFile(const StandardInputFile&) = delete;
    StandardInputFile& operator=(const StandardInputFile&) = delete;

    // The path of the copy, made on the first call; nothing when it cannot be made
    // (`error` then says why). Standard input is read once, however often `-` is given.
    std::optional<std::string> path(std::string& error);

  private:
    std::optional<std::string> m_path;
    std::string m_error;
    bool m_tried = false;
};

}  // namespace Kesto::Tool
