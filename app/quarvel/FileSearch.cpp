// Lists a directory and keeps the names that match a wildcard, sorted so that every
// machine processes them in the same order.
#include "FileSearch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Kesto::Quarvel {
namespace {

// Turns one directory listing into a sorted snapshot and hands it out name by name. start() cuts
// the search at its last slash, keeps the entry names the matcher accepts and sorts them; next()
// steps through them with m_next, so it yields nothing before start() has run, and a new start()
// drops what was left. Case is folded for matching only, while the sort compares raw bytes.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool matchesWildcard(const std::string& pattern, const std::string& name) {
    // Iterative match with backtracking to the last star: linear in practice and never
    // recursive, whatever the pattern.
    std::size_t p = 0, n = 0;
    std::size_t starAt = std::string::npos, resumeAt = 0;
    while (n < name.size()) {
        // Tested before the literal comparison: a '*' in the name would otherwise use up the
        // pattern's star, and "*" would fail on "*x".
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string::npos) {
            // Lets the last star take one more character and retries behind it. With "*ab" on
            // "aab", 'b' fails at the second 'a', so matching resumes there and succeeds.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool FileSearch::start(const std::string& searchPattern) {
    m_matches.clear();
    m_next = 0;
    const std::size_t slash = searchPattern.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : searchPattern.substr(0, slash + 1);
    const std::string pattern =
        slash == std::string::npos ? searchPattern : searchPattern.substr(slash + 1);

    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return false;
    }
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
        if (error) {
            break;
        }
        std::string name = it->path().filename().string();
        if (matchesWildcard(pattern, name)) {
            m_matches.push_back(std::move(name));
        }
    }
    std::sort(m_matches.begin(), m_matches.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                // Plain char may be signed, which would sort byte 0xC3 before 'A'.
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    return !m_matches.empty();
}

bool FileSearch::next(std::string& name) {
    if (m_next >= m_matches.size()) {
        return false;
    }
    name = m_matches[m_next++];
    return true;
}

}  // namespace Kesto::Quarvel
