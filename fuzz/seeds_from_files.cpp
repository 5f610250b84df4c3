// Turns real PE files into seeds for the fuzz targets: each file as it is for the
// targets that take a whole file, and for each directory target a copy whose bytes 4 to
// 15 (DOS header fields nothing checks) call that target's reader on the file's own
// directory, as the generated seeds do; the icon_group target gets the bytes of the
// file's icon and cursor groups. Files that are no PE image, or that lack a directory,
// give no seed for the targets that need it.
//
// Usage: fuzz_seeds_from_files OUTPUT_DIR FILE...   (writes OUTPUT_DIR/<target>/<name>)
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <type_traits>

#include <kesto/DosHeader.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/ResourceDirectory.h>

namespace {

namespace fs = std::filesystem;
using Kesto::ByteVector;

struct DirectoryTarget {
    const char* name;
    std::uint32_t index;  // data directory index
};

constexpr DirectoryTarget kDirectoryTargets[] = {
    {"resource_directory", Kesto::kResourceTable},
    {"relocation_directory", Kesto::kBaseRelocationTable},
    {"debug_directory", Kesto::kDebugDirectory},
    {"tls_directory", Kesto::kTlsTable},
    {"clr_header_directory", Kesto::kClrRuntimeHeader},
    {"import_directory", Kesto::kImportTable},
    {"export_directory", Kesto::kExportTable},
    {"bound_import_directory", Kesto::kBoundImportTable},
    {"iat_directory", Kesto::kImportAddressTable},
};

constexpr const char* kWholeFileTargets[] = {"dos_header", "pe_header", "pe_file", "quarvel"};

ByteVector readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const ByteVector& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void putU32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Writes the bytes of up to kGroupsPerFile icon and cursor groups of the resource
// directory at `entry` as icon_group seeds; the number written.
constexpr std::uint32_t kGroupsPerFile = 8;

int groupSeeds(const std::string& path, const Kesto::DataDirectoryEntry& entry,
               std::uint32_t offset, const fs::path& output, const std::string& name) {
    Kesto::ResourceDirectory resources;
    resources.read(path, offset, entry.Size, entry.VirtualAddress);
    int written = 0;
    for (const std::uint32_t type : {Kesto::kRtGroupIcon, Kesto::kRtGroupCursor}) {
        const std::uint32_t count = resources.getNumberOfResources(type);
        if (count == 0xFFFFFFFFu) {
            continue;
        }
        const std::uint32_t typeIndex = resources.getResourceTypeIndex(type);
        for (std::uint32_t i = 0; i < std::min(count, kGroupsPerFile); ++i) {
            ByteVector bytes;
            resources.getResourceDataByIndex(typeIndex, i, bytes);
            write(output / "icon_group" /
                      (name + "_" + std::to_string(type) + "_" + std::to_string(i)),
                  bytes);
            ++written;
        }
    }
    return written;
}

// Writes the seeds of one file of width `bits`; the number written.
template <int bits>
int seedsOf(const fs::path& input, const fs::path& output) {
    Kesto::DosHeader dos;
    dos.read(input.string());
    std::conditional_t<bits == 32, Kesto::PeHeader32, Kesto::PeHeader64> header;
    header.read(input.string(), dos.getLfanew());
    const ByteVector bytes = readFile(input);
    const std::string name = input.filename().string();
    int written = 0;
    for (const char* target : kWholeFileTargets) {
        write(output / target / name, bytes);
        ++written;
    }
    for (const DirectoryTarget& target : kDirectoryTargets) {
        const Kesto::DataDirectoryEntry entry = header.getDataDirectory(target.index);
        if (entry.VirtualAddress == 0 || entry.Size == 0 || bytes.size() < 16) {
            continue;
        }
        std::uint32_t offset = 0;
        try {
            offset = header.rvaToOffset(entry.VirtualAddress);
        } catch (const std::exception&) {
            continue;
        }
        ByteVector seed = bytes;
        putU32(seed, 4, offset);
        putU32(seed, 8, entry.Size);
        putU32(seed, 12, entry.VirtualAddress);
        write(output / target.name / name, seed);
        ++written;
        if (target.index == Kesto::kResourceTable) {
            try {
                written += groupSeeds(input.string(), entry, offset, output, name);
            } catch (const std::exception&) {
                // A resource directory that does not read gives no group seeds.
            }
        }
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: fuzz_seeds_from_files OUTPUT_DIR FILE...\n";
        return 2;
    }
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        try {
            switch (Kesto::detectFileType(argv[i])) {
                case 32:
                    written += seedsOf<32>(argv[i], argv[1]);
                    break;
                case 64:
                    written += seedsOf<64>(argv[i], argv[1]);
                    break;
                default:
                    break;  // no PE image: no seeds
            }
        } catch (const std::exception& error) {
            std::cerr << argv[i] << ": " << error.what() << '\n';
        }
    }
    std::cout << written << " seeds from " << (argc - 2) << " files\n";
    return 0;
}
