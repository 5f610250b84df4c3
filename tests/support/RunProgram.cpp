// fork and exec, so that arguments reach the program exactly as given, without a shell.
#include "RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace KestoTest {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory,
                         const std::string& standardInput) {
    // mkstemp replaces the X's in place, so these must be writable arrays; afterwards they hold
    // the real file names.
    char inName[] = "/tmp/kesto-run-in-XXXXXX";
    char outName[] = "/tmp/kesto-run-out-XXXXXX";
    char errName[] = "/tmp/kesto-run-err-XXXXXX";
    const int inFd = mkstemp(inName);
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (inFd < 0 || outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    // The temporary stream is flushed and closed at the semicolon, before the fork. It has its own
    // file offset, so inFd still stands at 0 and the child reads the input from its start.
    std::ofstream(inName, std::ios::binary) << standardInput;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        dup2(inFd, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // No PATH search; a relative program path is resolved after the chdir, so against
        // workingDirectory.
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    int status = 0;
    // Waiting before reading cannot deadlock, since output goes to files, not to pipes that could
    // fill.
    waitpid(child, &status, 0);
    close(inFd);
    close(outFd);
    close(errFd);

    ProgramResult result;
    result.out = slurp(outName);
    result.err = slurp(errName);
    // exit(3) gives 3; death by a signal gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(inName);
    std::filesystem::remove(outName);
    std::filesystem::remove(errName);
    return result;
}

}  // namespace KestoTest
