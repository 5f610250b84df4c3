// The command line of quarvel: one file (-f) or every *.exe and then every *.dll of
// one directory (-d).
#pragma once

#include <string>

#include "IconExtractor.h"

namespace Kesto::Quarvel {

// Prints the file's banner and its outcome; extracts its icons when it is a PE file.
// The first form prints to standard output and writes the icon files as they come.
void processFile(const std::string& path);
void processFile(const std::string& path, IconOutput& output);
// Calls processFile for each entry of `directory` that matches `pattern`, reading and
// extracting on `jobs` threads; what it prints and writes does not depend on `jobs`.
void processDirectory(const std::string& directory, const std::string& pattern, unsigned jobs);
// The exit status: 1 for a wrong argument count, else 0. The first form uses one thread
// per core.
int run(int argc, const char* const* argv);
int run(int argc, const char* const* argv, unsigned jobs);

}  // namespace Kesto::Quarvel
