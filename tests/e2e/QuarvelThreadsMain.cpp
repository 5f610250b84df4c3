// quarvel as the tests run it: the tool itself, but with the number of threads taken from
// QUARVEL_TEST_THREADS when it is set, so that the same runs can be checked on one
// thread and on several whatever the machine's cores.
#include <cstdlib>
#include <iostream>
#include <string>

#include "Quarvel.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const char* threads = std::getenv("QUARVEL_TEST_THREADS");
    if (threads == nullptr) return Kesto::Quarvel::run(argc, argv);
    return Kesto::Quarvel::run(argc, argv, static_cast<unsigned>(std::stoul(threads)));
}
