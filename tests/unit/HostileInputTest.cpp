// Hostile input: the faults the fuzz targets found, each as a named input built here or
// kept under tests/regressions/, and the replay of every seed and regression input
// through every fuzz driver, which checks the library's guarantees on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <kesto/Exceptions.h>
#include <kesto/PeFile.h>
#include <kesto/PeHeader.h>

#include "Drivers.h"
#include "HostileShapes.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"
#ifdef KESTO_FUZZ_WITH_QUARVEL
#include "Quarvel.h"
#endif

namespace {

namespace fs = std::filesystem;
using KestoTest::ByteVector;

constexpr std::uint32_t kRsrcRva = 0x1000;
#ifdef KESTO_FUZZ_WITH_QUARVEL
constexpr std::uint32_t kSubdirectory = 0x80000000u;  // only quarvel's tests link tables
#endif

// A resource section written field by field, for the shapes no resource compiler makes.
struct RawSection {
    explicit RawSection(std::uint32_t size) : bytes(size, 0) {}
    RawSection& u16(std::uint32_t at, std::uint16_t value) {
        bytes.at(at) = static_cast<std::uint8_t>(value);
        bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    RawSection& u32(std::uint32_t at, std::uint32_t value) {
        u16(at, static_cast<std::uint16_t>(value));
        return u16(at + 2, static_cast<std::uint16_t>(value >> 16));
    }
    // A directory table at `at` of id entries (Name, OffsetToData).
    RawSection& table(std::uint32_t at,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
        u16(at + 14, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto position = at + 16 + 8 * static_cast<std::uint32_t>(i);
            u32(position, entries[i].first).u32(position + 4, entries[i].second);
        }
        return *this;
    }
    // A data entry at `at` whose bytes are `size` bytes at position `data` of the section.
    RawSection& dataEntry(std::uint32_t at, std::uint32_t data, std::uint32_t size) {
        return u32(at, kRsrcRva + data).u32(at + 4, size);
    }
    // An icon group at `at`: its header, then one entry per id naming that icon, each
    // with the width `width(j)`.
    template <typename Width>
    RawSection& group(std::uint32_t at, const std::vector<std::uint16_t>& ids, Width&& width) {
        u16(at + 2, 1).u16(at + 4, static_cast<std::uint16_t>(ids.size()));
        for (std::uint32_t j = 0; j < ids.size(); ++j) {
            const std::uint32_t entry = at + 6 + 14 * j;
            bytes.at(entry) = bytes.at(entry + 1) = width(j);
            u16(entry + 4, 1).u16(entry + 6, 32).u32(entry + 8, 40).u16(entry + 12, ids[j]);
        }
        return *this;
    }
    ByteVector bytes;
};

#ifdef KESTO_FUZZ_WITH_QUARVEL
ByteVector imageWith(const RawSection& rsrc) {
    const auto size = static_cast<std::uint32_t>(rsrc.bytes.size());
    return KestoTest::ImageBuilder(32)
        .section(".rsrc", kRsrcRva, rsrc.bytes)
        .directory(2, kRsrcRva, size)
        .build()
        .bytes;
}

// quarvel's per-file processing of `image`, stored as hostile.exe, run in a scratch
// directory with an icons/ folder: what it printed, one string per line.
struct QuarvelRun {
    std::vector<std::string> lines;
    KestoTest::TempDir dir;

    explicit QuarvelRun(const ByteVector& image) {
        fs::create_directory(dir / "icons");
        KestoTest::writeFile(dir / "hostile.exe", image);
        const fs::path previous = fs::current_path();
        fs::current_path(dir.path());
        std::ostringstream out;
        std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
        Kesto::Quarvel::processFile((dir / "hostile.exe").string());
        std::cout.rdbuf(saved);
        fs::current_path(previous);
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
    }
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    ByteVector icon(std::uint16_t id) const {
        return KestoTest::readFile(dir / "icons" / ("hostile.exe_" + std::to_string(id) + ".ico"));
    }
};

// The file quarvel writes for an icon whose group entry has `width` (and the other
// fields RawSection::group gives it), holding `image`.
ByteVector iconFile(std::uint8_t width, const ByteVector& image) {
    ByteVector bytes{0, 0, 1, 0, 1, 0, width, width, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}
#endif  // KESTO_FUZZ_WITH_QUARVEL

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

void PrintTo(const ReplayInput& input, std::ostream* out) { *out << input.path; }

class Replay : public ::testing::TestWithParam<ReplayInput> {};

TEST_P(Replay, EveryDriverHolds) { expectEveryDriverHolds(KestoTest::readFile(GetParam().path)); }

INSTANTIATE_TEST_SUITE_P(FuzzInputs, Replay, ::testing::ValuesIn(replayInputs()),
                         [](const ::testing::TestParamInfo<ReplayInput>& input) {
                             return input.param.name;
                         });

// quarvel's faults, in builds with the tools.
#ifdef KESTO_FUZZ_WITH_QUARVEL
// Fault: quarvel rewrote an icon's whole file for every group entry naming it, so an
// icon group whose entries all name the one icon whose data is the whole resource
// section cost the section's size for each entry: time and bytes written grew with the
// square of the file (a 1 MiB file took minutes). The file now ends as if every entry
// had rewritten it, with the header of the last one.
TEST(HostileQuarvel, GroupNamingOneLargeIconOverAndOverWritesItOnce) {
    constexpr std::uint32_t kSize = 0x10000;
    constexpr std::uint32_t kGroupAt = kSize / 2;
    std::vector<std::uint16_t> ids((kSize - kGroupAt - 6) / 14, 1);
    RawSection rsrc(kSize);
    rsrc.table(0, {{3, kSubdirectory | 0x40}, {14, kSubdirectory | 0x60}})
        .table(0x40, {{1, kSubdirectory | 0x80}})
        .table(0x60, {{1, kSubdirectory | 0xA0}})
        .table(0x80, {{0, 0xC0}})
        .table(0xA0, {{0, 0xD0}})
        .dataEntry(0xC0, 0, kSize)  // icon 1: every byte of the section
        .dataEntry(0xD0, kGroupAt, kSize - kGroupAt)
        .group(kGroupAt, ids,
               [](std::uint32_t j) { return static_cast<std::uint8_t>(16 + j % 2); });
    const ByteVector image = imageWith(rsrc);

    const QuarvelRun run(image);
    EXPECT_EQ(run.lines.at(1), "1 icons found in 1 icon groups.");
    EXPECT_EQ(run.count("Writing icon "), ids.size());
    EXPECT_EQ(run.lines.at(run.lines.size() - 2),
              "Writing icon " + std::to_string(ids.size()) + " to file icons/hostile.exe_1.ico.");
    const auto lastWidth = static_cast<std::uint8_t>(16 + (ids.size() - 1) % 2);
    EXPECT_EQ(run.icon(1), iconFile(lastWidth, rsrc.bytes));
    expectEveryDriverHolds(image);
}

// Fault: each group and each icon was found by a search over all of its type, so a file
// with tens of thousands of groups cost time that grew with the square of their number.
// They are found by position now, and what is found must stay what a search finds: the
// first resource with the id.
TEST(HostileQuarvel, GroupsAndIconsSharingAnIdAreTheFirstWithIt) {
    RawSection rsrc(0x400);
    // Groups 7, 8 and 7 again; icons 1, 2 and 1 again, 2 bytes each.
    rsrc.table(0, {{3, kSubdirectory | 0x40}, {14, kSubdirectory | 0x80}})
        .table(0x40,
               {{1, kSubdirectory | 0xC0}, {2, kSubdirectory | 0xE0}, {1, kSubdirectory | 0x100}})
        .table(0x80,
               {{7, kSubdirectory | 0x120}, {8, kSubdirectory | 0x140}, {7, kSubdirectory | 0x160}})
        .table(0xC0, {{0, 0x180}})
        .table(0xE0, {{0, 0x190}})
        .table(0x100, {{0, 0x1A0}})
        .table(0x120, {{0, 0x1B0}})
        .table(0x140, {{0, 0x1C0}})
        .table(0x160, {{0, 0x1D0}})
        .dataEntry(0x180, 0x200, 2)
        .dataEntry(0x190, 0x202, 2)
        .dataEntry(0x1A0, 0x204, 2)
        .dataEntry(0x1B0, 0x210, 20)
        .dataEntry(0x1C0, 0x230, 20)
        .dataEntry(0x1D0, 0x250, 20)
        .u16(0x200, 0x1111)
        .u16(0x202, 0x2222)
        .u16(0x204, 0x3333)
        .group(0x210, {1}, [](std::uint32_t) { return std::uint8_t{16}; })
        .group(0x230, {2}, [](std::uint32_t) { return std::uint8_t{32}; })
        .group(0x250, {2}, [](std::uint32_t) { return std::uint8_t{48}; });

    const QuarvelRun run(imageWith(rsrc));
    const std::vector<std::string> expected{
        "Opening file: " + (run.dir / "hostile.exe").string(), "3 icons found in 3 icon groups.",
        "Reading icon group 1.", "Reading icon 1.",
        "Writing icon 1 to file icons/hostile.exe_1.ico.", "Reading icon group 2.",
        "Reading icon 1.", "Writing icon 1 to file icons/hostile.exe_2.ico.",
        // The third group has the id of the first, so it is the first again.
        "Reading icon group 3.", "Reading icon 1.",
        "Writing icon 1 to file icons/hostile.exe_1.ico.", ""};
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.icon(1), iconFile(16, {0x11, 0x11}));
    EXPECT_EQ(run.icon(2), iconFile(32, {0x22, 0x22}));
}

// The input of that fault: 16000 groups with distinct ids, which all lead to one
// language table and so to copies of one empty group, beside one icon; the section is
// large enough for the reader to take two elements per group.
TEST(HostileQuarvel, ThousandsOfGroupsWithDistinctIdsAreEachReadOnce) {
    constexpr std::uint32_t kGroups = 16000;
    constexpr std::uint32_t kTableAt = 0x100;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;
    for (std::uint32_t i = 0; i < kGroups; ++i) {
        groups.emplace_back(i + 1, kSubdirectory | 0x40);
    }
    RawSection rsrc(0x80000);
    rsrc.table(0, {{3, kSubdirectory | 0x20}, {14, kSubdirectory | kTableAt}})
        .table(0x20, {{1, kSubdirectory | 0x40}})
        .table(0x40, {{0, 0x60}})
        .dataEntry(0x60, 0x70, 6)  // 6 zero bytes: an icon, and a group without entries
        .table(kTableAt, groups);

    const QuarvelRun run(imageWith(rsrc));
    EXPECT_EQ(run.lines.at(1), "1 icons found in 16000 icon groups.");
    EXPECT_EQ(run.count("Reading icon group "), kGroups);
    EXPECT_EQ(run.lines.at(run.lines.size() - 2), "Reading icon group 16000.");
    EXPECT_EQ(run.lines.back(), "");
}

// Fault: groups that all have one id all yield the first such group, and each was walked
// anew: 2000 of them over one group of 65535 entries printed and wrote without end.
// Past a budget of work proportional to the file, the file is reported as damaged.
TEST(HostileQuarvel, ManyGroupsWithOneIdStopAtABudgetOfWork) {
    constexpr std::uint32_t kGroups = 2000;
    constexpr std::uint32_t kGroupAt = 0x4000;
    constexpr std::uint32_t kSize = 0x14000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups(kGroups, {1, kSubdirectory | 0x60});
    RawSection rsrc(kSize);
    rsrc.table(0, {{3, kSubdirectory | 0x20}, {14, kSubdirectory | 0x80}})
        .table(0x20, {{1, kSubdirectory | 0x40}})
        .table(0x40, {{0, 0x3FE0}})
        .table(0x60, {{0, 0x3FF0}})
        .table(0x80, groups)
        .dataEntry(0x3FE0, 0x3FFC, 4)
        .dataEntry(0x3FF0, kGroupAt, kSize - kGroupAt)
        .group(kGroupAt, std::vector<std::uint16_t>((kSize - kGroupAt - 6) / 14, 1),
               [](std::uint32_t) { return std::uint8_t{16}; });
    const ByteVector image = imageWith(rsrc);

    const QuarvelRun run(image);
    EXPECT_EQ(run.lines.at(1), "1 icons found in 2000 icon groups.");
    EXPECT_GE(run.count("Reading icon group "), 2u);
    EXPECT_LT(run.count("Reading icon group "), 100u);
    EXPECT_EQ(run.lines.at(run.lines.size() - 2), "Not a valid PE file.");
    EXPECT_EQ(run.lines.back(), "");
    EXPECT_EQ(run.icon(1), iconFile(16, {0, 0, 0, 0}));
    expectEveryDriverHolds(image);
}
#endif  // KESTO_FUZZ_WITH_QUARVEL

// The section that getSectionWithRva must find, by the rule itself: the first in table
// order whose [VirtualAddress, VirtualAddress + max(VirtualSize, SizeOfRawData)) holds
// `rva`; -1 for none.
int firstSectionHolding(const Kesto::PeHeader32& header, std::uint32_t rva) {
    for (std::uint16_t i = 0; i < header.getSectionCount(); ++i) {
        const std::uint32_t start = header.getVirtualAddress(i);
        const std::uint32_t extent = std::max(header.getVirtualSize(i), header.getSizeOfRawData(i));
        if (start <= rva && rva - start < extent) {
            return i;
        }
    }
    return -1;
}

int foundSection(const Kesto::PeHeader32& header, std::uint32_t rva) {
    try {
        return header.getSectionWithRva(rva);
    } catch (const Kesto::Exceptions::InvalidOffset& error) {
        EXPECT_EQ(error.getLocationNumber(), 601);
        return -1;
    }
}

// Fault: every translation walked the whole section table, and the import and export
// readers translate every table entry and name, so an import table read through a table
// of thousands of sections took time of entries times sections (a 1 MiB file of 12000
// sections and 125000 thunks took two minutes). The section table as read is now
// searched in halves; the runs it is cut into must find what the walk finds, for
// sections that overlap, nest, share bounds, hold nothing or reach the top of the
// address space, and again once a section was moved.
TEST(HostileSections, TranslationFindsTheFirstSectionHoldingTheAddress) {
    struct Shape {
        std::uint32_t rva, virtualSize, rawSize;
    };
    const std::vector<Shape> shapes{
        {0x1000, 0x3000, 0x200},     {0x2000, 0x1000, 0x1000}, {0x1800, 0, 0x100},
        {0x1000, 0x3000, 0x200},     {0x3000, 0x2000, 0},      {0x5000, 0, 0},
        {0x4800, 0x1000, 0x1000},    {0x8000, 0x10, 0x4000},   {0x9000, 0x100, 0x100},
        {0xFFFFF000u, 0x2000, 0x10}, {0xFFFFFFF0u, 0x10, 0},   {0x7000, 0x1000, 0x1000}};
    KestoTest::ImageBuilder builder(32);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        KestoTest::SectionOptions options;
        options.virtualSize = shapes[i].virtualSize;
        options.rawSize = shapes[i].rawSize;
        builder.section(".s" + std::to_string(i), shapes[i].rva, {}, options);
    }
    KestoTest::TempDir dir;
    const std::string path = builder.build().writeTo(dir / "sections.exe");
    Kesto::PeHeader32 header;
    header.read(path, 0x80);

    std::vector<std::uint32_t> probes{0, 0x0FFF, 0x1234567, 0xFFFFFFFFu};
    for (const Shape& shape : shapes) {
        const std::uint32_t extent = std::max(shape.virtualSize, shape.rawSize);
        for (const std::uint32_t rva :
             {shape.rva - 1, shape.rva, shape.rva + 1, shape.rva + extent - 1, shape.rva + extent,
              shape.rva + extent / 2}) {
            probes.push_back(rva);
        }
    }
    auto expectTheRule = [&] {
        for (const std::uint32_t rva : probes) {
            EXPECT_EQ(foundSection(header, rva), firstSectionHolding(header, rva))
                << std::hex << rva;
        }
    };
    expectTheRule();
    header.setVirtualAddress(1, 0x800);
    header.setSizeOfRawData(3, 0x8000);
    expectTheRule();
}

// The runs come from a single pass when the sections follow one another in address
// order and from a sweep otherwise; both must find what the walk finds, in tables made
// to hit each: in order with gaps, touching, empty sections between, and shuffled,
// nested and repeated.
TEST(HostileSections, RunsOfManyTablesMatchTheWalk) {
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int table = 0; table < 120; ++table) {
        SCOPED_TRACE(table);
        const bool ordered = table % 2 == 0;
        KestoTest::ImageBuilder builder(32);
        std::uint32_t rva = 0x1000;
        const std::uint32_t count = 1 + next(24);
        for (std::uint32_t i = 0; i < count; ++i) {
            KestoTest::SectionOptions options;
            options.virtualSize = next(4) == 0 ? 0 : 0x80 * next(40);
            options.rawSize = next(3) == 0 ? 0 : 0x80 * next(40);
            const std::uint32_t extent = std::max(*options.virtualSize, *options.rawSize);
            const std::uint32_t at = ordered ? rva + 0x80 * next(3) : 0x1000 + 0x80 * next(200);
            builder.section(".s", at, {}, options);
            rva = at + extent;
        }
        const KestoTest::Image image = builder.build();
        Kesto::PeHeader32 header;
        header.read(Kesto::ByteView(image.bytes), 0x80);
        std::vector<std::uint32_t> probes{0, 0x1000};
        for (std::uint16_t i = 0; i < header.getSectionCount(); ++i) {
            const std::uint32_t start = header.getVirtualAddress(i);
            const std::uint32_t end =
                start + std::max(header.getVirtualSize(i), header.getSizeOfRawData(i));
            for (const std::uint32_t probe : {start - 1, start, start + 1, end - 1, end}) {
                probes.push_back(probe);
            }
        }
        for (const std::uint32_t probe : probes) {
            EXPECT_EQ(foundSection(header, probe), firstSectionHolding(header, probe))
                << std::hex << probe;
        }
    }
}

// The input of that fault, at a size that took the old walk seconds: 2000 sections
// before the import section, whose one module imports 25000 functions by ordinal.
TEST(HostileSections, ImportsReadThroughThousandsOfSections) {
    std::vector<KestoTest::Import> ordinals(25000, KestoTest::byOrdinal(1));
    const KestoTest::BuiltImports imports =
        KestoTest::buildImports(32, {{"many.dll", ordinals, true, 0, 0}}, 0x1000);
    KestoTest::ImageBuilder builder(32);
    for (std::uint32_t i = 0; i < 2000; ++i) {
        KestoTest::SectionOptions options;
        options.virtualSize = 0x1000;
        builder.section(".far", 0x10000000 + 0x1000 * i, {}, options);
    }
    builder.section(".idata", 0x1000, imports.bytes).directory(1, 0x1000, imports.directorySize);
    KestoTest::TempDir dir;
    const std::string path = builder.build().writeTo(dir / "sections.exe");

    Kesto::PeFile32 file(path);
    file.readDosHeader();
    file.readPeHeader();
    ASSERT_TRUE(file.readImportDirectory());
    const auto& modules = file.getImportDirectory().getModules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].name, "many.dll");
    EXPECT_EQ(modules[0].lookupTable.size(), 25000u);
    EXPECT_EQ(modules[0].addressTable.size(), 25000u);
}

// The densest inputs of each reader, which set the heap bound that the README states:
// every driver holds them to it (measured where a sanitizer offers allocation hooks, as
// in the asan preset). Each is a PE32 image with one section at 0x1000 filled by the
// shape, bytes 4 to 15 calling the reader on it, and the data directory entry of the
// reader naming it, so that the whole-file drivers read it too.
struct DenseShape {
    std::string name;
    std::uint32_t directoryIndex;
    std::uint32_t directorySize;  // 0: the whole section
    ByteVector (*body)(std::uint32_t size);
};

ByteVector filled(std::uint32_t size, std::uint32_t from, std::vector<std::uint8_t> unit) {
    ByteVector bytes(size, 0);
    for (std::uint32_t at = from; at + unit.size() <= size;
         at += static_cast<std::uint32_t>(unit.size())) {
        std::copy(unit.begin(), unit.end(), bytes.begin() + at);
    }
    return bytes;
}

const std::vector<DenseShape>& denseShapes() {
    static const std::vector<DenseShape> shapes{
        // One module whose lookup and address tables are one table of ordinals to the
        // end, without its zero entry (refused where it runs out), and with it (read).
        {"ImportTablesFillTheFile", Kesto::kImportTable, 20,
         [](std::uint32_t size) {
             RawSection rsrc(0);
             rsrc.bytes = filled(size, 0x40, {1, 0, 0, 0x80});
             rsrc.u32(0, kRsrcRva + 0x40).u32(12, kRsrcRva + 0x20).u32(16, kRsrcRva + 0x40);
             rsrc.u32(20, 0).u32(0x20, 0x6C6C642E);  // ".dll"
             return rsrc.bytes;
         }},
        {"ImportTablesFillTheFileToTheirZeroEntry", Kesto::kImportTable, 20,
         [](std::uint32_t size) {
             RawSection rsrc(0);
             rsrc.bytes = filled(size - 4, 0x40, {1, 0, 0, 0x80});
             rsrc.bytes.resize(size, 0);
             rsrc.u32(0, kRsrcRva + 0x40).u32(12, kRsrcRva + 0x20).u32(16, kRsrcRva + 0x40);
             rsrc.u32(20, 0).u32(0x20, 0x6C6C642E);  // ".dll"
             return rsrc.bytes;
         }},
        // Descriptors that all name one table of 1,025 ordinals, until the read budget
        // refuses them: each table kept as it was walked grew to room for 2,048 entries,
        // so the tables held past the bound before the refusal came.
        {"ImportTablesRepeatedUntilTheBudget", Kesto::kImportTable, 20 * 40,
         [](std::uint32_t size) {
             RawSection rsrc(0);
             rsrc.bytes = filled(size, 0x1000, {1, 0, 0, 0x80});
             std::fill(rsrc.bytes.begin() + 0x1000 + 4 * 1025, rsrc.bytes.end(), 0);
             for (std::uint32_t i = 0; i < 40; ++i) {
                 rsrc.u32(20 * i, kRsrcRva + 0x1000).u32(20 * i + 12, kRsrcRva + 0x800);
                 rsrc.u32(20 * i + 16, kRsrcRva + 0x1000);
             }
             rsrc.u32(0x800, 0x6C6C642E);  // ".dll"
             return rsrc.bytes;
         }},
        // An export address table of every word behind the fixed part.
        {"ExportAddressTableFillsTheFile", Kesto::kExportTable, 0,
         [](std::uint32_t size) {
             RawSection rsrc(size);
             rsrc.u32(12, kRsrcRva + 0x40).u32(16, 1).u32(20, (size - 0x100) / 4);
             rsrc.u32(28, kRsrcRva + 0x100).u32(0x40, 0x6C6C642E);
             return rsrc.bytes;
         }},
        // A root table of entries that all lead to one data entry naming the whole section.
        {"ResourceEntriesFillTheFile", Kesto::kResourceTable, 0,
         [](std::uint32_t size) {
             RawSection rsrc(0);
             rsrc.bytes = filled(size, 16, {3, 0, 0, 0, 0, 0, 0, 0});
             const std::uint32_t entries = (size - 16) / 8;
             rsrc.u32(0, kRsrcRva)
                 .u32(4, size)
                 .u16(12, 0)
                 .u16(14, static_cast<std::uint16_t>(std::min(entries, 0xFFFFu)));
             return rsrc.bytes;
         }},
        {"EmptyRelocationBlocksFillTheFile", Kesto::kBaseRelocationTable, 0,
         [](std::uint32_t size) {
             return filled(size, 0, {1, 0, 0, 0, 8, 0, 0, 0});
         }},
        {"BoundImportEntriesFillTheFile", Kesto::kBoundImportTable, 0,
         [](std::uint32_t size) {
             return filled(size, 0, {1, 0, 0, 0, 0x10, 0, 0, 0x41});
         }},
        {"DebugEntriesFillTheFile", Kesto::kDebugDirectory, 0,
         [](std::uint32_t size) {
             return filled(size, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         }},
    };
    return shapes;
}

void PrintTo(const DenseShape& shape, std::ostream* out) { *out << shape.name; }

class DenseInput : public ::testing::TestWithParam<DenseShape> {};

TEST_P(DenseInput, StaysWithinTheHeapBound) {
    constexpr std::uint32_t kSize = 0x20000;
    RawSection rsrc(0);
    rsrc.bytes = GetParam().body(kSize);
    const std::uint32_t size = GetParam().directorySize != 0 ? GetParam().directorySize : kSize;
    KestoTest::Image image = KestoTest::ImageBuilder(32)
                                 .section(".dense", kRsrcRva, rsrc.bytes)
                                 .directory(GetParam().directoryIndex, kRsrcRva, size)
                                 .build();
    image.putU32(4, image.layout.sectionData[0]);
    image.putU32(8, size);
    image.putU32(12, kRsrcRva);
    expectEveryDriverHolds(image.bytes);
}

INSTANTIATE_TEST_SUITE_P(HostileShapes, DenseInput, ::testing::ValuesIn(denseShapes()),
                         [](const ::testing::TestParamInfo<DenseShape>& input) {
                             return input.param.name;
                         });

// The larger shapes of the found inputs under tests/regressions/: section headers that
// all cover the same megabyte (the entropy pass counted it for each of them: 13,000 took
// 4.3 s), and one type name of 30,000 characters among 2,000 types (the text dump padded
// every row to it).
TEST(HostileShapes, ThirteenThousandSectionsOverOneMegabyte) {
    expectEveryDriverHolds(KestoTest::overlappingSections(13000, 1 << 20));
}

TEST(HostileShapes, OneLongTypeNameAmongThousands) {
    for (const bool shared : {false, true}) {
        expectEveryDriverHolds(KestoTest::wideTypeNames(2000, 30000, shared));
    }
}

TEST(FuzzCorpus, EveryDriverHasSeeds) {
    for (const KestoFuzz::Driver& driver : KestoFuzz::drivers()) {
        const fs::path seeds = fs::path(KESTO_FUZZ_CORPUS_DIR) / std::string(driver.name);
        EXPECT_TRUE(fs::is_directory(seeds) && !fs::is_empty(seeds))
            << "no seeds for " << driver.name;
    }
}

}  // namespace
