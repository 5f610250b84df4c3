// File sizes, case-insensitive names, alignment and the shared write rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <kesto/Exceptions.h>

#include "ExpectError.h"
#include "FileIo.h"
#include "ImageBuilder.h"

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

TEST(SeekToEnd, AnswersTheSizeAndLeavesTheStreamAtTheEnd) {
    TempDir dir;
    const auto path = dir / "f.bin";
    KestoTest::writeFile(path, ByteVector(300, 7));
    {
        InputFile in(path.string(), 6, 91);
        EXPECT_EQ(seekToEnd(in.stream()), 300u);
        EXPECT_EQ(in.stream().tellg(), 300);
        EXPECT_EQ(readBytes(in.stream(), 298, 2), (ByteVector{7, 7}));
    }
    KestoTest::writeFile(path, {});
    {
        InputFile empty(path.string(), 6, 91);
        EXPECT_EQ(seekToEnd(empty.stream()), 0u);
    }
    std::ifstream failed((dir / "missing").string());
    EXPECT_EQ(seekToEnd(failed), 0xFFFFFFFFu);
}

// The one block read of the components: open, range check, read, each failure with the
// component's unit and its own location.
TEST(ReadFileBlock, ChecksTheRangeWithoutWrapAndReadsTheHeadAsked) {
    TempDir dir;
    const auto path = dir / "f.bin";
    ByteVector file(100);
    for (std::uint8_t i = 0; i < 100; ++i) file[i] = i;
    KestoTest::writeFile(path, file);
    const BlockSites sites{8, 35, 40};

    struct Case {
        const char* label;
        std::uint32_t offset;
        std::uint32_t size;
        bool fits;
    };
    const Case cases[] = {
        {"EndsExactlyAtTheEnd", 90, 10, true},
        {"OneBytePastTheEnd", 90, 11, false},
        {"EmptyAtTheEnd", 100, 0, true},
        {"StartsPastTheEnd", 101, 0, false},
        {"SumWrapsIn32Bits", 0xFFFFFFF0u, 0x20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.fits) {
            EXPECT_EQ(readFileBlock(path.string(), c.offset, c.size, sites),
                      ByteVector(file.begin() + c.offset, file.begin() + c.offset + c.size));
        } else {
            EXPECT_KESTO_THROW(readFileBlock(path.string(), c.offset, c.size, sites), InvalidFormat,
                               8, 40);
        }
    }
    // The whole block is checked, its head alone read.
    EXPECT_EQ(readFileBlock(path.string(), 10, 90, sites, 3), (ByteVector{10, 11, 12}));
    EXPECT_KESTO_THROW(readFileBlock(path.string(), 10, 91, sites, 3), InvalidFormat, 8, 40);
    EXPECT_KESTO_THROW(readFileBlock((dir / "missing").string(), 0, 0, sites), CannotOpenFile, 8,
                       35);
}

TEST(ReadHead, GivesWhatTheSizeCheckAndReadBytesWouldGive) {
    TempDir dir;
    const auto path = dir / "f.bin";
    KestoTest::writeFile(path, ByteVector{1, 2, 3, 4, 5});
    for (std::uint32_t length : {0u, 3u, 5u, 8u}) {
        SCOPED_TRACE(length);
        InputFile input(path.string(), 6, 91);
        std::uint32_t size = 0;
        ByteVector expected(length, 0);
        std::copy_n(ByteVector{1, 2, 3, 4, 5}.begin(), std::min<std::uint32_t>(length, 5),
                    expected.begin());
        EXPECT_EQ(readHead(input.stream(), length, size), expected);
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(readBytes(input.stream(), 3, 2), (ByteVector{4, 5}));  // the stream is good
    }

    // A stream that cannot seek: readBytes' seek fails and reads nothing, so readHead
    // gives zeros too, and the size of a failed seek.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { KestoTest::writeFile(fifo, ByteVector(100, 0xAB)); });
    {
        InputFile input(fifo.string(), 6, 91);
        std::uint32_t size = 0;
        EXPECT_EQ(readHead(input.stream(), 64, size), ByteVector(64, 0));
        EXPECT_EQ(size, 0xFFFFFFFFu);
        EXPECT_EQ(seekToEnd(input.stream()), 0xFFFFFFFFu);
        EXPECT_EQ(readBytes(input.stream(), 0, 4), ByteVector(4, 0));
    }
    writer.join();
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

TEST(InputFile, NestedAndFailedOpensAndOtherThreadsEachGetAWorkingStream) {
    TempDir dir;
    const auto a = dir / "a.bin", b = dir / "b.bin";
    KestoTest::writeFile(a, ByteVector{1, 2, 3});
    KestoTest::writeFile(b, ByteVector{4, 5});
    const std::size_t before = openFiles();
    {
        InputFile outer(a.string(), 6, 91);
        {
            InputFile inner(b.string(), 6, 91);  // the thread's stream is taken
            EXPECT_EQ(seekToEnd(inner.stream()), 2u);
            EXPECT_EQ(readBytes(inner.stream(), 0, 2), (ByteVector{4, 5}));
        }
        EXPECT_EQ(readBytes(outer.stream(), 1, 2), (ByteVector{2, 3}));
    }
    EXPECT_EQ(openFiles(), before);

    EXPECT_KESTO_THROW(InputFile((dir / "missing").string(), 6, 91), CannotOpenFile, 6, 91);
    {
        // After a failed open, and after reading to the end, the next read starts afresh.
        InputFile again(a.string(), 6, 91);
        EXPECT_EQ(readBytes(again.stream(), 0, 3), (ByteVector{1, 2, 3}));
        EXPECT_EQ(again.stream().get(), std::char_traits<char>::eof());
    }
    InputFile last(b.string(), 6, 91);
    EXPECT_EQ(readBytes(last.stream(), 0, 2), (ByteVector{4, 5}));

    ByteVector fromThread;
    std::thread([&] {
        InputFile other(a.string(), 6, 91);
        fromThread = readBytes(other.stream(), 0, 3);
    }).join();
    EXPECT_EQ(fromThread, (ByteVector{1, 2, 3}));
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
