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
#include "WriteOrder.h"

namespace quarvel {
namespace {

constexpr const char* kUsage = "usage: quarvel <[-f filename]|[-d directory]>";

// Results of inputs read ahead that wait for their turn, per thread; a large input
// takes long enough for the others to run this far ahead.
constexpr std::size_t kWaitingPerThread = 8;
// The lines one input may hold back before it waits for its turn and prints the rest
// itself: far above what real files print (Wine's shell32.dll: 127 KB).
constexpr std::size_t kHeldLineLimit = 256 * 1024;

void reportReadFailure(std::ostream& lines) {
    lines << "Not a valid PE file." << std::endl << std::endl;
}

// Reads and extracts the inputs on `jobs` threads. Their lines are printed in the
// walk's order, each input's once it has ended, and the writes of one icon file keep
// that order too, so the run prints and leaves what one thread would.
void processInOrder(const std::vector<std::string>& paths, unsigned jobs) {
    WriteOrder order;
    PrintTurn turn;
    kesto::forEachInOrder(
        paths.size(), jobs, kWaitingPerThread,
        [&](std::size_t i) {
            HeldOutput held(std::cout, turn, i, kHeldLineLimit);
            std::ostream lines(&held);
            processFile(paths[i], Output{lines, &order, i});
            return held.takeHeld();
        },
        [&](std::size_t i, const std::string& lines) {
            printLines(std::cout, lines);
            order.inputsEndedThrough(i);
            turn.advanceTo(i + 1);
        });
}

}  // namespace

void processFile(const std::string& path) { processFile(path, Output{std::cout}); }

void processFile(const std::string& path, const Output& output) {
    std::ostream& lines = output.lines;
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

int run(int argc, const char* const* argv) { return run(argc, argv, kesto::defaultJobs()); }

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

}  // namespace quarvel
