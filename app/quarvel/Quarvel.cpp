// Argument handling, the directory walk and the per-file processing.
#include "Quarvel.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>

#include <kesto/PeFile.h>

#include "FileSearch.h"
#include "IconExtractor.h"

namespace quarvel {
namespace {

constexpr const char* kUsage = "usage: quarvel <[-f filename]|[-d directory]>";

void reportReadFailure() { std::cout << "Not a valid PE file." << std::endl << std::endl; }

}  // namespace

void processFile(const std::string& path) {
    std::cout << "Opening file: " << path << std::endl;
    std::unique_ptr<Kesto::PeFile> file;
    try {
        file = Kesto::createPeFile(path);
    } catch (const std::exception&) {
        // Only an exhausted allocator gets here; the file is reported like any other
        // that could not be read.
    }
    if (!file) {
        std::cout << "Not a valid PE file" << std::endl;
        return;
    }
    try {
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
    } catch (const std::exception&) {
        file.reset();
        reportReadFailure();
        return;
    }
    // A damaged tree can also fail a query during the extraction (a group naming an
    // icon the file lacks): it is reported like a read failure and the walk goes on.
    try {
        extractIcons(*file, path);
    } catch (const std::exception&) {
        file.reset();
        reportReadFailure();
    }
}

void processDirectory(const std::string& directory, const std::string& pattern) {
    FileSearch search;
    if (!search.start(directory + "/" + pattern)) {
        std::cout << "No files with extension " << pattern << " found." << std::endl;
        return;
    }
    std::string name;
    while (search.next(name)) {
        processFile(directory + "/" + name);
    }
}

int run(int argc, const char* const* argv) {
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
        processDirectory(path, "*.exe");
        processDirectory(path, "*.dll");
    } else {
        std::cout << "Invalid first parameter" << std::endl << kUsage << std::endl;
    }
    return 0;
}

}  // namespace quarvel
