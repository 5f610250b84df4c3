// quarvel: extracts the icons of PE files into icons/.
#include <cstdio>
#include <iostream>
#include <new>

#include "Quarvel.h"

int main(int argc, char** argv) {
    // Nothing else writes to standard output, so cout need not go through C stdio's
    // locked calls; it still flushes at every line end.
    std::ios::sync_with_stdio(false);
    // Each file's processing reports its own failures; a failure to allocate outside it
    // ends the run with one line instead of an abort.
    try {
        return Kesto::Quarvel::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cout << std::flush;
        std::fputs("quarvel: out of memory\n", stderr);
    }
    return 1;
}
