// The cost of one small edit in memory, as the npm package and Python make it: open the
// image's bytes, set the icon from an .ico of about 19 KB, three version strings and the
// file version, and write the new image. On a program laid out like a small MinGW build
// (both widths), on the samples, and on any files named in KESTO_EDIT_BENCH_FILES
// (separated by ':'). Also the section index of a hostile table, which the edit's header
// reads build, and the version part of the edit alone.
//
//   kesto_edit_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kesto/Exceptions.h>
#include <kesto/IconFile.h>
#include <kesto/ImageEdit.h>
#include <kesto/PeHeader.h>
#include <kesto/VersionInfo.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

namespace {

using Kesto::ByteVector;

ByteVector readAll(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(stream), {});
}

// Four 32x32 images and a 16x16 one: 18.5 KB, as an application's icon file may be.
const ByteVector& iconFile() {
    static const ByteVector bytes =
        KestoTest::makeIconFile(1, {{32, KestoTest::makeBitmapIcon(32, 0xFF3060C0u)},
                                    {32, KestoTest::makeBitmapIcon(32, 0xFF60C030u)},
                                    {32, KestoTest::makeBitmapIcon(32, 0xFFC03060u)},
                                    {32, KestoTest::makeBitmapIcon(32, 0xFF303030u)},
                                    {16, KestoTest::makeBitmapIcon(16, 0xFF3060C0u)}});
    return bytes;
}

// The sections of a small MinGW program (code, data, imports, TLS and the debug
// sections an unstripped build keeps), about 15 KB with a checksum and no resources.
ByteVector smallProgram(int bits) {
    KestoTest::ImageBuilder builder(bits);
    const std::vector<std::pair<const char*, std::uint32_t>> sections{
        {".text", 0x1a00}, {".data", 0x200},  {".rdata", 0x600}, {".pdata", 0x200},
        {".xdata", 0x200}, {".idata", 0x600}, {".CRT", 0x200},   {".tls", 0x200},
        {"/4", 0x200},     {"/19", 0x1200},   {"/31", 0x200},    {"/45", 0x200},
        {"/57", 0x200},    {"/70", 0x200},    {"/81", 0x200},    {"/97", 0x400}};
    std::uint32_t rva = 0x1000;
    for (const auto& [name, size] : sections) {
        builder.section(name, rva, ByteVector(size, 0x5A));
        rva += (size + 0xFFF) & ~0xFFFu;
    }
    return builder.checksum().build().bytes;
}

// What the package's edit does: the image from its bytes, the changes, a new image.
std::size_t editOnce(const ByteVector& file) {
    const ByteVector& ico = iconFile();
    auto input = std::make_shared<const ByteVector>(file);
    Kesto::ImageEdit edit = Kesto::ImageEdit::ofImage(Kesto::ImageBytes(input), "<bytes>");
    edit.setIcon(Kesto::readIconFile(ico));
    Kesto::VersionChanges version;
    version.fileVersion = "1.2.3.4";
    version.strings = {
        {"CompanyName", "Example Ltd"}, {"FileDescription", "Edited"}, {"ProductName", "Example"}};
    edit.setVersion(version);
    ByteVector image;
    image.reserve(input->size() + ico.size() + 0x10000);
    image.assign(input->begin(), input->end());
    return edit.apply(std::move(image)).image.size();
}

void editImage(benchmark::State& state, const ByteVector& file) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(editOnce(file));
    }
}

void registerFile(const std::string& label, ByteVector bytes) {
    // A file the edit refuses is left out, with a line saying why.
    try {
        editOnce(bytes);
    } catch (const Kesto::Exceptions::KestoException& e) {
        benchmark::RegisterBenchmark(("Edit/" + label).c_str(),
                                     [what = std::string(e.what())](benchmark::State& state) {
                                         state.SkipWithError(what.c_str());
                                     });
        return;
    }
    benchmark::RegisterBenchmark(("Edit/" + label).c_str(), [bytes = std::move(bytes)](
                                                                benchmark::State& state) {
        editImage(state, bytes);
    })->Unit(benchmark::kMicrosecond);
}

// 65,535 sections laid over each other, each starting 16 bytes after the one before and
// reaching to the end: every translation's index is built from one sweep over them.
void HostileSectionIndex(benchmark::State& state) {
    static const ByteVector image = [] {
        KestoTest::ImageBuilder builder(32);
        for (std::uint32_t i = 0; i < 0xFFFF; ++i) {
            KestoTest::SectionOptions options;
            options.virtualSize = 0x100000 - 16 * i;
            options.rawSize = 0;
            builder.section(".s", 0x1000 + 16 * i, {}, options);
        }
        return builder.build().bytes;
    }();
    for (auto _ : state) {
        Kesto::PeHeader32 header;
        header.read(Kesto::ByteView(image), 0x80);
        benchmark::DoNotOptimize(header.getSectionWithRva(0x1000 + 16 * 30000));
    }
}
BENCHMARK(HostileSectionIndex)->Unit(benchmark::kMillisecond);

// The version part of the edit alone: the bench's changes on a fresh resource, and on one
// with the ten strings a compiler writes, read from its bytes and written back.
void versionChanges(Kesto::VersionInfo& info) {
    info.setFileVersion(Kesto::VersionNumber{{1, 2, 3, 4}});
    info.setString(std::string_view("FileVersion"), std::string_view("1.2.3.4"));
    info.setString(std::string_view("CompanyName"), std::string_view("Example Ltd"));
    info.setString(std::string_view("FileDescription"), std::string_view("Edited"));
    info.setString(std::string_view("ProductName"), std::string_view("Example"));
}

void VersionEditNew(benchmark::State& state) {
    for (auto _ : state) {
        Kesto::VersionInfo info = Kesto::VersionInfo::createDefault(1033);
        versionChanges(info);
        benchmark::DoNotOptimize(info.build());
    }
}
BENCHMARK(VersionEditNew);

void VersionEditExisting(benchmark::State& state) {
    static const ByteVector resource = [] {
        Kesto::VersionInfo info = Kesto::VersionInfo::createDefault(127);
        for (const char* key : {"Comments", "CompanyName", "FileDescription", "FileVersion",
                                "InternalName", "LegalCopyright", "LegalTrademarks",
                                "OriginalFilename", "ProductName", "ProductVersion"}) {
            info.setString(std::string_view(key), std::string_view(" "));
        }
        return info.build();
    }();
    for (auto _ : state) {
        Kesto::VersionInfo info = Kesto::VersionInfo::parse(resource);
        versionChanges(info);
        benchmark::DoNotOptimize(info.build());
    }
}
BENCHMARK(VersionEditExisting);

}  // namespace

int main(int argc, char** argv) {
    registerFile("MinGWLike32", smallProgram(32));
    registerFile("MinGWLike64", smallProgram(64));
    for (const char* sample : {"icons32.exe", "icons64.dll"}) {
        registerFile(sample, readAll(std::string(KESTO_SAMPLES_DIR) + "/" + sample));
    }
    if (const char* files = std::getenv("KESTO_EDIT_BENCH_FILES")) {
        std::string list = files;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            const std::string path = list.substr(start, end - start);
            if (!path.empty()) {
                registerFile(path.substr(path.find_last_of('/') + 1), readAll(path));
            }
            start = end + 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
