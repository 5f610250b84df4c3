// FileEdit's save, which reads the headers and sections only and copies the overlay
// from the input into the new file: the same bytes as the whole file written from
// memory, by the kernel's copy and by the buffer it falls back to; a file that changed
// since open refused; a copy cut short by a full disk leaving the target as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <kesto/FileEdit.h>
#include <kesto/PeFormat.h>

#include "FileCopy.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace KestoTest;
namespace fs = std::filesystem;
using Kesto::ResourceName;

namespace {

constexpr std::uint32_t kRsrcRva = 0x3000;

ByteVector pattern(std::size_t size, std::uint8_t seed) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

struct Shape {
    const char* name;
    std::size_t overlay;      // bytes behind the sections
    bool certificate;         // a certificate table behind them, stripped
    bool checksum;            // a checksum to recompute over the whole new file
    std::size_t newResource;  // the resource set: large ones move the overlay
};

Image imageOf(const Shape& shape) {
    ResourceBuilder resources;
    resources.add(10u, 1u, 1033, pattern(100, 1));
    const ByteVector rsrc = resources.build(kRsrcRva);
    ImageBuilder builder(64);
    builder.section(".text", 0x1000, ByteVector(0x40, 0xC3))
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()));
    // An odd size, so that the checksum's words straddle the pieces.
    if (shape.overlay != 0) builder.overlay(pattern(shape.overlay, 3)).symbolTableInOverlay(5);
    if (shape.certificate) builder.certificate(pattern(0x88, 9));
    if (shape.checksum) builder.checksum();
    return builder.build();
}

// Restores the kernel copy when a test ends, however it ends.
struct KernelCopy {
    explicit KernelCopy(bool enabled) { Kesto::fileio::useKernelCopy(enabled); }
    ~KernelCopy() { Kesto::fileio::useKernelCopy(true); }
};

// Copies in pieces of `bytes` (each sent to the disk before the next) until the test ends.
struct CopyPiece {
    explicit CopyPiece(std::uint64_t bytes) { Kesto::fileio::setCopyPiece(bytes); }
    ~CopyPiece() { Kesto::fileio::setCopyPiece(0); }
};

TEST(StreamedSave, WritesTheBytesOfTheWholeFileEditByEitherCopy) {
    const Shape shapes[] = {
        {"no overlay", 0, false, false, 50},
        {"overlay", 300001, false, false, 50},
        {"overlay, checksum", 300001, false, true, 50},
        {"overlay, signature stripped, checksum", 300001, true, true, 50},
        {"overlay moved by a grown section, signature stripped", 300001, true, false, 20000},
        {"overlay moved, checksum", 77777, false, true, 70000},
    };
    for (const bool kernel : {true, false}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + (kernel ? ", kernel copy" : ", buffer copy"));
            const KernelCopy copy(kernel);
            // Pieces smaller than the overlays, of a size no page size divides.
            const CopyPiece piece(100001);
            TempDir dir;
            const Image image = imageOf(shape);
            image.writeTo(dir / "app.exe");

            auto edit = Kesto::FileEdit::open((dir / "app.exe").string());
            edit.setResource(ResourceName::fromId(10), ResourceName::fromId(2),
                             pattern(shape.newResource, 5));
            edit.stripSignature(shape.certificate);
            const Kesto::ImageWriteResult whole = edit.build();
            const Kesto::ImageWritePlan plan = edit.plan();
            // Only the overlay is left in the input; the head is as small as the sections.
            EXPECT_EQ(plan.size, whole.image.size());
            EXPECT_EQ(plan.tail.empty(), shape.overlay == 0);
            EXPECT_LE(plan.head.size(), image.layout.overlay + shape.newResource + 0x400);
            EXPECT_EQ(plan.layout, whole.layout);
            EXPECT_EQ(plan.checksumUpdated, shape.checksum);
            EXPECT_EQ(plan.signatureStripped, shape.certificate);

            edit.save(dir / "out.exe");
            EXPECT_EQ(readFile(dir / "out.exe"), whole.image);
            // Over the input itself, and once more from the saved file.
            edit.save();
            EXPECT_EQ(readFile(dir / "app.exe"), whole.image);
            edit.save();
            EXPECT_EQ(readFile(dir / "app.exe"), edit.build().image);
        }
    }
}

TEST(StreamedSave, AFileThatChangedSinceOpenIsRefusedAndTheTargetKept) {
    const Shape shape{"overlay", 5000, false, false, 50};
    const Image image = imageOf(shape);
    ByteVector otherOverlay = image.bytes;
    otherOverlay.back() ^= 0xFF;
    struct Case {
        const char* name;
        void (*change)(const fs::path& file, const ByteVector& other);
    };
    const Case cases[] = {
        {"rewritten in place with the same size",
         [](const fs::path& file, const ByteVector& other) {
             const auto stamp = fs::last_write_time(file);
             writeFile(file, other);
             fs::last_write_time(file, stamp + std::chrono::seconds(1));
         }},
        {"cut", [](const fs::path& file, const ByteVector&) { fs::resize_file(file, 4000); }},
#ifndef _WIN32  // Windows gives no file number to tell the two apart
        {"replaced by another of the same size and time",
         [](const fs::path& file, const ByteVector& other) {
             const auto stamp = fs::last_write_time(file);
             writeFile(file.string() + ".new", other);
             fs::last_write_time(file.string() + ".new", stamp);
             fs::rename(file.string() + ".new", file);
         }},
#endif
    };
    for (const Case& c : cases) {
        for (const bool planFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (planFirst ? ", after the plan" : ", before it"));
            TempDir dir;
            image.writeTo(dir / "app.exe");
            writeFile(dir / "out.exe", ByteVector(10, 1));
            auto edit = Kesto::FileEdit::open((dir / "app.exe").string());
            edit.setResource(ResourceName::fromId(10), ResourceName::fromId(2), pattern(50, 5));
            std::optional<Kesto::ImageWritePlan> plan;
            if (planFirst) plan = edit.plan();
            c.change(dir / "app.exe", otherOverlay);
            try {
                if (plan) {
                    edit.write(*plan, dir / "out.exe");
                } else {
                    edit.save(dir / "out.exe");
                }
                ADD_FAILURE() << "saved";
            } catch (const Kesto::FileError& error) {
                EXPECT_EQ(error.getLocationNumber(), Kesto::kLocationFileChanged) << error.text();
            }
            EXPECT_EQ(readFile(dir / "out.exe"), ByteVector(10, 1));
        }
    }
}

#ifndef _WIN32
// A full disk (here a file size limit, the tool's signal handling turning SIGXFSZ into
// a failed write) in the middle of the overlay's copy leaves the target as it was.
TEST(StreamedSave, ACopyCutShortByAFullDiskLeavesTheTarget) {
    for (const bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel copy" : "buffer copy");
        const KernelCopy copy(kernel);
        TempDir dir;
        imageOf({"overlay", 200000, false, false, 50}).writeTo(dir / "app.exe");
        const ByteVector old = readFile(dir / "app.exe");
        auto edit = Kesto::FileEdit::open((dir / "app.exe").string());
        edit.setResource(ResourceName::fromId(10), ResourceName::fromId(2), pattern(50, 5));
        const Kesto::ImageWritePlan plan = edit.plan();

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool failed = false;
        try {
            edit.write(plan, dir / "app.exe", Kesto::SignalCleanup::RemoveTemporary);
        } catch (const Kesto::FileError& error) {
            failed = true;
            EXPECT_EQ(error.getLocationNumber(), Kesto::kLocationFileReplaceFailed);
            EXPECT_NE(error.text().find("cannot write"), std::string::npos) << error.text();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(failed);
        EXPECT_EQ(readFile(dir / "app.exe"), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}
#endif

}  // namespace
