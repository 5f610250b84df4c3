// One PeFile shared by several threads: every const operation (queries, resource bytes,
// rebuilds, address translation) only reads, so threads need no lock to use it together.
// Run under ThreadSanitizer (the tsan preset) this shows any write hidden in a const call.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <kesto/PeFile.h>

#include "DirectoryBuilder.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"
#include "ResourceBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::size_t kThreads = 8;

using Results = std::vector<ByteVector>;

void addWord(Results& results, std::uint64_t value) {
    ByteVector bytes(8);
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    results.push_back(std::move(bytes));
}

// Every resource's bytes, through each accessor, in a walk of the whole tree.
void collectLeaves(const ResourceNode& node, Results& results) {
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        const ResourceElement* child = node.getChild(i);
        if (child == nullptr) continue;
        if (!child->isLeaf()) {
            collectLeaves(static_cast<const ResourceNode&>(*child), results);
            continue;
        }
        const auto& leaf = static_cast<const ResourceLeaf&>(*child);
        results.emplace_back(leaf.viewData().begin(), leaf.viewData().end());
        results.push_back(leaf.getData());
        ByteVector copied;
        leaf.copyData(copied);
        results.push_back(std::move(copied));
    }
}

// What a reader asks of a file that has been read: queries, bytes and rebuilt forms.
template <int bits>
Results queryAll(const PeFileT<bits>& file) {
    Results results;
    const ResourceDirectory& resources = file.getResourceDirectory();
    collectLeaves(*resources.getRoot(), results);
    for (std::uint32_t type = 0; type < resources.getNumberOfResourceTypes(); ++type) {
        addWord(results, resources.getResourceTypeIdByIndex(type));
        for (std::uint32_t r = 0; r < resources.getNumberOfResourcesByIndex(type); ++r) {
            ByteVector bytes;
            resources.getResourceDataByIndex(type, r, bytes);
            results.push_back(std::move(bytes));
            addWord(results, resources.getResourceIdByIndex(type, r));
        }
    }
    const auto& header = file.getPeHeader();
    results.emplace_back();
    resources.rebuild(results.back(), header.getResourceRva());
    results.emplace_back();
    file.getExportDirectory().rebuild(results.back(), header.getExportRva());
    results.emplace_back();
    file.getBoundImportDirectory().rebuild(results.back(), true);
    results.emplace_back();
    file.getRelocationDirectory().rebuild(results.back());
    results.emplace_back();
    file.getClrHeaderDirectory().rebuild(results.back());
    results.emplace_back();
    file.getIatDirectory().rebuild(results.back());
    results.emplace_back();
    file.getDebugDirectory().rebuild(results.back());
    results.emplace_back();
    file.getTlsDirectory().rebuild(results.back());
    results.emplace_back();
    file.getDosHeader().rebuild(results.back());
    addWord(results, file.getImportDirectory().calcNumberOfModules());
    for (std::uint16_t s = 0; s < header.getNumberOfSections(); ++s) {
        addWord(results, header.rvaToOffset(header.getVirtualAddress(s)));
    }
    return results;
}

template <typename File>
void readAll(File& file) {
    file.readDosHeader();
    file.readPeHeader();
    file.readResourceDirectory();
    file.readExportDirectory();
    file.readImportDirectory();
    file.readBoundImportDirectory();
    file.readRelocationDirectory();
    file.readClrHeaderDirectory();
    file.readIatDirectory();
    file.readDebugDirectory();
    file.readTlsDirectory();
}

// Reads `path` once, then lets eight threads query and rebuild that one object while
// each also reads the same file into an object of its own; all must see what a single
// thread sees.
template <typename File>
void expectSharedReadsAgree(const std::string& path) {
    // The expected answers come from another object, so that the threads are the first
    // to ask anything of the shared one.
    File reference(path);
    readAll(reference);
    const Results expected = queryAll(reference);
    ASSERT_GT(reference.getResourceDirectory().getNumberOfResourceTypes(), 0u);
    File shared(path);
    readAll(shared);

    std::latch start(static_cast<std::ptrdiff_t>(kThreads));
    std::vector<Results> seen(kThreads);
    std::vector<Results> ownSeen(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 4; ++round) {
                seen[t] = queryAll(shared);
                File own(path);
                readAll(own);
                ownSeen[t] = queryAll(own);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(seen[t], expected);
        EXPECT_EQ(ownSeen[t], expected);
    }
}

ByteVector bytesOf(std::size_t size, std::uint8_t seed) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

// An image with every directory the threads read, each in a section of its own, 64 KiB
// apart so that no section reaches the next.
std::string writeFullImage(int bits, const TempDir& dir) {
    ResourceBuilder resources;
    resources.add(kRtIcon, 1, 1033, bytesOf(300, 1));
    resources.add(kRtIcon, 2, 1033, bytesOf(5000, 2));
    resources.add(kRtGroupIcon, std::string("MAIN"), 1033,
                  makeIconGroup({{16, 16, 32, 300, 1}, {32, 32, 32, 5000, 2}}));
    resources.add(kRtString, 7, 1033, bytesOf(40, 3));
    resources.add(kRtString, 7, 1031, bytesOf(41, 4));
    const ByteVector rsrc = resources.build(0x10000);
    const ByteVector imports =
        buildImports(bits, {{"k.dll", {byName("f", 3), byOrdinal(7)}}}, 0x20000).bytes;
    const ByteVector exports =
        buildExports({"a.dll", 1, 0, {{0x1010, "f"}, {0x1020, ""}}}, 0x30000).bytes;
    const ByteVector relocations = relocationTable({{0x10000, {0x3004, 0x3008}}});
    const ByteVector debug = debugTable({DebugEntryFields{}});
    const ByteVector tls = tlsRecord(bits, {0x401000, 0x401010, 0x401020, 0, 0, 0});
    const ByteVector clr = clrHeader({});
    const ByteVector bound = buildBoundImports({{"k.dll", 5, 0}}).bytes;
    const auto size = [](const ByteVector& bytes) {
        return static_cast<std::uint32_t>(bytes.size());
    };
    return ImageBuilder(bits)
        .section(".rsrc", 0x10000, rsrc)
        .directory(kResourceTable, 0x10000, size(rsrc))
        .section(".idata", 0x20000, imports)
        .directory(kImportTable, 0x20000, size(imports))
        .section(".edata", 0x30000, exports)
        .directory(kExportTable, 0x30000, size(exports))
        .section(".reloc", 0x40000, relocations)
        .directory(kBaseRelocationTable, 0x40000, size(relocations))
        .section(".debug", 0x50000, debug)
        .directory(kDebugDirectory, 0x50000, size(debug))
        .section(".tls", 0x60000, tls)
        .directory(kTlsTable, 0x60000, size(tls))
        .section(".clr", 0x70000, clr)
        .directory(kClrRuntimeHeader, 0x70000, size(clr))
        .section(".bound", 0x80000, bound)
        .directory(kBoundImportTable, 0x80000, size(bound))
        .directory(kImportAddressTable, 0x20000, 8)
        .build()
        .writeTo(dir / ("full" + std::to_string(bits)));
}

}  // namespace

TEST(SharedReads, EightThreadsQueryAndRebuildOnePe32File) {
    TempDir dir;
    expectSharedReadsAgree<PeFile32>(writeFullImage(32, dir));
}

TEST(SharedReads, EightThreadsQueryAndRebuildOnePe32PlusFile) {
    TempDir dir;
    expectSharedReadsAgree<PeFile64>(writeFullImage(64, dir));
}
