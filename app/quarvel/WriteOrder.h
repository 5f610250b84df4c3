// Which input's write of an icon file stays when several inputs are extracted at once.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OutputFile.h"

namespace quarvel {

// Each input writes icon files of its own names, but two names can lead to one file (a
// link left in icons/, a directory that ignores case). One after another, the input
// that comes later in the walk writes last and its bytes stay; at once, an earlier
// input that gets to the file late must not write over them. So writes are ordered per
// file: a file that a later input has written is left alone, and two inputs never write
// one file at the same time. Safe to use from any number of threads.
class WriteOrder {
  public:
    // Calls `write()` for input `input` unless a later input has written `file` already.
    template <typename Write>
    void write(std::size_t input, const tools::OutputFile& file, Write&& write) {
        const std::shared_ptr<Entry> entry = claim(input, file.identity());
        std::lock_guard lock(entry->mutex);
        if (entry->written && entry->lastInput > input) return;
        write();
        entry->written = true;
        entry->lastInput = input;
    }

    // Forgets what is no longer needed once `input` and every input before it have
    // ended: no earlier input is left to hold off.
    void inputsEndedThrough(std::size_t input);

  private:
    struct Entry {
        std::mutex mutex;
        bool written = false;
        std::size_t lastInput = 0;
    };

    std::shared_ptr<Entry> claim(std::size_t input, const tools::FileIdentity& identity);

    struct IdentityLess {
        bool operator()(const tools::FileIdentity& a, const tools::FileIdentity& b) const {
            return a.device != b.device ? a.device < b.device : a.file < b.file;
        }
    };
    std::mutex m_mutex;
    std::map<tools::FileIdentity, std::shared_ptr<Entry>, IdentityLess> m_files;
    // The files each input not yet forgotten has written.
    std::map<std::size_t, std::vector<tools::FileIdentity>> m_written;
};

}  // namespace quarvel
