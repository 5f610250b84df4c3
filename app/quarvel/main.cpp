// quarvel: extracts the icons of PE files into icons/.
#include <iostream>

#include "Quarvel.h"

int main(int argc, char** argv) {
    // Nothing else writes to standard output, so cout need not go through C stdio's
    // locked calls; it still flushes at every line end.
    std::ios::sync_with_stdio(false);
    return quarvel::run(argc, argv);
}
