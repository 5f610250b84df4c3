// Reads the DOS header of the file named on the command line through the installed
// library, and asks the factory about it (an ELF file is no PE file); with the report,
// prints the file's JSON record too.
#include <cstdio>

#include <kesto/Kesto.h>
#ifdef KESTO_CONSUMER_REPORT
#include <string>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>
#endif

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
#ifdef KESTO_CONSUMER_REPORT
    const Kesto::Report::DumpOptions options;
    std::string json;
    Kesto::Report::appendJson(json, Kesto::Report::collectInput(argv[1], "self", options), options);
    std::printf("report %s", json.c_str());
#endif
    return 0;
}
