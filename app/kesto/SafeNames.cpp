// Safe file-name parts and the collision-free naming of one run's outputs.
#include "SafeNames.h"

#include <algorithm>

namespace kesto::extract {
namespace {

bool isSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

// Longest input base name kept; with two name parts of 64 bytes, a language and a suffix
// the whole name stays below the 255 bytes that common file systems allow.
constexpr std::size_t kInputNameLimit = 80;

}  // namespace

std::string makeSafe(const std::string& text, std::size_t limit) {
    std::string safe;
    safe.reserve(std::min(text.size(), limit));
    for (char c : text) {
        if (safe.size() == limit) break;
        safe.push_back(isSafe(c) ? c : '_');
    }
    return safe.empty() ? std::string("_") : safe;
}

std::string OutputNames::inputName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base =
        makeSafe(slash == std::string::npos ? path : path.substr(slash + 1), kInputNameLimit);
    const std::size_t uses = ++m_inputs[fold(base)];
    return uses == 1 ? base : base + "~" + std::to_string(uses);
}

std::string OutputNames::claim(std::string stem, const std::string& extension) {
    if (!stem.empty() && stem.front() == '.') stem.front() = '_';
    std::string name = stem + extension;
    const std::string key = fold(name);
    if (m_claimed.insert(key).second) return name;
    // Every name tried is either claimed (and then skipped for good) or the one returned,
    // so the walk over suffixes ends after at most as many steps as names handed out.
    std::size_t& next = m_nextSuffix.try_emplace(key, 2).first->second;
    for (;; ++next) {
        name = stem + "~" + std::to_string(next) + extension;
        if (m_claimed.insert(fold(name)).second) {
            ++next;
            return name;
        }
    }
}

std::string OutputNames::fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

}  // namespace kesto::extract
