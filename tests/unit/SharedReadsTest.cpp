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

using namespace Kesto;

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
        results.push_back(leaf.viewData());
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

const std::string kCorpus = KESTO_FUZZ_CORPUS_DIR "/pe_file/";

}  // namespace

TEST(SharedReads, EightThreadsQueryAndRebuildOnePe32File) {
    expectSharedReadsAgree<PeFile32>(kCorpus + "pe32");
}

TEST(SharedReads, EightThreadsQueryAndRebuildOnePe32PlusFile) {
    expectSharedReadsAgree<PeFile64>(kCorpus + "pe32plus");
}
