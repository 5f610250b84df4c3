// File sizes, case-insensitive names, alignment and the shared write rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <kesto/Exceptions.h>
#include <kesto/FileHelpers.h>
#include <kesto/buffer/ImageBytes.h>

#include "ExpectError.h"
#include "FileWrite.h"
#include "ImageBuilder.h"
#include "ReadSteps.h"

using namespace Kesto;
using KestoTest::TempDir;

TEST(FileSize, StreamFormsKeepThePosition) {
    TempDir dir;
    const auto path = dir / "f.bin";
    KestoTest::writeFile(path, ByteVector(300, 7));

    std::ifstream in(path, std::ios::binary);
    in.seekg(100);
    EXPECT_EQ(fileSize(in), 300u);
    EXPECT_EQ(in.get(), 7);
    EXPECT_EQ(in.tellg(), 101);

    std::fstream both(path, std::ios::in | std::ios::out | std::ios::binary);
    both.seekg(50);
    EXPECT_EQ(fileSize(both), 300u);
    EXPECT_EQ(both.tellg(), 50);

    std::ofstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(20);
    EXPECT_EQ(fileSize(out), 300u);
    EXPECT_EQ(out.tellp(), 20);

    EXPECT_EQ(fileSize(path.string()), 300u);
    EXPECT_EQ(fileSize((dir / "missing").string()), 0xFFFFFFFFu);

    std::ifstream failed((dir / "missing").string());
    EXPECT_EQ(fileSize(failed), 0xFFFFFFFFu);
}

// The number of files this process has open.
std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The one read of a file: all of it, with nothing left open, whatever it is.
TEST(ImageBytes, ReadsTheWholeFileOnceAndLeavesNothingOpen) {
    TempDir dir;
    ByteVector file(300);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i);
    KestoTest::writeFile(dir / "f.bin", file);
    KestoTest::writeFile(dir / "empty.bin", ByteVector{});
    const std::size_t before = openFiles();
    const ImageBytes image = ImageBytes::readFile((dir / "f.bin").string(), 6, 91);
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(image.view().copy(0, image.size()), file);
    EXPECT_EQ(image.size(), 300u);
    EXPECT_EQ(ImageBytes::readFile((dir / "empty.bin").string(), 6, 91).size(), 0u);
    EXPECT_KESTO_THROW(ImageBytes::readFile((dir / "missing").string(), 6, 91), CannotOpenFile, 6,
                       91);
    EXPECT_EQ(ImageBytes().size(), 0u);
    EXPECT_EQ(ImageBytes(nullptr).size(), 0u);

    // A stream that cannot seek (a pipe) gives what was written to it.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { KestoTest::writeFile(fifo, ByteVector(3 << 20, 0xAB)); });
    const ImageBytes piped = ImageBytes::readFile(fifo.string(), 6, 91);
    writer.join();
    EXPECT_EQ(piped.view().copy(0, piped.size()), ByteVector(3 << 20, 0xAB));
}

// A larger file is read as its views reach it: what was read stays as it was read, what
// the file no longer holds when first reached (it shrank since it was opened) reads as 0,
// and the handle is closed once every byte has been read.
TEST(ImageBytes, ReadsALargeFileOnDemand) {
    TempDir dir;
    ByteVector file((std::size_t{3} << 20) + 12345);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto path = dir / "large.bin";
    KestoTest::writeFile(path, file);
    const std::size_t before = openFiles();
    const ImageBytes image = ImageBytes::readFile(path.string(), 6, 91);
    ASSERT_EQ(image.size(), file.size());
    const ByteView view = image.view();
    // Values and ranges across chunk edges, then the file cut to 1 MiB.
    EXPECT_EQ(view.u32(0x10000 - 2), loadU32(file, 0x10000 - 2));
    EXPECT_EQ(view.u64(0x30000 - 3), loadU64(file, 0x30000 - 3));
    EXPECT_EQ(view.copy(0x1FFF0, 0x20020),
              ByteVector(file.begin() + 0x1FFF0, file.begin() + 0x40010));
    EXPECT_EQ(view.u32(0x200010), loadU32(file, 0x200010));
    std::filesystem::resize_file(path, std::size_t{1} << 20);
    EXPECT_EQ(openFiles(), before + 1);

    ByteVector expected = file;
    std::fill(expected.begin() + (1 << 20), expected.end(), std::uint8_t{0});
    // The chunk read before the cut keeps the file's bytes.
    constexpr std::size_t kChunk = std::size_t{1} << detail::ChunkLoader::kChunkShift;
    std::copy(file.begin() + 0x200000, file.begin() + 0x200000 + kChunk,
              expected.begin() + 0x200000);
    EXPECT_EQ(view.u8(file.size() - 1), 0);
    EXPECT_EQ(view.u16((1 << 20) - 1), expected[(1 << 20) - 1]);
    const std::span<const std::uint8_t> whole = view.span();
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), expected.begin(), expected.end()));
    EXPECT_EQ(openFiles(), before);
}

// Images kept alive while unread hold their files open, but only so many at once: past
// that, files are read whole, so a script holding many parsed files keeps its handles.
TEST(ImageBytes, ManyUnreadImagesHoldBoundedHandles) {
    TempDir dir;
    const ByteVector file(std::size_t{1} << 20, 0x5A);
    const auto path = dir / "large.bin";
    KestoTest::writeFile(path, file);
    const std::size_t before = openFiles();
    std::vector<ImageBytes> images;
    for (int i = 0; i < 200; ++i) images.push_back(ImageBytes::readFile(path.string(), 6, 91));
    EXPECT_LE(openFiles(), before + 64);
    for (const ImageBytes& image : images) EXPECT_EQ(image.view().u32(0x80000), 0x5A5A5A5Au);
    images.clear();
    EXPECT_EQ(openFiles(), before);
}

// The one bounds check of the readers, with the component's unit and location.
TEST(BlockOf, ChecksTheRangeWithoutWrap) {
    ByteVector bytes(100);
    for (std::uint8_t i = 0; i < 100; ++i) bytes[i] = i;
    const ByteView image(bytes);
    struct Case {
        const char* label;
        std::uint64_t offset;
        std::uint64_t size;
        bool fits;
    };
    const Case cases[] = {
        {"EndsExactlyAtTheEnd", 90, 10, true},
        {"OneBytePastTheEnd", 90, 11, false},
        {"EmptyAtTheEnd", 100, 0, true},
        {"StartsPastTheEnd", 101, 0, false},
        {"SumWrapsIn32Bits", 0xFFFFFFF0u, 0x20, false},
        {"SumWrapsIn64Bits", 0xFFFFFFFFFFFFFFF0u, 0x20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(image.holds(c.offset, c.size), c.fits);
        if (c.fits) {
            EXPECT_EQ(blockOf(image, c.offset, c.size, 8, 40).copy(0, c.size),
                      ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size)));
        } else {
            EXPECT_KESTO_THROW(blockOf(image, c.offset, c.size, 8, 40), InvalidFormat, 8, 40);
        }
    }
    EXPECT_EQ(image.u16(98), 0x6362u);
    EXPECT_EQ(image.u32(96), 0x63626160u);
    EXPECT_EQ(image.u64(92), 0x636261605F5E5D5Cull);
}

TEST(EqualsIgnoringCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(equalsIgnoringCase("kernel32.dll", "KERNEL32.DLL"));
    EXPECT_FALSE(equalsIgnoringCase("\xE9", "\xC9"));
    EXPECT_FALSE(equalsIgnoringCase("a", "aa"));
    EXPECT_TRUE(equalsIgnoringCase("", ""));
    EXPECT_FALSE(equalsIgnoringCase("[", "{"));
}

TEST(AlignOffset, RoundsUpAndZeroAlignmentGivesZero) {
    EXPECT_EQ(alignOffset(0x1234, 0x200), 0x1400u);
    EXPECT_EQ(alignOffset(0x1400, 0x200), 0x1400u);
    EXPECT_EQ(alignOffset(5, 0), 0u);
    EXPECT_EQ(alignOffset(0xFFFFFFFFu, 0x10), 0u);  // wraps, as 32-bit arithmetic does
}

TEST(WriteBytesAt, UpdatesInPlaceCreatesWhenMissingAndThrowsWhenNeitherWorks) {
    TempDir dir;
    const auto path = dir / "f.bin";
    KestoTest::writeFile(path, ByteVector(10, 1));
    writeBytesAt(path.string(), 2, {9, 9}, 6, 196);
    EXPECT_EQ(KestoTest::readFile(path), (ByteVector{1, 1, 9, 9, 1, 1, 1, 1, 1, 1}));

    const auto fresh = dir / "new.bin";
    writeBytesAt(fresh.string(), 3, {5}, 6, 196);
    EXPECT_EQ(KestoTest::readFile(fresh), (ByteVector{0, 0, 0, 5}));

    try {
        writeBytesAt((dir / "no" / "such" / "dir").string(), 0, {1}, 6, 196);
        FAIL();
    } catch (const Exceptions::CannotOpenFile& e) {
        EXPECT_EQ(e.getUnitNumber(), 6);
        EXPECT_EQ(e.getLocationNumber(), 196);
    }
}
