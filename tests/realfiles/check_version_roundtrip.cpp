// Real-file check of the version resource model: every version resource (type 16, every
// name and language) of the PE files named on the command line is parsed and built
// again, and the bytes must be the ones read. Files without resources, or that are no
// PE files, are counted and skipped.
//
//   check_version_roundtrip FILE...
// Prints one line per resource that differs or does not parse, then a summary
// "N resources in M files, K differ"; exits 0 when none differs and at least one was
// checked, 1 otherwise.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceEdit.h>
#include <kesto/VersionInfo.h>

using namespace Kesto;

namespace {

struct Counts {
    unsigned files = 0;
    unsigned resources = 0;
    unsigned differ = 0;
};

std::string describe(const ResourceName& name) {
    return name.isName() ? "\"" + name.name + "\"" : std::to_string(name.id);
}

void check(const std::string& fileName, Counts& counts) {
    std::unique_ptr<PeFile> file = createPeFile(fileName);
    if (!file) {
        return;
    }
    try {
        file->readDosHeader();
        file->readPeHeader();
        if (!file->readResourceDirectory()) {
            return;
        }
    } catch (const Exceptions::KestoException&) {
        return;
    }
    ++counts.files;
    const ResourceDirectory& tree = file->getResourceDirectory();
    const ResourceName type = ResourceName::fromId(kRtVersion);
    for (const ResourceName& name : resourceNames(tree, type)) {
        for (std::uint16_t language : resourceLanguages(tree, type, name)) {
            const ResourceLeaf* leaf = findResource(tree, type, name, language);
            if (leaf == nullptr) {
                continue;
            }
            ++counts.resources;
            const ByteVector& bytes = leaf->viewData();
            const std::string where =
                fileName + " " + describe(name) + " " + std::to_string(language);
            try {
                if (VersionInfo::parse(bytes).build() != bytes) {
                    ++counts.differ;
                    std::cout << where << ": rebuilt bytes differ\n";
                }
            } catch (const Exceptions::KestoException& e) {
                ++counts.differ;
                std::cout << where << ": does not parse (location " << e.getLocationNumber()
                          << ")\n";
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Counts counts;
    for (int i = 1; i < argc; ++i) {
        check(argv[i], counts);
    }
    std::cout << counts.resources << " resources in " << counts.files << " files, " << counts.differ
              << " differ\n";
    return counts.differ == 0 && counts.resources > 0 ? 0 : 1;
}
