// Argument handling, the directory walk and the per-file processing.
#include "Quarvel.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <kesto/PeFile.h>

#include "FileSearch.h"
#include "HeldOutput.h"
#include "IconExtractor.h"
#include "Parallel.h"

namespace Kesto::Quarvel {
namespace {

constexpr const char* kUsage = "usage: quarvel <[-f filename]|[-d directory]>";

// Inputs a thread takes at a time: each run of them is handed on at once, so that the
// thread that puts them out waits and is woken once a run rather than once an input (on
// a busy machine, each wake waits for a CPU).
constexpr std::size_t kInputsPerRun = 8;
// Runs read ahead that wait for their turn, per thread.
constexpr std::size_t kWaitingPerThread = 4;
// What one run may hold back before it waits for its turn and puts the rest out
// itself: the lines and icons of most real files (Wine's shell32.dll writes 7.5 MB of
// icons, and goes out itself).
constexpr std::size_t kHeldLimit = 1024 * 1024;

void reportReadFailure(std::ostream& lines) {
    lines << "Not a valid PE file." << std::endl << std::endl;
}

// Reads and extracts the inputs on `jobs` threads, and prints their lines and writes
// their icon files on this one, in the walk's order: the run prints and leaves what one
// thread would, also where two inputs' icon file names lead to one file.
void processInOrder(const std::vector<std::string>& paths, unsigned jobs) {
    // What a worker's run made, and what it threw beyond the per-file handling (an
    // exhausted allocator): that goes to the caller once every thread has ended, as
    // one thread would have let it out.
    struct Run {
        std::unique_ptr<HeldOutput> output;
        std::exception_ptr error;
    };
    PrintTurn turn;
    std::exception_ptr firstError;
    const std::size_t runs = (paths.size() + kInputsPerRun - 1) / kInputsPerRun;
    Kesto::Tools::forEachInOrder(
        runs, jobs, kWaitingPerThread,
        [&](std::size_t run) {
            Run made;
            try {
                made.output = std::make_unique<HeldOutput>(std::cout, turn, run, kHeldLimit);
                const std::size_t end = std::min(paths.size(), (run + 1) * kInputsPerRun);
                for (std::size_t i = run * kInputsPerRun; i < end; ++i) {
                    processFile(paths[i], *made.output);
                    made.output->endInput();
                }
            } catch (...) {
                made.error = std::current_exception();
            }
            return made;
        },
        [&](std::size_t run, Run made) {
            if (made.output && !firstError) made.output->putOut();
            made.output.reset();
            if (made.error && !firstError) firstError = made.error;
            turn.advanceTo(run + 1);
        });
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace

void processFile(const std::string& path) {
    DirectOutput output(std::cout);
    processFile(path, output);
}

void processFile(const std::string& path, IconOutput& output) {
    std::ostream& lines = output.lines();
    lines << "Opening file: " << path << std::endl;
    std::unique_ptr<Kesto::PeFile> file;
    try {
        file = Kesto::createPeFile(path);
    } catch (const std::exception&) {
        // Only an exhausted allocator gets here; the file is reported like any other
        // that could not be read.
    }
    if (!file) {
        lines << "Not a valid PE file" << std::endl;
        return;
    }
    try {
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
    } catch (const std::exception&) {
        file.reset();
        reportReadFailure(lines);
        return;
    }
    // A damaged tree can also fail a query during the extraction (a group naming an
    // icon the file lacks): it is reported like a read failure and the walk goes on.
    try {
        extractIcons(*file, path, output);
    } catch (const std::exception&) {
        file.reset();
        reportReadFailure(lines);
    }
}

void processDirectory(const std::string& directory, const std::string& pattern, unsigned jobs) {
    FileSearch search;
    if (!search.start(directory + "/" + pattern)) {
        std::cout << "No files with extension " << pattern << " found." << std::endl;
        return;
    }
    std::string name;
    if (jobs <= 1) {
        while (search.next(name)) {
            processFile(directory + "/" + name);
        }
        return;
    }
    std::vector<std::string> paths;
    while (search.next(name)) {
        paths.push_back(directory + "/" + name);
    }
    processInOrder(paths, jobs);
}

int run(int argc, const char* const* argv) { return run(argc, argv, Kesto::Tools::defaultJobs()); }

int run(int argc, const char* const* argv, unsigned jobs) {
    if (argc != 3) {
        std::cout << kUsage << std::endl;
        return 1;
    }
    const std::string mode = argv[1];
    std::string path = argv[2];
    std::replace(path.begin(), path.end(), '\\', '/');
    if (mode == "-f") {
        processFile(path);
    } else if (mode == "-d") {
        processDirectory(path, "*.exe", jobs);
        processDirectory(path, "*.dll", jobs);
    } else {
        std::cout << "Invalid first parameter" << std::endl << kUsage << std::endl;
    }
    return 0;
}

}  // namespace Kesto::Quarvel
