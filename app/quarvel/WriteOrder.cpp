// Per-file order of the inputs' writes.
#include "WriteOrder.h"

#include <algorithm>

namespace quarvel {

std::shared_ptr<WriteOrder::Entry> WriteOrder::claim(std::size_t input,
                                                     const tools::FileIdentity& identity) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Entry>& entry = m_files[identity];
    if (!entry) entry = std::make_shared<Entry>();
    m_written[input].push_back(identity);
    return entry;
}

void WriteOrder::inputsEndedThrough(std::size_t input) {
    std::lock_guard lock(m_mutex);
    // A file is forgotten when its last writer has ended and no write holds its entry (a
    // write takes it under this lock, so the count cannot rise meanwhile); one still held
    // is looked at again when the next input ends.
    const auto forgotten = [&](const tools::FileIdentity& identity) {
        const auto found = m_files.find(identity);
        if (found == m_files.end()) return true;
        if (found->second.use_count() > 1) return false;
        std::size_t lastInput = 0;
        {
            std::lock_guard entryLock(found->second->mutex);
            lastInput = found->second->lastInput;
        }
        // Else a later writer forgets it when that one ends.
        if (lastInput <= input) m_files.erase(found);
        return true;
    };
    for (auto it = m_written.begin(); it != m_written.end() && it->first <= input;) {
        std::vector<tools::FileIdentity>& files = it->second;
        files.erase(std::remove_if(files.begin(), files.end(), forgotten), files.end());
        it = files.empty() ? m_written.erase(it) : std::next(it);
    }
}

}  // namespace quarvel
