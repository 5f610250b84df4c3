// A dump of bytes in memory against the dump of the same bytes as a file: the front ends
// that hold no file (the npm module) give the same record, the reason of an input that
// is no image included.
#include <gtest/gtest.h>

#include <string>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>

#include "ImageBuilder.h"

namespace {

using namespace KestoTest;

std::string jsonOf(const Kesto::Report::FileDump& dump, const Kesto::Report::DumpOptions& options) {
    std::string out;
    Kesto::Report::appendJson(out, dump, options);
    return out;
}

TEST(CollectBytes, GivesTheRecordOfTheSameBytesAsAFile) {
    Image noPeSignature = ImageBuilder(32).build();
    noPeSignature.putU8(noPeSignature.layout.peHeader, 'Q');
    Image lfanewPastTheEnd = ImageBuilder(32).build();
    lfanewPastTheEnd.truncate(0x90);
    const struct {
        const char* name;
        ByteVector bytes;
    } inputs[] = {
        {"Empty", {}},
        {"ShorterThanADosHeader", ByteVector(20, 'a')},
        {"NoMzSignature", ByteVector(200, 'a')},
        {"NoPeSignature", noPeSignature.bytes},
        {"NtHeadersPastTheEnd", lfanewPastTheEnd.bytes},
        {"UnknownMagic", ImageBuilder(32).magic(0x0107).build().bytes},
        {"Pe32", ImageBuilder(32).section(".data", 0x1000, ByteVector(0x200, 7)).build().bytes},
        {"Pe32Plus", ImageBuilder(64).build().bytes},
    };
    const TempDir dir;
    const Kesto::Report::DumpOptions options;
    for (const auto& input : inputs) {
        const std::string path = (dir / input.name).string();
        writeFile(path, input.bytes);
        const std::string fromFile =
            jsonOf(Kesto::Report::collectInput(path, "x.exe", options), options);
        const std::string fromBytes = jsonOf(
            Kesto::Report::collectBytes(Kesto::ImageBytes(input.bytes), "x.exe", options), options);
        EXPECT_EQ(fromBytes, fromFile) << input.name;
    }
}

}  // namespace
