// New icon files created and written on threads of their own, and the in-turn writer
// that hands them over and prints their outcomes in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kesto/buffer/ByteVector.h>

#include "IconFiles.h"
#include "OutputFile.h"

namespace Kesto::Quarvel {

// Threads that create icon files whose names do not exist yet and write them. The
// folder's lock lets one file be created at a time, but the rest of a creation, the
// write and the close go on meanwhile on the others: with three threads, Wine's
// shell32.dll's 1,840 icons are written in two thirds of the time one thread takes.
class FileWriters {
  public:
    using Ticket = std::uint64_t;
    struct Outcome {
        bool created = false;
        Kesto::ByteVector icon;  // handed back when the file was not created
    };

    explicit FileWriters(unsigned threads);
    // Finishes every job handed over.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // Creates `name` when no entry of that name exists and writes `header` and `icon`
    // into it. The outcome is fetched with its ticket.
    Ticket create(std::string name, const IconHeader& header, Kesto::ByteVector icon);
    // The outcome of `ticket` (once), or nothing while it is still being made.
    std::optional<Outcome> take(Ticket ticket, bool wait);
    // Waits until every job handed over is done.
    void waitAll();
    // The last ticket whose job created the file `identity`; call after waitAll().
    std::optional<Ticket> creatorOf(const Tools::OutputFile::Identity& identity);

    // Whether the names written last in turn were new ones: only the thread in turn
    // reads and sets it.
    bool namesAreNew() const { return m_namesAreNew; }
    void setNamesAreNew(bool namesAreNew) { m_namesAreNew = namesAreNew; }

  private:
    struct Job {
        Ticket ticket = 0;
        std::string name;
        IconHeader header{};
        Kesto::ByteVector icon;
    };
    void work();

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::deque<Job> m_jobs;
    std::size_t m_running = 0;
    std::size_t m_waiters = 0;  // threads waiting for a job's end
    Ticket m_next = 0;
    bool m_ending = false;
    std::unordered_map<Ticket, Outcome> m_outcomes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Ticket> m_creators;
    bool m_namesAreNew = true;
    std::vector<std::thread> m_threads;
};

// What the thread whose turn it is prints and writes for the inputs of one run: the
// lines and icon files of IconFiles and printWriteOutcome, with the same results. A
// name that seems new goes to `writers`, and the lines behind it wait until its outcome
// is known. Where a name exists (also as a link), everything handed over before is
// finished first and the file is written here, so every file ends as the last write in
// order left it: a file that a later entry's job created meanwhile through another name
// (a link not yet leading anywhere, a folder that ignores case) keeps that later
// entry's bytes.
class TurnWriter {
  public:
    // `writers` may be null: every file is then written here.
    TurnWriter(std::ostream& target, FileWriters* writers);
    // Prints and writes what is left.
    ~TurnWriter();
    TurnWriter(const TurnWriter&) = delete;
    TurnWriter& operator=(const TurnWriter&) = delete;

    // Text to print, flushed by flush(); lines, flushed at each line end.
    void print(const char* text, std::size_t size);
    void printLines(const std::string& lines);
    // Flushes the target when nothing waits (lines that wait are flushed at each line end).
    void flush();
    // The icon file of group entry `number`, and the line that reports it.
    void writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                   const IconHeader& header, const FetchIcon& fetch);
    // The end of one input: its files get the headers of the last entries that named
    // them, as IconFiles does, once everything before is out.
    void endInput();
    // Everything printed and written.
    void finish();

  private:
    struct Waiting {
        std::string text;  // lines; else the outcome of an icon file
        bool isIcon = false;
        FileWriters::Ticket ticket = 0;
        std::uint32_t number = 0;
        std::uint16_t id = 0;
        std::string name;
        IconHeader header{};
        std::size_t bytes = 0;
    };
    struct File {
        std::string name;
        IconHeader onDisk{};
        IconHeader wanted{};
        bool waiting = false;  // its creation's outcome is not known yet
    };

    // Prints from the front what is known, waiting while more than `icons` icon files
    // (or too many of their bytes) wait.
    void pump(std::size_t icons);
    // The line that follows an icon file's write, printed or put behind what waits.
    void reportWrite(std::uint32_t number, const std::string& name, bool opened);
    // A file whose name existed after all: written here once the others are done.
    bool writeExisting(FileWriters::Ticket ticket, const std::string& name,
                       const IconHeader& header, const Kesto::ByteVector& icon);

    std::ostream& m_target;
    FileWriters* m_writers;
    std::deque<Waiting> m_waiting;
    std::size_t m_waitingIcons = 0;
    std::size_t m_waitingBytes = 0;
    std::unordered_map<std::uint16_t, File> m_files;  // of the current input
};

}  // namespace Kesto::Quarvel
