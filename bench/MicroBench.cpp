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

#include "ImageBuilder.h"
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

}  // namespace

BENCHMARK_MAIN();
