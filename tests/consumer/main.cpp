// Reads the DOS header of the file named on the command line through the installed library.
#include <cstdio>

#include "Kesto.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Kesto::DosHeader header;
    try {
        header.read(argv[1]);
    } catch (const Kesto::Exceptions::KestoException& e) {
        std::printf("error %d\n", e.getErrorCode());
        return 1;
    }
    std::printf("e_lfanew %u\n", header.getLfanew());
    return 0;
}
