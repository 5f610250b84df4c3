// Hostile input: the faults the fuzz targets found, each as a named input built here or
// kept under tests/regressions/, and the replay of every seed and regression input
// through every fuzz driver, which checks the library's guarantees on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Drivers.h"
#include "ImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using KestoTest::ByteVector;

// Runs `bytes` through every driver; a Finding fails the test, naming the driver.
void expectEveryDriverHolds(const ByteVector& bytes) {
    for (const KestoFuzz::Driver& driver : KestoFuzz::drivers()) {
        try {
            driver.run(KestoFuzz::Bytes(bytes));
        } catch (const KestoFuzz::Finding& finding) {
            ADD_FAILURE() << driver.name << ": " << finding.what();
        }
    }
}

struct ReplayInput {
    std::string name;  // the test's name: folder and file
    fs::path path;
};

std::vector<ReplayInput> replayInputs() {
    std::vector<ReplayInput> inputs;
    auto collect = [&](const fs::path& root, const std::string& prefix) {
        if (!fs::is_directory(root)) {
            return;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::string name = prefix + "_" + fs::relative(entry.path(), root).string();
            std::replace_if(
                name.begin(), name.end(),
                [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
            inputs.push_back({name, entry.path()});
        }
    };
    collect(KESTO_FUZZ_CORPUS_DIR, "seed");
    collect(KESTO_REGRESSIONS_DIR, "regression");
    std::sort(inputs.begin(), inputs.end(),
              [](const ReplayInput& a, const ReplayInput& b) { return a.name < b.name; });
    return inputs;
}

class Replay : public ::testing::TestWithParam<ReplayInput> {};

TEST_P(Replay, EveryDriverHolds) { expectEveryDriverHolds(KestoTest::readFile(GetParam().path)); }

INSTANTIATE_TEST_SUITE_P(FuzzInputs, Replay, ::testing::ValuesIn(replayInputs()),
                         [](const ::testing::TestParamInfo<ReplayInput>& input) {
                             return input.param.name;
                         });

TEST(FuzzCorpus, EveryDriverHasSeeds) {
    for (const KestoFuzz::Driver& driver : KestoFuzz::drivers()) {
        const fs::path seeds = fs::path(KESTO_FUZZ_CORPUS_DIR) / std::string(driver.name);
        EXPECT_TRUE(fs::is_directory(seeds) && !fs::is_empty(seeds))
            << "no seeds for " << driver.name;
    }
}

}  // namespace
