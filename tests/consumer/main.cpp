// Reads the DOS header of the file named on the command line through the installed
// library, and asks the factory about it (an ELF file is no PE file); with the report,
// prints the file's JSON record too. Given a PE file and an output name as well, edits
// it through the installed Kesto::edit and reads the edit back.
#include <cstdio>

#include <kesto/FileEdit.h>
#include <kesto/Kesto.h>
#ifdef KESTO_CONSUMER_REPORT
#include <string>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>
#endif

namespace {

int edit(const char* input, const char* output) {
    try {
        auto edit = Kesto::FileEdit::open(input);
        edit.setVersionString("CompanyName", "Example Ltd");
        edit.setResource(Kesto::ResourceName::fromId(Kesto::kRtRcData),
                         Kesto::ResourceName::fromName("CONSUMER"), Kesto::ByteVector{1, 2, 3});
        edit.save(output);
        auto file = Kesto::createPeFileOfAnyMachine(output);
        if (!file) return 1;
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
        const Kesto::ResourceLeaf* leaf = Kesto::findResource(
            file->getResourceDirectory(), Kesto::ResourceName::fromId(Kesto::kRtRcData),
            Kesto::ResourceName::fromName("CONSUMER"));
        std::printf("edited %s: %zu bytes\n", output, leaf ? leaf->getData().size() : 0);
        return 0;
    } catch (const Kesto::Exceptions::KestoException& e) {
        std::printf("edit error %d %d %d\n", e.getErrorCode(), e.getUnitNumber(),
                    e.getLocationNumber());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return 2;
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
    return argc == 4 ? edit(argv[2], argv[3]) : 0;
}
