// The command line of quarvel: one file (-f) or every *.exe and then every *.dll of
// one directory (-d).
#pragma once

#include <string>

namespace quarvel {

// Prints the file's banner and its outcome; extracts its icons when it is a PE file.
void processFile(const std::string& path);
// Calls processFile for each entry of `directory` that matches `pattern`.
void processDirectory(const std::string& directory, const std::string& pattern);
// The exit status: 1 for a wrong argument count, else 0.
int run(int argc, const char* const* argv);

}  // namespace quarvel
