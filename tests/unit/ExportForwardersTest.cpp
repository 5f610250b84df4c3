// Recognising the exports that forward to another module.
#include <gtest/gtest.h>

#include <kesto/ExportForwarders.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "ExpectError.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::uint32_t kRva = 0x1000;

// Exports "Alloc", which forwards to "NTDLL.RtlAllocateHeap" (stored after the built
// directory, inside its size), "Code" at 0x5000, outside it, and "Last", which forwards
// too with a string that the directory's end cuts to "NTDLL.Rtl".
PeFile32 forwardingDll(const TempDir& dir) {
    const auto build = [](std::uint32_t forwarder, std::uint32_t last) {
        return buildExports(
            {"FWD.dll", 1, 0, {{forwarder, "Alloc"}, {0x5000, "Code"}, {last, "Last"}}}, kRva);
    };
    const std::uint32_t end = static_cast<std::uint32_t>(build(0, 0).bytes.size());
    ByteVector bytes = build(kRva + end, kRva + end + 22).bytes;
    for (const char c : std::string("NTDLL.RtlAllocateHeap\0NTDLL.RtlFree", 35)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    bytes.push_back(0);
    const Image image = ImageBuilder(32)
                            .section(".edata", kRva, bytes)
                            .directory(kExportTable, kRva, end + 22 + 9)
                            .build();
    PeFile32 file(image.writeTo(dir / "fwd.dll"));
    file.readDosHeader();
    file.readPeHeader();
    file.readExportDirectory();
    return file;
}

TEST(ExportForwarders, ReadsTheStringsOfForwardedExports) {
    TempDir dir;
    const PeFile32 file = forwardingDll(dir);
    const auto forwarders =
        readExportForwarders(file.getFileName(), file.getExportDirectory(), file.getPeHeader());
    EXPECT_EQ(forwarders,
              (std::vector<ExportForwarder>{{0, "NTDLL.RtlAllocateHeap"}, {2, "NTDLL.Rtl"}}));
}

}  // namespace
