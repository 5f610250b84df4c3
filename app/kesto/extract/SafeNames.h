// File names for extracted resources: what they hold, safe on every file system, and
// never the same for two files of one run.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Kesto::Tool::Extract {

// `text` with every byte outside [A-Za-z0-9._+-] replaced by '_' and cut to `limit`
// bytes, so that the result holds no path separator, no control character, no byte of a
// multi-byte sequence and nothing a shell or a file system treats specially. Never
// contains '~', which OutputNames uses for its suffixes. An empty text gives "_".
std::string makeSafe(const std::string& text, std::size_t limit);

// Hands out the names of one run's output files. Names are compared as a file system
// that ignores case would compare them, so a run writes the same files on every system.
class OutputNames {
  public:
    // The part of `path` after its last '/' made safe. When another input already gave
    // that name, the folders above it are put in front, one at a time and joined with
    // '+' ("two+tool.exe", "b+x+tool.exe"), until the name is new; when the path has no
    // folder left to tell it apart (the same path given twice), "~2", "~3", ... is
    // appended. Two inputs never share a prefix.
    std::string inputName(const std::string& path);

    // `stem` + `extension` (which starts with '.'), or `stem` + "~N" + `extension` with
    // the smallest N >= 2 that gives a name not yet handed out. A leading '.' of the stem
    // becomes '_' so that no output is hidden and none is "." or "..".
    std::string claim(std::string stem, const std::string& extension);

  private:
    static std::string fold(const std::string& name);

    std::unordered_map<std::string, std::size_t> m_inputs;  // folded base name -> uses
    std::unordered_set<std::string> m_claimed;              // folded file names
    std::unordered_map<std::string, std::size_t> m_nextSuffix;
};

}  // namespace Kesto::Tool::Extract
