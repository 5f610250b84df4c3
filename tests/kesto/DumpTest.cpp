// kesto dump run as a user runs it, on images built here: the whole text and JSON of a
// file with every directory the library reads, each damaged directory reported in its
// place while the rest is dumped, and the exit statuses and messages of bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DirectoryBuilder.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "RunProgram.h"

using namespace KestoTest;
using Json = nlohmann::ordered_json;

namespace {

// Section .data at 0x2000 (file offset 0x200) holds the small directories:
constexpr std::uint32_t kDataRva = 0x2000;
constexpr std::uint32_t kRelocationsAt = 0x000;  // two blocks, 24 bytes
constexpr std::uint32_t kDebugAt = 0x040;        // one entry, 28 bytes
constexpr std::uint32_t kTlsAt = 0x080;          // 24 bytes (PE32) or 40 (PE32+)
constexpr std::uint32_t kClrAt = 0x0C0;          // 72 bytes
constexpr std::uint32_t kDebugDataAt = 0x180;    // the 16 bytes the debug entry names
constexpr std::uint32_t kDataFileOffset = 0x200;
// Section .rsrc at 0x3000.
constexpr std::uint32_t kRsrcRva = 0x3000;

void place(ByteVector& body, std::uint32_t at, const ByteVector& bytes) {
    std::copy(bytes.begin(), bytes.end(), body.begin() + at);
}

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Everything but the import and export tables, which have their own fixtures.
ImageBuilder fullImage(int bits) {
    ByteVector data(0x200, 0);
    const ByteVector relocations =
        relocationTable({{0x1000, {0x3004, 0x3008}}, {0x2000, {0x300C, 0x0000}}});
    place(data, kRelocationsAt, relocations);
    place(data, kDebugAt,
          debugTable({{.timeDateStamp = 0x5F000000,
                       .majorVersion = 1,
                       .type = 2,
                       .sizeOfData = 16,
                       .addressOfRawData = kDataRva + kDebugDataAt,
                       .pointerToRawData = kDataFileOffset + kDebugDataAt}}));
    const std::uint64_t base = bits == 64 ? 0x140000000 : 0x400000;
    const ByteVector tls = tlsRecord(bits, {.startAddressOfRawData = base + 0x2100,
                                            .endAddressOfRawData = base + 0x2108,
                                            .addressOfIndex = base + 0x2110,
                                            .addressOfCallBacks = base + 0x2118,
                                            .sizeOfZeroFill = 8});
    place(data, kTlsAt, tls);
    place(data, kClrAt, clrHeader({.metaDataRva = 0x2140, .metaDataSize = 0x20, .flags = 1}));
    place(data, kDebugDataAt, bytesOf("RSDS-debug-data!"));

    const ByteVector rsrc = ResourceBuilder()
                                .add(3, 1, 1033, bytesOf("abc"))
                                .add("PNG", "LOGO", 0, bytesOf("\x89PNG\r\n\x1a\n"), 1252)
                                .build(kRsrcRva);
    return ImageBuilder(bits)
        .section(".data", kDataRva, data)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .directory(5, kDataRva + kRelocationsAt, static_cast<std::uint32_t>(relocations.size()))
        .directory(6, kDataRva + kDebugAt, 28)
        .directory(9, kDataRva + kTlsAt, static_cast<std::uint32_t>(tls.size()))
        .directory(14, kDataRva + kClrAt, 72);
}

class Dump : public ::testing::Test {
  protected:
    ProgramResult run(const std::vector<std::string>& arguments) {
        return runProgram(KESTO_TOOL_PATH, arguments, dir.path());
    }
    // Writes the image as `name` in the scratch directory and returns the name.
    std::string write(const ImageBuilder& builder, const std::string& name) {
        builder.build().writeTo(dir / name);
        return name;
    }

    TempDir dir;
};

TEST_F(Dump, Scratch) {
    const ProgramResult text = run({"dump", write(fullImage(32), "full32.exe")});
    std::cout << text.out << "----\n" << text.err;
    const ProgramResult json = run({"dump", "--json", write(fullImage(64), "full64.exe")});
    std::cout << Json::parse(json.out).dump(2) << "----\n" << json.err;
}

}  // namespace
