// Safe file-name parts and the collision-free naming of one run's outputs.
#include "SafeNames.h"

#include <algorithm>
#include <vector>

namespace Kesto::Tool::Extract {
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
    // The path's parts, last first: the base name, then each folder above it.
    std::vector<std::string> parts;
    std::size_t end = path.size();
    for (;;) {
        const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::string part = path.substr(start, end - start);
        if (parts.empty() || (!part.empty() && part != ".")) parts.push_back(part);
        if (slash == std::string::npos) break;
        end = slash;
    }
    // The base name alone, and when another input had it, the folders above it joined
    // with '+' one by one, so that the name says which input it came from.
    std::string name = makeSafe(parts[0], kInputNameLimit);
    for (std::size_t up = 1; m_inputs.count(fold(name)) != 0 && up < parts.size(); ++up) {
        name = makeSafe(parts[up] + "+" + name, kInputNameLimit);
    }
    const std::size_t uses = ++m_inputs[fold(name)];
    if (uses == 1) return name;
    // The same path again, or names the folders cannot tell apart.
    std::string suffixed;
    for (std::size_t n = uses;; ++n) {
        suffixed = name + "~" + std::to_string(n);
        if (m_inputs.count(fold(suffixed)) == 0) break;
    }
    ++m_inputs[fold(suffixed)];
    return suffixed;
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

}  // namespace Kesto::Tool::Extract
