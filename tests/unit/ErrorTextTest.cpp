// The words for the library's exceptions: class names, the phrase of a throw site taken
// from a real read, and the class's phrase for a site that has none of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <kesto/ErrorText.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

TEST(ErrorText, ClassNamesByCodeAndTheBaseForOtherCodes) {
    // Codes 1 to 10 belong to the derived classes. 11 and -1 lie just outside the known codes and
    // fall back to the base name instead of failing.
    const struct {
        std::int32_t code;
        const char* name;
    } cases[] = {{0, "KestoException"},
                 {1, "CannotOpenFile"},
                 {2, "InvalidFormat"},
                 {8, "InvalidOffset"},
                 {10, "ResourceTypeDoesNotExist"},
                 {11, "KestoException"},
                 {-1, "KestoException"}};
    for (const auto& c : cases) EXPECT_EQ(exceptionClassName(c.code), c.name) << c.code;
}

// A read that throws, described through the exception it threw: the phrase belongs to
// the site the library really throws from, for both widths.
TEST(ErrorText, AReadsThrowSiteHasItsOwnPhrase) {
    constexpr std::uint32_t kRva = 0x2000;
    const struct {
        const char* name;
        std::uint32_t directory;
        std::uint32_t size;
        // Taking the base class PeFile lets one table of reads serve both the 32-bit and the
        // 64-bit file.
        std::function<bool(PeFile&)> read;
        const char* text;
    } cases[] = {
        {"DebugBelowOneEntry", kDebugDirectory, 27,
         [](PeFile& f) { return f.readDebugDirectory(); }, "the size is below one 28-byte entry"},
        {"ImportsBelowOneDescriptor", kImportTable, 19,
         [](PeFile& f) { return f.readImportDirectory(); },
         "the directory is smaller than one 20-byte descriptor"},
        {"RelocationsPastTheFile", kBaseRelocationTable, 0x10000,
         [](PeFile& f) { return f.readRelocationDirectory(); },
         "the table runs past the end of the file"},
        {"ResourcesPastTheFile", kResourceTable, 0x10000,
         [](PeFile& f) { return f.readResourceDirectory(); },
         "the directory runs past the end of the file"},
    };
    // Sizes 27 and 19 are one byte below the smallest entry, while 0x10000 is far more than a file
    // with a single 0x200-byte section can hold. Each case therefore trips one particular size
    // check.
    TempDir dir;
    for (int bits : {32, 64}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bits));
            const std::string path = ImageBuilder(bits)
                                         .section(".data", kRva, ByteVector(0x200))
                                         .directory(c.directory, kRva, c.size)
                                         .build()
                                         .writeTo(dir / c.name);
            // The width is not passed on: createPeFile has to return a file object that suits the
            // image just written.
            const auto file = createPeFile(path);
            ASSERT_NE(file, nullptr);
            // The headers must be read before any directory, since they hold its address and size.
            // Both calls stay outside the try block, so an exception from them fails the test
            // instead of being compared with the expected phrase.
            file->readDosHeader();
            file->readPeHeader();
            try {
                c.read(*file);
                // Without this line a read that returns normally would pass the case unnoticed.
                ADD_FAILURE() << "the read did not throw";
            } catch (const Exceptions::KestoException& e) {
                EXPECT_EQ(errorText(e), c.text);
            }
        }
    }
}

TEST(ErrorText, ASiteWithoutAPhraseIsDescribedByItsClass) {
    using namespace Exceptions;
    const struct {
        // Holding the base class by value slices each derived exception down to its numbers, so
        // the phrase has to come from code, unit and location, not from the dynamic type. The
        // plain KestoException, whose numbers match no class, shares the phrase of InvalidFormat.
        KestoException error;
        const char* text;
    } cases[] = {
        {CannotOpenFile(Units::ImportDirectory, 400), "the file cannot be opened"},
        {InvalidOffset(Units::PeHeader, 601), "an address or offset leads outside the file"},
        {InvalidFormat(Units::VersionInfo, 2201), "its bytes do not read as one"},
        {InvalidName(Units::ExportDirectory, 43), "no entry has the name or id asked for"},
        {KestoException(42, 99, 1), "its bytes do not read as one"},
        // A site with a phrase keeps it whatever the class.
        {CannotOpenFile(Units::DebugDirectory, 27), "the size is below one 28-byte entry"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.error), c.text) << c.text;
}
