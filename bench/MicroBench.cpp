// Micro-benchmarks of the hot paths of quarvel's per-file work: the header reads, file
// kind detection, the resource directory read and the resource queries, on images
// built with the tests' builder and written to a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <kesto/DosHeader.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>

#include "DirectoryBuilder.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"
#include "ResourceBuilder.h"

namespace {

using Kesto::ByteVector;

constexpr std::uint32_t kRsrcRva = 0x2000;

// The files the benchmarks read, made once.
struct Files {
    KestoTest::TempDir dir;
    std::string small32;  // PE32 with a handful of resources
    std::string small64;  // PE32+ with the same
    std::string large;    // PE32 with a large resource section
    std::uint32_t largeOffset = 0;
    std::uint32_t largeSize = 0;
    std::uint32_t largeTypes = 0;
    std::string directories;  // PE32 with every data directory

    Files() {
        KestoTest::ResourceBuilder few;
        few.add(Kesto::kRtVersion, 1, 1033, ByteVector(900, 1));
        few.add(Kesto::kRtManifest, 1, 1033, ByteVector(400, 2));
        few.add(Kesto::kRtIcon, 1, 1033, KestoTest::makeBitmapIcon(32, 0xFF3060C0u));
        few.add(Kesto::kRtGroupIcon, 100, 1033, KestoTest::makeIconGroup({{32, 32, 32, 4264, 1}}));
        const ByteVector fewBytes = few.build(kRsrcRva);
        small32 = image(32, fewBytes).writeTo(dir / "small32.exe");
        small64 = image(64, fewBytes).writeTo(dir / "small64.exe");

        // 24 types of 250 resources in two languages: 12,000 leaves of 64 to 2,047
        // bytes, about 13 MB, the size of the resource section of a large program.
        KestoTest::ResourceBuilder many;
        for (std::uint32_t type = 1; type <= 24; ++type) {
            for (std::uint32_t id = 1; id <= 250; ++id) {
                const std::uint32_t size = 64 + (type * 131 + id * 17) % 1984;
                many.add(type, id, 1033, ByteVector(size, static_cast<std::uint8_t>(id)));
                many.add(type, id, 1031, ByteVector(size / 2, static_cast<std::uint8_t>(type)));
            }
        }
        const ByteVector manyBytes = many.build(kRsrcRva);
        const KestoTest::Image built = image(32, manyBytes);
        large = built.writeTo(dir / "large.exe");
        largeOffset = built.layout.sectionData[0];
        largeSize = static_cast<std::uint32_t>(manyBytes.size());
        largeTypes = 24;

        directories = everyDirectory().writeTo(dir / "directories.exe");
    }

    // A PE32 image with every data directory the library reads: 20 modules of 30
    // imports, 200 exports, relocations, debug entries, TLS, bound imports, the IAT, a
    // CLR header and a few resources.
    static KestoTest::Image everyDirectory() {
        using namespace KestoTest;
        constexpr std::uint32_t kImportRva = 0x10000, kExportRva = 0x20000, kDataRva = 0x30000;
        std::vector<ImportModule> modules;
        for (int m = 0; m < 20; ++m) {
            ImportModule module{"module" + std::to_string(m) + ".dll", {}};
            for (int i = 0; i < 30; ++i)
                module.imports.push_back(byName("Function" + std::to_string(i)));
            modules.push_back(module);
        }
        const BuiltImports imports = buildImports(32, modules, kImportRva);
        ExportTable table{"exports.dll", 1, 0, {}};
        for (std::uint32_t i = 0; i < 200; ++i)
            table.functions.push_back({0x1000u + 16u * i, "Export" + std::to_string(i)});
        const BuiltExports exports = buildExports(table, kExportRva);
        std::vector<RelocationBlockFields> blocks;
        for (std::uint32_t b = 0; b < 16; ++b)
            blocks.push_back({0x1000 * (b + 1), std::vector<std::uint16_t>(100, 0x3004)});
        const ByteVector relocations = relocationTable(blocks);
        const ByteVector debug =
            debugTable({{0, 0, 0, 0, 2, 64, 0, 0x400}, {0, 0, 0, 0, 13, 32, 0, 0x440}});
        const ByteVector tls = tlsRecord(32, {0x401000, 0x401100, 0x402000, 0, 0, 0});
        const ByteVector clr = clrHeader({});
        const ByteVector bound = buildBoundImports({{"a.dll"}, {"b.dll"}, {"c.dll"}}).bytes;
        // The data section: relocations, debug, TLS, CLR header, bound imports, IAT.
        ByteVector data;
        const auto place = [&](const ByteVector& part) {
            const auto at = static_cast<std::uint32_t>(data.size());
            data.insert(data.end(), part.begin(), part.end());
            data.resize((data.size() + 15) / 16 * 16);
            return at;
        };
        const std::uint32_t relocAt = place(relocations), debugAt = place(debug),
                            tlsAt = place(tls), clrAt = place(clr), boundAt = place(bound),
                            iatAt = place(ByteVector(256, 1));
        KestoTest::ResourceBuilder few;
        few.add(Kesto::kRtVersion, 1, 1033, ByteVector(900, 1));
        const ByteVector rsrc = few.build(kRsrcRva);
        const auto size = [](const ByteVector& part) {
            return static_cast<std::uint32_t>(part.size());
        };
        return ImageBuilder(32)
            .section(".rsrc", kRsrcRva, rsrc)
            .section(".idata", kImportRva, imports.bytes)
            .section(".edata", kExportRva, exports.bytes)
            .section(".data", kDataRva, data)
            .directory(Kesto::kResourceTable, kRsrcRva, size(rsrc))
            .directory(Kesto::kImportTable, kImportRva, imports.directorySize)
            .directory(Kesto::kExportTable, kExportRva, size(exports.bytes))
            .directory(Kesto::kBaseRelocationTable, kDataRva + relocAt, size(relocations))
            .directory(Kesto::kDebugDirectory, kDataRva + debugAt, size(debug))
            .directory(Kesto::kTlsTable, kDataRva + tlsAt, size(tls))
            .directory(Kesto::kClrRuntimeHeader, kDataRva + clrAt, size(clr))
            .directory(Kesto::kBoundImportTable, kDataRva + boundAt, size(bound))
            .directory(Kesto::kImportAddressTable, kDataRva + iatAt, 256)
            .build();
    }

    static KestoTest::Image image(int bits, const ByteVector& rsrc) {
        return KestoTest::ImageBuilder(bits)
            .section(".rsrc", kRsrcRva, rsrc)
            .directory(Kesto::kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
            .build();
    }
};

const Files& files() {
    static const Files made;
    return made;
}

void DosHeaderRead(benchmark::State& state) {
    for (auto _ : state) {
        Kesto::DosHeader header;
        header.read(files().small32);
        benchmark::DoNotOptimize(header.getLfanew());
    }
}
BENCHMARK(DosHeaderRead);

template <int bits>
void PeHeaderRead(benchmark::State& state) {
    const std::string& path = bits == 32 ? files().small32 : files().small64;
    Kesto::DosHeader dos;
    dos.read(path);
    for (auto _ : state) {
        std::conditional_t<bits == 32, Kesto::PeHeader32, Kesto::PeHeader64> header;
        header.read(path, dos.getLfanew());
        benchmark::DoNotOptimize(header.getSectionCount());
    }
}
BENCHMARK(PeHeaderRead<32>);
BENCHMARK(PeHeaderRead<64>);

void DetectFileType(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kesto::detectFileType(files().small64));
    }
}
BENCHMARK(DetectFileType);

// What quarvel does for each file before its icons: detection, the factory and the
// three reads.
void CreateAndReadThree(benchmark::State& state) {
    for (auto _ : state) {
        auto file = Kesto::createPeFile(files().small32);
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
        benchmark::DoNotOptimize(file->getResourceDirectory().getNumberOfResourceTypes());
    }
}
BENCHMARK(CreateAndReadThree);

void ResourceDirectoryReadLarge(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        Kesto::ResourceDirectory directory;
        directory.read(f.large, f.largeOffset, f.largeSize, kRsrcRva);
        benchmark::DoNotOptimize(directory.getNumberOfResourceTypes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * f.largeSize);
}
BENCHMARK(ResourceDirectoryReadLarge)->Unit(benchmark::kMillisecond);

// The tree read alone, from section bytes already in memory (the leaves copy their
// bytes, as they do for a caller that hands in its own buffer).
void ResourceTreeReadFromBuffer(benchmark::State& state) {
    const Files& f = files();
    ByteVector section = KestoTest::readFile(f.large);
    section.erase(section.begin(), section.begin() + f.largeOffset);
    section.resize(f.largeSize);
    for (auto _ : state) {
        Kesto::ResourceNode root;
        Kesto::InputBuffer buffer(section);
        root.read(buffer, 0, kRsrcRva);
        benchmark::DoNotOptimize(root.getNumberOfChildren());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * f.largeSize);
}
BENCHMARK(ResourceTreeReadFromBuffer)->Unit(benchmark::kMillisecond);

// quarvel's query pattern over every type of the large section: count, find the
// type, walk its resources by index and fetch each one's bytes.
void ResourceQueriesLarge(benchmark::State& state) {
    const Files& f = files();
    Kesto::ResourceDirectory directory;
    directory.read(f.large, f.largeOffset, f.largeSize, kRsrcRva);
    ByteVector bytes;
    std::uint64_t fetched = 0;
    for (auto _ : state) {
        for (std::uint32_t type = 1; type <= f.largeTypes; ++type) {
            const std::uint32_t count = directory.getNumberOfResources(type);
            const std::uint32_t index = directory.getResourceTypeIndex(type);
            for (std::uint32_t i = 0; i < count; ++i) {
                directory.getResourceData(type, directory.getResourceIdByIndex(index, i), bytes);
                fetched += bytes.size();
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fetched));
}
BENCHMARK(ResourceQueriesLarge)->Unit(benchmark::kMillisecond);

// Absent types: a linear search of the root that must not cost more than its entries.
void ResourceCountAbsentType(benchmark::State& state) {
    const Files& f = files();
    Kesto::ResourceDirectory directory;
    directory.read(f.large, f.largeOffset, f.largeSize, kRsrcRva);
    for (auto _ : state) {
        benchmark::DoNotOptimize(directory.getNumberOfResources(Kesto::kRtGroupIcon + 1000));
    }
}
BENCHMARK(ResourceCountAbsentType);

// Every read of PeFile on an image with every data directory: the open, size check and
// read of each component, and the import and export walks.
void EveryDirectoryRead(benchmark::State& state) {
    for (auto _ : state) {
        Kesto::PeFile32 file(files().directories);
        file.readDosHeader();
        file.readPeHeader();
        file.readExportDirectory();
        file.readImportDirectory();
        file.readBoundImportDirectory();
        file.readResourceDirectory();
        file.readRelocationDirectory();
        file.readClrHeaderDirectory();
        file.readIatDirectory();
        file.readDebugDirectory();
        file.readTlsDirectory();
        benchmark::DoNotOptimize(file.getImportDirectory().calcNumberOfModules());
    }
}
BENCHMARK(EveryDirectoryRead);

}  // namespace

BENCHMARK_MAIN();
