// Windowed reads give the bytes that a seek and a read of the stream give.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileIo.h"
#include "FileWindow.h"
#include "ImageBuilder.h"

using namespace Kesto;
using KestoTest::TempDir;

namespace {

constexpr std::uint32_t kCap = FileWindow::kCapacity;

// Bytes that differ from their neighbours and from the bytes one window further on.
ByteVector pattern(std::uint32_t size) {
    ByteVector bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

ByteVector slice(const ByteVector& bytes, std::uint32_t offset, std::uint32_t count) {
    return {bytes.begin() + offset, bytes.begin() + offset + count};
}

}  // namespace

TEST(FileWindow, ReadsWhatTheStreamReads) {
    TempDir dir;
    const std::uint32_t size = 3 * kCap + 123;
    const ByteVector file = pattern(size);
    const std::string path = (dir / "f").string();
    KestoTest::writeFile(path, file);

    struct Case {
        const char* label;
        std::uint32_t offset;
        std::uint32_t count;
    };
    // In this order on one window, so each case starts from the window the last one left.
    const Case cases[] = {
        {"StartOfTheFile", 0, 10},
        {"InsideTheWindow", 100, 50},
        {"EndsExactlyAtTheWindowEnd", kCap - 10, 10},
        {"OneBytePastTheWindowEnd", kCap - 10, 11},
        {"BackBeforeTheWindow", 5, 5},
        {"WholeWindow", 0, kCap},
        {"LargerThanTheWindow", 1, kCap + 1},
        {"SmallReadAfterTheLargeBlock", 2, 3},
        {"LastByteOfTheFile", size - 1, 1},
        {"EndsAtTheEndOfTheFile", size - 300, 300},
        {"NothingAtTheEndOfTheFile", size, 0},
    };
    std::ifstream stream(path, std::ios::binary);
    FileWindow window(stream, fileSize(stream));
    std::ifstream plain(path, std::ios::binary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(window.read(c.offset, c.count), slice(file, c.offset, c.count));
        EXPECT_EQ(window.read(c.offset, c.count), readBytes(plain, c.offset, c.count));
    }
}

TEST(FileWindow, FromEndsAtTheWindowAndAtTheGivenSize) {
    TempDir dir;
    const ByteVector file = pattern(2 * kCap + 50);
    const std::string path = (dir / "f").string();
    KestoTest::writeFile(path, file);
    std::ifstream stream(path, std::ios::binary);
    FileWindow window(stream, fileSize(stream));

    auto bytes = window.from(10);
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), slice(file, 10, kCap));
    bytes = window.from(kCap - 1);  // the last byte of that window
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), slice(file, kCap - 1, 11));
    bytes = window.from(2 * kCap + 49);  // the last byte of the file
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), slice(file, 2 * kCap + 49, 1));

    // A size below the file's, as a 32-bit size of a larger file comes out, is the end.
    std::ifstream again(path, std::ios::binary);
    FileWindow shorter(again, 20);
    bytes = shorter.from(5);
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), slice(file, 5, 15));
}

TEST(FileWindow, BytesAFileThatShrankNoLongerHoldsAreZero) {
    TempDir dir;
    const ByteVector file = pattern(2 * kCap);
    const std::string path = (dir / "f").string();
    KestoTest::writeFile(path, file);
    std::ifstream stream(path, std::ios::binary);
    FileWindow window(stream, fileSize(stream));
    ASSERT_EQ(window.read(0, 10), slice(file, 0, 10));  // fills the first window
    std::ifstream plain(path, std::ios::binary);

    std::filesystem::resize_file(path, kCap + 10);
    // Nothing of the earlier window may show through where the short read left off.
    ByteVector expected = slice(file, kCap, 10);
    expected.resize(20, 0);
    EXPECT_EQ(window.read(kCap, 20), expected);
    EXPECT_EQ(readBytes(plain, kCap, 20), expected);
}
