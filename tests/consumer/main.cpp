// Reads the DOS header of the file named on the command line through the installed
// library, and asks the factory about it (an ELF file is no PE file).
#include <cstdio>

#include <kesto/Kesto.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Kesto::DosHeader header;
    try {
        header.read(argv[1]);
    } catch (const Kesto::Exceptions::KestoException& e) {
        std::printf("error %d\n", e.getErrorCode());
        return 1;
    }
    auto file = Kesto::createPeFile(argv[1]);
    if (file) {
        file->readDosHeader();
        file->readPeHeader();
        if (file->readResourceDirectory()) {
            Kesto::ByteVector bytes;
            file->getResourceDirectory().getResourceData(Kesto::kRtManifest, 1, bytes);
        }
    }
    std::printf("e_lfanew %u pe %d\n", header.getLfanew(), file ? file->getBits() : 0);
    return 0;
}
