// The quarvel binary run as a user runs it: exact standard output, exit status and
// every byte of every icon file, in scratch directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "RunProgram.h"

using namespace KestoTest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRsrcRva = 0x3000;

// A PE image whose only section is the resource section the builder lays out.
Image imageWithResources(int bits, const ResourceBuilder& resources) {
    const ByteVector rsrc = resources.build(kRsrcRva);
    return ImageBuilder(bits)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .build();
}

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// What quarvel writes for one group entry: the fixed header, the entry's first 12
// bytes, the image offset 22, then the image.
ByteVector expectedIcon(const ByteVector& group, std::size_t entry, const ByteVector& image) {
    ByteVector out{0, 0, 1, 0, 1, 0};
    const std::size_t at = 6 + 14 * entry;
    // GCC 12 -O2: memcpy out of bounds in the inlined insert
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    out.insert(out.end(), group.begin() + static_cast<std::ptrdiff_t>(at),
               group.begin() + static_cast<std::ptrdiff_t>(at + 12));
    KESTO_GCC12_FALSE_POSITIVE_END
    out.insert(out.end(), {22, 0, 0, 0});
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// What quarvel prints for an input with `icons` icons and one group of `entries`, all
// of which it writes.
std::string oneGroupLines(const std::string& path, std::size_t icons,
                          const std::vector<GroupEntry>& entries) {
    const std::string base = path.substr(path.rfind('/') + 1);
    std::string lines = "Opening file: " + path + "\n" + std::to_string(icons) +
                        " icons found in 1 icon groups.\nReading icon group 1.\n";
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const std::string number = std::to_string(j + 1);
        lines += "Reading icon " + number + ".\nWriting icon " + number + " to file icons/" + base +
                 "_" + std::to_string(entries[j].id) + ".ico.\n";
    }
    return lines + "\n";
}

// Which quarvel runs: the tool itself (one thread per core), or the tests' build of it
// on a given number of threads. Every run must print and write the same.
struct Threads {
    const char* name;
    const char* program;
    const char* count;  // QUARVEL_TEST_THREADS; null: unset
};

void PrintTo(const Threads& threads, std::ostream* out) { *out << threads.name; }

class Quarvel : public ::testing::TestWithParam<Threads> {
  protected:
    void SetUp() override { fs::create_directory(dir / "icons"); }

    ProgramResult run(const std::vector<std::string>& arguments) {
        if (GetParam().count != nullptr) {
            setenv("QUARVEL_TEST_THREADS", GetParam().count, 1);
        } else {
            unsetenv("QUARVEL_TEST_THREADS");
        }
        ProgramResult result = runProgram(GetParam().program, arguments, dir.path());
        EXPECT_EQ(result.err, "") << "quarvel writes nothing to standard error";
        return result;
    }
    ByteVector icon(const std::string& name) { return readFile(dir / "icons" / name); }
    std::size_t iconCount() {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "icons"), {}));
    }

    TempDir dir;
    const ByteVector small = makeBitmapIcon(16, 0xFF3366CC);
    const ByteVector large = makeBitmapIcon(32, 0xFF3366CC);
    const ByteVector png = makePngIcon(256, 0xFF3366CC);
};

TEST_P(Quarvel, WrongArgumentCountPrintsUsageAndExitsWithOne) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"-f"}, {"-f", "a.exe", "b.exe"}}) {
        const ProgramResult result = run(arguments);
        EXPECT_EQ(result.out, "usage: quarvel <[-f filename]|[-d directory]>\n");
        EXPECT_EQ(result.exitStatus, 1);
    }
}

TEST_P(Quarvel, UnknownModeIsReportedWithExitZero) {
    for (const char* mode : {"-F", "--f", "-x"}) {
        const ProgramResult result = run({mode, "a.exe"});
        EXPECT_EQ(result.out,
                  "Invalid first parameter\nusage: quarvel <[-f filename]|[-d directory]>\n");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_P(Quarvel, MissingFileIsNotAValidPeFileWithoutAnEmptyLine) {
    const ProgramResult result = run({"-f", "missing.exe"});
    EXPECT_EQ(result.out, "Opening file: missing.exe\nNot a valid PE file\n");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_P(Quarvel, ExtractsEveryIconOfEveryGroupOfBothWidths) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const ByteVector first =
            makeIconGroup({{16, 16, 32, static_cast<std::uint32_t>(small.size()), 1},
                           {32, 32, 32, static_cast<std::uint32_t>(large.size()), 2},
                           {0, 0, 32, static_cast<std::uint32_t>(png.size()), 3}});
        const ByteVector second =
            makeIconGroup({{16, 16, 32, static_cast<std::uint32_t>(small.size()), 7}});
        ResourceBuilder resources;
        resources.add(3u, 1u, 1033, small)
            .add(3u, 2u, 1033, large)
            .add(3u, 3u, 1033, png)
            .add(3u, 7u, 1033, small)
            .add(14u, "MAINICON", 1033, first)
            .add(14u, 200u, 1033, second)
            .add(16u, 1u, 1033, ByteVector(40, 1));
        const std::string name = bits == 32 ? "tool.exe" : "tool64.dll";
        imageWithResources(bits, resources).writeTo(dir / name);

        const ProgramResult result = run({"-f", name});
        EXPECT_EQ(result.out, "Opening file: " + name +
                                  "\n"
                                  "4 icons found in 2 icon groups.\n"
                                  "Reading icon group 1.\n"
                                  "Reading icon 1.\n"
                                  "Writing icon 1 to file icons/" +
                                  name +
                                  "_1.ico.\n"
                                  "Reading icon 2.\n"
                                  "Writing icon 2 to file icons/" +
                                  name +
                                  "_2.ico.\n"
                                  "Reading icon 3.\n"
                                  "Writing icon 3 to file icons/" +
                                  name +
                                  "_3.ico.\n"
                                  "Reading icon group 2.\n"
                                  "Reading icon 1.\n"
                                  "Writing icon 1 to file icons/" +
                                  name +
                                  "_7.ico.\n"
                                  "\n");
        EXPECT_EQ(icon(name + "_1.ico"), expectedIcon(first, 0, small));
        EXPECT_EQ(icon(name + "_2.ico"), expectedIcon(first, 1, large));
        EXPECT_EQ(icon(name + "_3.ico"), expectedIcon(first, 2, png));
        EXPECT_EQ(icon(name + "_7.ico"), expectedIcon(second, 0, small));
    }
}

TEST_P(Quarvel, BackslashesBecomeSlashesAndTheBaseNameNamesTheIcons) {
    fs::create_directory(dir / "sub");
    const ByteVector group = makeIconGroup({{16, 16, 32, 4, 32512}});
    ResourceBuilder resources;
    resources.add(3u, 32512u, 0, ByteVector{1, 2, 3, 4}).add(14u, 1u, 0, group);
    imageWithResources(32, resources).writeTo(dir / "sub" / "a.exe");

    const ProgramResult result = run({"-f", "sub\\a.exe"});
    EXPECT_EQ(result.out,
              "Opening file: sub/a.exe\n1 icons found in 1 icon groups.\nReading icon group 1.\n"
              "Reading icon 1.\nWriting icon 1 to file icons/a.exe_32512.ico.\n\n");
    EXPECT_EQ(icon("a.exe_32512.ico"), expectedIcon(group, 0, {1, 2, 3, 4}));
}

TEST_P(Quarvel, FilesWithoutIconsOrWithoutGroupsHaveNoIcons) {
    ResourceBuilder onlyIcons, onlyGroups, other;
    onlyIcons.add(3u, 1u, 0, small);
    onlyGroups.add(14u, 1u, 0, makeIconGroup({{16, 16, 32, 4, 1}}));
    other.add(16u, 1u, 0, ByteVector(8, 0));
    imageWithResources(32, onlyIcons).writeTo(dir / "a.exe");
    imageWithResources(64, onlyGroups).writeTo(dir / "b.exe");
    imageWithResources(32, other).writeTo(dir / "c.exe");
    ImageBuilder(32).section(".text", 0x1000, ByteVector(16, 0)).build().writeTo(dir / "d.exe");
    for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe"}) {
        EXPECT_EQ(run({"-f", name}).out,
                  std::string("Opening file: ") + name + "\nNo icons found.\n\n");
    }
    EXPECT_EQ(iconCount(), 0u);
}

TEST_P(Quarvel, DamagedResourceDirectoryIsNotAValidPeFileWithAnEmptyLine) {
    // The resource entry points at an address that no section holds.
    ImageBuilder(32)
        .section(".rsrc", kRsrcRva, ByteVector(64, 0))
        .directory(2, 0x9000, 64)
        .build()
        .writeTo(dir / "a.exe");
    EXPECT_EQ(run({"-f", "a.exe"}).out, "Opening file: a.exe\nNot a valid PE file.\n\n");
}

TEST_P(Quarvel, MissingIconsDirectoryGivesOneLinePerIconAndWritesNothing) {
    fs::remove(dir / "icons");
    ResourceBuilder resources;
    resources.add(3u, 1u, 0, small)
        .add(3u, 2u, 0, large)
        .add(14u, 1u, 0, makeIconGroup({{16, 16, 32, 4, 1}, {32, 32, 32, 4, 2}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    const ProgramResult result = run({"-f", "a.exe"});
    EXPECT_EQ(result.out,
              "Opening file: a.exe\n2 icons found in 1 icon groups.\nReading icon group 1.\n"
              "Reading icon 1.\n"
              "Couldn't open file: icons/a.exe_1.ico. Make sure the icons subdirectory exists.\n"
              "Reading icon 2.\n"
              "Couldn't open file: icons/a.exe_2.ico. Make sure the icons subdirectory exists.\n"
              "\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_FALSE(fs::exists(dir / "icons"));
}

TEST_P(Quarvel, GroupDataShapes) {
    // A group whose count says 3 but holds two whole entries and half a third; one with
    // a count of 0; one shorter than its header; and one id named by two groups.
    ByteVector cut = makeIconGroup({{16, 16, 32, 4, 1}, {16, 16, 32, 4, 2}, {16, 16, 32, 4, 3}});
    cut.resize(6 + 14 * 2 + 7);
    ResourceBuilder resources;
    resources.add(3u, 1u, 0, ByteVector{1})
        .add(3u, 2u, 0, ByteVector{2})
        .add(3u, 3u, 0, ByteVector{})
        .add(14u, 1u, 0, cut)
        .add(14u, 2u, 0, makeIconGroup({}))
        .add(14u, 3u, 0, ByteVector{0, 0, 1})
        .add(14u, 4u, 0, makeIconGroup({{1, 1, 1, 0, 3}}))
        .add(14u, 5u, 0, makeIconGroup({{2, 2, 2, 0, 3}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    EXPECT_EQ(run({"-f", "a.exe"}).out,
              "Opening file: a.exe\n3 icons found in 5 icon groups.\n"
              "Reading icon group 1.\n"
              "Reading icon 1.\nWriting icon 1 to file icons/a.exe_1.ico.\n"
              "Reading icon 2.\nWriting icon 2 to file icons/a.exe_2.ico.\n"
              "Reading icon group 2.\n"
              "Reading icon group 3.\n"
              "Reading icon group 4.\n"
              "Reading icon 1.\nWriting icon 1 to file icons/a.exe_3.ico.\n"
              "Reading icon group 5.\n"
              "Reading icon 1.\nWriting icon 1 to file icons/a.exe_3.ico.\n"
              "\n");
    EXPECT_EQ(iconCount(), 3u);
    // The later group's write replaced the earlier one; an empty icon is header alone.
    const ByteVector replaced = icon("a.exe_3.ico");
    ASSERT_EQ(replaced.size(), 22u);
    EXPECT_EQ(replaced[6], 2);
}

TEST_P(Quarvel, GroupNamingAMissingIconEndsTheFileAndTheWalkGoesOn) {
    ResourceBuilder resources;
    resources.add(3u, 1u, 0, ByteVector{9, 9})
        .add(14u, 1u, 0, makeIconGroup({{16, 16, 32, 2, 1}, {16, 16, 32, 2, 5}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    writeFile(dir / "b.exe", bytesOf("just text\n"));
    EXPECT_EQ(run({"-d", "."}).out,
              "Opening file: ./a.exe\n1 icons found in 1 icon groups.\nReading icon group 1.\n"
              "Reading icon 1.\nWriting icon 1 to file icons/a.exe_1.ico.\n"
              "Reading icon 2.\nNot a valid PE file.\n\n"
              "Opening file: ./b.exe\nNot a valid PE file\n"
              "No files with extension *.dll found.\n");
    EXPECT_EQ(icon("a.exe_1.ico").size(), 24u);
}

TEST_P(Quarvel, DirectoryWalkOrderCaseAndKinds) {
    fs::create_directory(dir / "in");
    ResourceBuilder resources;
    resources.add(3u, 1u, 0, ByteVector{1}).add(14u, 1u, 0, makeIconGroup({{16, 16, 32, 1, 1}}));
    imageWithResources(64, resources).writeTo(dir / "in" / "lib.DLL");
    imageWithResources(32, resources).writeTo(dir / "in" / "B.EXE");
    writeFile(dir / "in" / "a.exe", bytesOf("MZ but no more"));
    writeFile(dir / "in" / "readme.txt", bytesOf("text"));
    fs::create_directory(dir / "in" / "c.exe");  // a directory whose name matches

    const std::string icons =
        "1 icons found in 1 icon groups.\nReading icon group 1.\nReading icon 1.\n";
    const std::string expected = "Opening file: in//B.EXE\n" + icons +
                                 "Writing icon 1 to file icons/B.EXE_1.ico.\n\n" +
                                 "Opening file: in//a.exe\nNot a valid PE file\n"
                                 "Opening file: in//c.exe\nNot a valid PE file\n"
                                 "Opening file: in//lib.DLL\n" +
                                 icons + "Writing icon 1 to file icons/lib.DLL_1.ico.\n\n";
    // A trailing slash is kept, so every joined path has two.
    EXPECT_EQ(run({"-d", "in/"}).out, expected);
    EXPECT_EQ(run({"-d", "in\\"}).out, expected);
}

TEST_P(Quarvel, DirectoryWithoutMatchesOrThatCannotBeListed) {
    fs::create_directory(dir / "dlls");
    ResourceBuilder resources;
    resources.add(16u, 1u, 0, ByteVector{1});
    imageWithResources(32, resources).writeTo(dir / "dlls" / "x.dll");
    EXPECT_EQ(run({"-d", "dlls"}).out,
              "No files with extension *.exe found.\n"
              "Opening file: dlls/x.dll\nNo icons found.\n\n");
    const ProgramResult missing = run({"-d", "nowhere"});
    EXPECT_EQ(missing.out,
              "No files with extension *.exe found.\nNo files with extension *.dll found.\n");
    EXPECT_EQ(missing.exitStatus, 0);
}

TEST_P(Quarvel, FilesLeftInIconsAreWrittenOverThroughLinksAndTheLaterInputWins) {
    // Inputs whose icon files all lead to one file, through symbolic links and a hard
    // link: the file ends as the last input in the walk wrote it, cut to its length, its
    // permissions kept, its links still links. The first input writes 1,000 icons of
    // its own before its shared one. Threads take the inputs eight at a time, so run at
    // once, the second eight are done long before the first input gets there (even on
    // two threads): the late write must not stay.
    fs::create_directory(dir / "in");
    writeFile(dir / "icons" / "shared.ico", ByteVector(1000, 0xEE));
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir / "icons" / "shared.ico", readWrite);
    constexpr std::uint16_t kOwnIcons = 1000;
    constexpr std::size_t kInputs = 16;
    std::string expected;
    ByteVector lastGroup, lastImage;
    for (std::size_t k = 0; k < kInputs; ++k) {
        const std::string name = "i" + std::to_string(10 + k) + ".exe";
        // Earlier inputs have larger icons, so a write that is not cut shows.
        const ByteVector image(300 - 10 * k, static_cast<std::uint8_t>(k));
        std::vector<GroupEntry> entries;
        ResourceBuilder resources;
        if (k == 0) {
            for (std::uint16_t id = 2; id < 2 + kOwnIcons; ++id) {
                entries.push_back({16, 16, 32, 1, id});
                resources.add(3u, id, 0, ByteVector{1});
            }
        }
        entries.push_back(
            {16, 16, static_cast<std::uint16_t>(k), static_cast<std::uint32_t>(image.size()), 1});
        const ByteVector group = makeIconGroup(entries);
        resources.add(3u, 1u, 0, image).add(14u, 1u, 0, group);
        imageWithResources(k % 2 == 0 ? 32 : 64, resources).writeTo(dir / "in" / name);
        const fs::path link = dir / "icons" / (name + "_1.ico");
        if (k == 3) {
            fs::create_hard_link(dir / "icons" / "shared.ico", link);
        } else {
            fs::create_symlink("shared.ico", link);
        }

        expected += oneGroupLines("in/" + name, entries.size(), entries);
        lastGroup = group;
        lastImage = image;
    }
    expected += "No files with extension *.dll found.\n";

    EXPECT_EQ(run({"-d", "in"}).out, expected);
    EXPECT_EQ(icon("shared.ico"), expectedIcon(lastGroup, 0, lastImage));
    EXPECT_EQ(fs::status(dir / "icons" / "shared.ico").permissions(), readWrite);
    EXPECT_TRUE(fs::is_symlink(dir / "icons" / "i10.exe_1.ico"));
    EXPECT_EQ(fs::hard_link_count(dir / "icons" / "shared.ico"), 2u);
    EXPECT_EQ(iconCount(), kInputs + 1 + kOwnIcons);
}

TEST_P(Quarvel, AFileCreatedThroughALinkToAMissingFileEndsAsTheLaterEntryWroteIt) {
    // Links left in icons/ that lead nowhere yet: the file of icon 1 leads to that of
    // icon 2 (written later), and the file of icon 4 to that of icon 3 (written
    // earlier). One thread makes icon 2's file through icon 1's link and then writes
    // icon 2 over it, and writes icon 4 over the file icon 3 made: whichever thread
    // creates a file, the later entry's bytes stay. 200 icons of their own come first,
    // so that the files behind the links are on their way before the links are followed.
    fs::create_directory(dir / "in");
    fs::create_symlink("a.exe_2.ico", dir / "icons" / "a.exe_1.ico");
    fs::create_symlink("a.exe_3.ico", dir / "icons" / "a.exe_4.ico");
    std::vector<GroupEntry> entries;
    ResourceBuilder resources;
    for (std::uint16_t id = 10; id < 210; ++id) {
        entries.push_back({16, 16, 32, 1, id});
        resources.add(3u, id, 0, ByteVector{1});
    }
    std::vector<ByteVector> images;
    for (std::uint16_t id = 1; id <= 4; ++id) {
        images.push_back(ByteVector(100u - 10u * id, static_cast<std::uint8_t>(id)));
        entries.push_back({16, 16, id, static_cast<std::uint32_t>(images.back().size()), id});
        resources.add(3u, id, 0, images.back());
    }
    const ByteVector group = makeIconGroup(entries);
    resources.add(14u, 1u, 0, group);
    imageWithResources(32, resources).writeTo(dir / "in" / "a.exe");

    EXPECT_EQ(run({"-d", "in"}).out, oneGroupLines("in/a.exe", entries.size(), entries) +
                                         "No files with extension *.dll found.\n");
    EXPECT_EQ(icon("a.exe_2.ico"), expectedIcon(group, 201, images[1]));
    EXPECT_EQ(icon("a.exe_3.ico"), expectedIcon(group, 203, images[3]));
    EXPECT_TRUE(fs::is_symlink(dir / "icons" / "a.exe_1.ico"));
    EXPECT_TRUE(fs::is_symlink(dir / "icons" / "a.exe_4.ico"));
    EXPECT_EQ(iconCount(), entries.size());
}

TEST_P(Quarvel, InputThatPrintsMoreThanItMayHoldBackStillPrintsInTurn) {
    // c.exe makes more output than a thread may hold back while it waits for its turn
    // (one group naming one icon 9,000 times prints about 600 KB): it puts its output
    // out itself, but only once that of the slow a.exe and of the b*.exe, which come
    // before it, is out. Threads take the inputs eight at a time: c.exe starts the
    // second eight.
    fs::create_directory(dir / "in");
    std::vector<GroupEntry> slow, loud(9000, GroupEntry{16, 16, 32, 1, 1}),
        quiet{{16, 16, 32, 1, 1}};
    ResourceBuilder slowResources, loudResources, quietResources;
    for (std::uint16_t id = 1; id <= 1000; ++id) {
        slow.push_back({16, 16, 32, 1, id});
        slowResources.add(3u, id, 0, ByteVector{1});
    }
    slowResources.add(14u, 1u, 0, makeIconGroup(slow));
    loudResources.add(3u, 1u, 0, ByteVector{2}).add(14u, 1u, 0, makeIconGroup(loud));
    quietResources.add(3u, 1u, 0, ByteVector{3}).add(14u, 1u, 0, makeIconGroup(quiet));
    imageWithResources(32, slowResources).writeTo(dir / "in" / "a.exe");
    std::string expected = oneGroupLines("in/a.exe", 1000, slow);
    const auto addQuiet = [&](const std::string& name) {
        imageWithResources(32, quietResources).writeTo(dir / "in" / name);
        expected += oneGroupLines("in/" + name, 1, quiet);
    };
    for (int k = 1; k <= 7; ++k) addQuiet("b" + std::to_string(k) + ".exe");
    imageWithResources(64, loudResources).writeTo(dir / "in" / "c.exe");
    expected += oneGroupLines("in/c.exe", 1, loud);
    addQuiet("d.exe");
    addQuiet("e.exe");
    expected += "No files with extension *.dll found.\n";

    EXPECT_EQ(run({"-d", "in"}).out, expected);
    EXPECT_EQ(icon("c.exe_1.ico").size(), 23u);
}

INSTANTIATE_TEST_SUITE_P(Threads, Quarvel,
                         ::testing::Values(Threads{"Tool", QUARVEL_PATH, nullptr},
                                           Threads{"OneThread", QUARVEL_THREADS_PATH, "1"},
                                           Threads{"FourThreads", QUARVEL_THREADS_PATH, "4"}),
                         [](const ::testing::TestParamInfo<Threads>& run) {
                             return std::string(run.param.name);
                         });

}  // namespace
