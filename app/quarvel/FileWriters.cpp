// Icon files created on threads of their own, and the in-turn writer that orders them.
#include "FileWriters.h"

#include <array>
#include <exception>
#include <span>
#include <sstream>

#include "HeldOutput.h"

namespace Kesto::Quarvel {
namespace {

// What may wait for its outcome before the thread in turn waits: enough to keep the
// writers busy, and a bound on the icon bytes held.
constexpr std::size_t kWaitingIcons = 256;
constexpr std::size_t kWaitingBytes = std::size_t{8} << 20;

bool writeIconFile(Tools::OutputFile& file, const IconHeader& header,
                   const Kesto::ByteVector& icon) {
    const std::array<std::span<const std::uint8_t>, 2> pieces{std::span(header), std::span(icon)};
    return file.replaceContents(pieces);
}

}  // namespace

FileWriters::FileWriters(unsigned threads) {
    m_threads.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this] { work(); });
}

FileWriters::~FileWriters() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_jobReady.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

FileWriters::Ticket FileWriters::create(std::string name, const IconHeader& header,
                                        Kesto::ByteVector icon) {
    Ticket ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        ticket = m_next++;
        m_jobs.push_back(Job{ticket, std::move(name), header, std::move(icon)});
    }
    m_jobReady.notify_one();
    return ticket;
}

std::optional<FileWriters::Outcome> FileWriters::take(Ticket ticket, bool wait) {
    std::unique_lock lock(m_mutex);
    if (wait) {
        ++m_waiters;
        m_jobDone.wait(lock, [&] { return m_outcomes.contains(ticket); });
        --m_waiters;
    }
    const auto found = m_outcomes.find(ticket);
    if (found == m_outcomes.end()) return std::nullopt;
    Outcome outcome = std::move(found->second);
    m_outcomes.erase(found);
    return outcome;
}

void FileWriters::waitAll() {
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    m_jobDone.wait(lock, [&] { return m_jobs.empty() && m_running == 0; });
    --m_waiters;
}

std::optional<FileWriters::Ticket> FileWriters::creatorOf(
    const Tools::OutputFile::Identity& identity) {
    if (!identity.known()) return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto found = m_creators.find({identity.device, identity.inode});
    if (found == m_creators.end()) return std::nullopt;
    return found->second;
}

void FileWriters::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [&] { return m_ending || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
        }
        Outcome outcome;
        Tools::OutputFile::Identity identity;
        try {
            Tools::OutputFile file(job.name, Tools::OutputFile::Open::CreateNew);
            outcome.created = file.isOpen();
            if (outcome.created) {
                identity = file.identity();
                // Write errors are not reported, as the streams did not report them.
                writeIconFile(file, job.header, job.icon);
            }
        } catch (const std::exception&) {
            // Only an exhausted allocator gets here: the file is left as it would be by
            // a write that failed.
        }
        if (!outcome.created) outcome.icon = std::move(job.icon);
        {
            std::lock_guard lock(m_mutex);
            if (identity.known()) m_creators[{identity.device, identity.inode}] = job.ticket;
            m_outcomes.emplace(job.ticket, std::move(outcome));
            --m_running;
            if (m_waiters == 0) continue;
        }
        m_jobDone.notify_all();
    }
}

TurnWriter::TurnWriter(std::ostream& target, FileWriters* writers)
    : m_target(target), m_writers(writers) {}

TurnWriter::~TurnWriter() {
    try {
        finish();
    } catch (...) {
        // Only an exhausted allocator gets here; the files handed over are still written.
    }
}

void TurnWriter::print(const char* text, std::size_t size) {
    if (m_waiting.empty()) {
        m_target.write(text, static_cast<std::streamsize>(size));
        return;
    }
    if (m_waiting.back().isIcon) m_waiting.emplace_back();
    m_waiting.back().text.append(text, size);
}

void TurnWriter::printLines(const std::string& lines) {
    if (m_waiting.empty()) {
        Quarvel::printLines(m_target, lines);
        return;
    }
    print(lines.data(), lines.size());
}

void TurnWriter::flush() {
    if (m_waiting.empty()) m_target.flush();
}

void TurnWriter::reportWrite(std::uint32_t number, const std::string& name, bool opened) {
    if (m_waiting.empty()) {
        printWriteOutcome(m_target, number, name, opened);
        return;
    }
    std::ostringstream line;
    printWriteOutcome(line, number, name, opened);
    const std::string text = line.str();
    print(text.data(), text.size());
}

void TurnWriter::writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                           const IconHeader& header, const FetchIcon& fetch) {
    auto file = m_files.find(id);
    if (file != m_files.end() && file->second.waiting) {
        // Whether the file of this id was written decides what this entry does.
        pump(0);
        file = m_files.find(id);
    }
    if (file != m_files.end()) {
        // Written already, with the same image: only the header can differ.
        file->second.wanted = header;
        reportWrite(number, name, true);
        return;
    }
    Kesto::ByteVector icon;
    fetch(icon);
    // Whether the name exists is not asked (a look-up waits for the folder's lock, which
    // the writers' creations hold): new names are taken to follow new names, and
    // existing ones existing ones.
    if (m_writers != nullptr && m_writers->namesAreNew()) {
        const std::size_t bytes = icon.size();
        const FileWriters::Ticket ticket = m_writers->create(name, header, std::move(icon));
        m_files.emplace(id, File{name, header, header, true});
        m_waiting.push_back(Waiting{{}, true, ticket, number, id, name, header, bytes});
        ++m_waitingIcons;
        m_waitingBytes += bytes;
        pump(kWaitingIcons);
        return;
    }
    // An existing name is written once everything before it is out.
    pump(0);
    Tools::OutputFile out(name);
    if (!out.isOpen()) {
        reportWrite(number, name, false);
        return;
    }
    // An empty file was most likely made by this open: the next name is taken to be new.
    if (m_writers != nullptr)
        m_writers->setNamesAreNew(out.size() == std::optional<std::uint64_t>(0));
    writeIconFile(out, header, icon);
    m_files.emplace(id, File{name, header, header, false});
    reportWrite(number, name, true);
}

void TurnWriter::pump(std::size_t icons) {
    while (!m_waiting.empty()) {
        Waiting& front = m_waiting.front();
        if (!front.isIcon) {
            Quarvel::printLines(m_target, front.text);
            m_waiting.pop_front();
            continue;
        }
        const bool wait = m_waitingIcons > icons || m_waitingBytes > kWaitingBytes;
        std::optional<FileWriters::Outcome> outcome = m_writers->take(front.ticket, wait);
        if (!outcome) return;
        if (!outcome->created) m_writers->setNamesAreNew(false);
        const bool opened = outcome->created ||
                            writeExisting(front.ticket, front.name, front.header, outcome->icon);
        if (opened) {
            m_files.at(front.id).waiting = false;
        } else {
            m_files.erase(front.id);
        }
        --m_waitingIcons;
        m_waitingBytes -= front.bytes;
        const std::uint32_t number = front.number;
        const std::string name = std::move(front.name);
        m_waiting.pop_front();
        // Nothing is before it now: the line goes out at once.
        printWriteOutcome(m_target, number, name, opened);
    }
}

bool TurnWriter::writeExisting(FileWriters::Ticket ticket, const std::string& name,
                               const IconHeader& header, const Kesto::ByteVector& icon) {
    m_writers->waitAll();
    Tools::OutputFile out(name);
    if (!out.isOpen()) return false;
    // A later entry's job created this file through another name: its bytes stay.
    const std::optional<FileWriters::Ticket> creator = m_writers->creatorOf(out.identity());
    if (creator && *creator > ticket) return true;
    writeIconFile(out, header, icon);
    return true;
}

void TurnWriter::endInput() {
    pump(0);
    for (const auto& [id, file] : m_files) {
        if (file.wanted == file.onDisk) continue;
        Tools::OutputFile out(file.name, Tools::OutputFile::Open::ExistingOnly);
        out.overwriteStart(file.wanted);
    }
    m_files.clear();
}

void TurnWriter::finish() {
    endInput();
    m_target.flush();
}

}  // namespace Kesto::Quarvel
