// Test support: runs a program with exact arguments in a given directory and collects
// what it writes to standard output and standard error, and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KestoTest {

struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;
};

// Standard input is `standardInput` (empty by default, never the test's own).
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory,
                         const std::string& standardInput = {});

}  // namespace KestoTest
