// Directory search over a wildcard pattern: the entries of one directory whose names
// match, files and directories alike, in ascending byte order of their names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Kesto::Quarvel {

// True when `name` matches `pattern`, where `*` stands for any run of characters and
// `?` for any one character; ASCII letters compare without regard to case.
bool matchesWildcard(const std::string& pattern, const std::string& name);

// A search over "directory/pattern", used as find-first then find-next: start() is
// false when the directory cannot be listed or nothing matches; next() yields each
// match's bare name once, then false.
class FileSearch {
  public:
    bool start(const std::string& searchPattern);
    bool next(std::string& name);

  private:
    std::vector<std::string> m_matches;
    std::size_t m_next = 0;
};

}  // namespace Kesto::Quarvel
