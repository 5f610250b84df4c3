// The built kesto binary's extract command run as a user runs it, in scratch
// directories: the files written, byte for byte, what goes to standard output and
// standard error, and the exit status.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <filesystem>
#include <set>

#include <kesto/PeHeader.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "RunProgram.h"

using namespace KestoTest;
namespace fs = std::filesystem;

namespace {

// Each test fills a ResourceBuilder, wraps the section in a small PE image and writes it to the
// fixture's scratch directory, where run() starts the program. Expected files are put together
// here by icoFile, concat and the append helpers, independently of the tool. Tests of damaged
// input patch the section's bytes through entryAt, target and putU32 before the image is built
// around them. The expected exit status is 0 for a run that at most warns, 1 when an input or
// output fails, and 2 for wrong usage.
constexpr std::uint32_t kRsrcRva = 0x3000;
constexpr std::uint32_t kEnglish = 1033, kGerman = 1031;

// Takes finished section bytes, so that a test can damage them first. Directory 2 is the resource
// entry of the PE data directories; it covers the whole section here.
Image imageWithSection(int bits, const ByteVector& rsrc) {
    return ImageBuilder(bits)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .build();
}

// Data entries hold addresses relative to the image, not to the section, so build() must get the
// same address at which imageWithSection places the bytes.
Image imageWithResources(int bits, const ResourceBuilder& resources) {
    return imageWithSection(bits, resources.build(kRsrcRva));
}

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// Keeps the low 16 bits, lowest byte first, and drops the rest of the value.
void appendU16(ByteVector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(ByteVector& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An .ico file as any viewer reads it: the directory of 16-byte entries, then the images.
struct IcoImage {
    std::uint8_t size;  // width and height, 0 for 256
    std::uint16_t bits;
    // Not owned: the image must outlive the icoFile call.
    const ByteVector* bytes;
};
// Writes the whole directory before the images, so each offset is worked out ahead of the bytes it
// points to. The sizes come from the images themselves.
ByteVector icoFile(const std::vector<IcoImage>& images) {
    ByteVector out{0, 0, 1, 0};
    appendU16(out, static_cast<std::uint32_t>(images.size()));
    // With three images the first starts at 6 + 48 = 54; the loop then adds each image's size.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const IcoImage& image : images) {
        // Width, height, a colour count of 0 and a reserved byte. One size serves for both sides,
        // so this helper can describe square images only.
        out.insert(out.end(), {image.size, image.size, 0, 0});
        appendU16(out, 1);
        appendU16(out, image.bits);
        appendU32(out, sizeOf(*image.bytes));
        appendU32(out, offset);
        offset += sizeOf(*image.bytes);
    }
    for (const IcoImage& image : images) {
        out.insert(out.end(), image.bytes->begin(), image.bytes->end());
    }
    return out;
}

// A cursor group of one entry: wWidth, wHeight (both masks), wPlanes, wBitCount,
// dwBytesInRes, nID.
ByteVector cursorGroup(std::uint16_t size, std::uint16_t id, std::uint32_t bytes) {
    ByteVector out{0, 0, 2, 0, 1, 0};
    appendU16(out, size);
    appendU16(out, 2 * size);
    appendU16(out, 1);
    // One bit on purpose, although the fixture's cursor image has 32: the colour count of 0
    // expected in the .cur file must come from the image's header, not from here.
    appendU16(out, 1);
    appendU32(out, bytes);
    appendU16(out, id);
    return out;
}

ByteVector concat(const ByteVector& a, const ByteVector& b) {
    ByteVector out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Each test gets its own fixture and so its own scratch directory; files from one test cannot be
// seen by another. The images are members because the expected files refer to them by pointer.
class Extract : public ::testing::Test {
  protected:
    // Puts "extract" in front of the arguments and runs the program in the scratch directory, so
    // relative names in the arguments, and the paths the tool prints, start there.
    ProgramResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{"extract"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return runProgram(KESTO_TOOL_PATH, full, dir.path());
    }
    // The names of the files in `sub` (a directory below the scratch one), sorted.
    std::set<std::string> filesIn(const std::string& sub) {
        std::set<std::string> names;
        // Subdirectories are listed as well as files, which lets a test check that nothing
        // unexpected was made. The iterator throws when the directory does not exist, so a caller
        // that may find none has to ask first.
        for (const auto& entry : fs::directory_iterator(dir / sub)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    ByteVector file(const std::string& name) { return readFile(dir / name); }

    TempDir dir;
    const ByteVector small = makeBitmapIcon(16, 0xFF3366CC);
    const ByteVector large = makeBitmapIcon(32, 0xFF3366CC);
    const ByteVector largeGerman = makeBitmapIcon(32, 0xFFCC3333);
    const ByteVector png = makePngIcon(256, 0xFF3366CC);
    const ByteVector cursorImage = makeBitmapIcon(32, 0xFF000000);
    // Built from cursorImage, which must stay declared above it, since members are initialised in
    // the order of their declaration.
    const ByteVector cursor = concat({3, 0, 9, 0}, cursorImage);  // hotspot (3, 9)
};

TEST_F(Extract, EveryGroupInEveryLanguageBecomesOneFileOfBothWidths) {
    // 32 gives a PE32 image and 64 a PE32+ one; the resources inside are the same.
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const ByteVector mainGroup = makeIconGroup({{16, 16, 32, sizeOf(small), 1},
                                                    {32, 32, 32, sizeOf(large), 2},
                                                    {0, 0, 32, sizeOf(png), 3}});
        ResourceBuilder resources;
        // Only icon 2 is stored in German as well. The German group must therefore mix one German
        // image with two English ones. The version resource, type 16, must not be written without
        // --type.
        resources.add(3u, 1u, kEnglish, small)
            .add(3u, 2u, kEnglish, large)
            .add(3u, 2u, kGerman, largeGerman)
            .add(3u, 3u, kEnglish, png)
            .add(1u, 4u, kEnglish, cursor)
            .add(14u, "MAINICON", kEnglish, mainGroup)
            .add(14u, "MAINICON", kGerman, mainGroup)
            .add(14u, 200u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
            .add(12u, 5u, kEnglish, cursorGroup(32, 4, sizeOf(cursor)))
            .add(16u, 1u, kEnglish, ByteVector(40, 1));
        const std::string name = bits == 32 ? "tool.exe" : "tool64.dll";
        imageWithResources(bits, resources).writeTo(dir / name);

        const ProgramResult result = run({"-o", "out" + std::to_string(bits), name});
        const std::string out = "out" + std::to_string(bits) + "/" + name;
        // The lines follow the order in which the resources were stored: type 14 before type 12,
        // and English before German although 1033 is the greater number. Standard output holds the
        // paths and nothing else.
        EXPECT_EQ(result.out, out + "_group_icon_MAINICON_1033.ico\n" + out +
                                  "_group_icon_MAINICON_1031.ico\n" + out +
                                  "_group_icon_200_1033.ico\n" + out +
                                  "_group_cursor_5_1033.cur\n");
        EXPECT_EQ(result.err, "[1/1] " + name +
                                  ": 4 files written\n"
                                  "kesto extract: 1 file read, 4 resources written, 0 files "
                                  "skipped\n");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(filesIn("out" + std::to_string(bits)).size(), 4u);

        EXPECT_EQ(file(out + "_group_icon_MAINICON_1033.ico"),
                  icoFile({{16, 32, &small}, {32, 32, &large}, {0, 32, &png}}));
        // German where the image has it, else the image's first stored language.
        EXPECT_EQ(file(out + "_group_icon_MAINICON_1031.ico"),
                  icoFile({{16, 32, &small}, {32, 32, &largeGerman}, {0, 32, &png}}));
        EXPECT_EQ(file(out + "_group_icon_200_1033.ico"), icoFile({{16, 32, &small}}));

        // 32 x 32 at 32 bits, as the image's header says, and the hotspot (3, 9).
        ByteVector expectedCursor{0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 3, 0, 9, 0};
        // The size leaves out the 4 hotspot bytes that come first in the resource.
        appendU32(expectedCursor, sizeOf(cursorImage));
        // One 6-byte header and one 16-byte entry put the image at 22.
        appendU32(expectedCursor, 22);
        EXPECT_EQ(file(out + "_group_cursor_5_1033.cur"), concat(expectedCursor, cursorImage));
    }
}

TEST_F(Extract, GroupNamingAMissingImageKeepsTheRestAndWarns) {
    ResourceBuilder resources;
    // Icon 9 does not exist. Group 1 still has icon 1 to write, while group 2 is left with no
    // image at all.
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish,
             makeIconGroup({{16, 16, 32, sizeOf(small), 1}, {32, 32, 32, 100, 9}}))
        .add(14u, 2u, kEnglish, makeIconGroup({{32, 32, 32, 100, 9}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");

    // Without -o the files go to the directory the program runs in.
    const ProgramResult result = run({"a.exe"});
    EXPECT_EQ(result.out, "a.exe_group_icon_1_1033.ico\n");
    // Three warnings: one for each entry that names icon 9, and one more because group 2 ends up
    // without a file. Warnings alone leave the exit status at 0.
    EXPECT_EQ(result.err,
              "a.exe: warning: group_icon 1 language 1033: entry 2 (icon 9): the file has no "
              "such icon; left out\n"
              "a.exe: warning: group_icon 2 language 1033: entry 1 (icon 9): the file has no "
              "such icon; left out\n"
              "a.exe: warning: group_icon 2 language 1033: no image to write; no file written\n"
              "[1/1] a.exe: 1 file written, 3 warnings\n"
              "kesto extract: 1 file read, 1 resource written, 0 files skipped, 3 warnings\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(file("a.exe_group_icon_1_1033.ico"), icoFile({{16, 32, &small}}));
}

TEST_F(Extract, ChosenTypesAreWrittenRawAndBitmapsGetAFileHeader) {
    const ByteVector bitmap = [] {
        // 52 bytes in all. The single row takes 4 bytes for its one pixel, since DIB rows are
        // padded to a multiple of four.
        ByteVector dib(40 + 8 + 4, 0);  // a 1-bit 1x1 image: header, two colours, one row
        dib[0] = 40;
        dib[4] = 1;
        dib[8] = 1;
        dib[12] = 1;
        dib[14] = 1;
        return dib;
    }();
    const ByteVector manifest = bytesOf("<?xml version='1.0'?><assembly/>");
    ResourceBuilder resources;
    // Seven resources of six types, with numbers and strings both as types and as names, so that
    // each way of choosing a type and an extension has something to work on.
    resources.add(3u, 1u, kEnglish, small)
        .add(3u, 2u, kEnglish, png)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(2u, 7u, kEnglish, bitmap)
        .add(24u, 1u, kEnglish, manifest)
        .add(10u, "DATA", 0u, ByteVector{1, 2, 3})
        .add("PNG", "LOGO", kEnglish, png);
    imageWithResources(32, resources).writeTo(dir / "a.exe");

    ProgramResult result = run({"-o", "o", "--type", "manifest", "--type", "bitmap", "--type",
                                "PNG", "--type", "10", "--type", "icon", "a.exe"});
    EXPECT_EQ(result.exitStatus, 0);
    // The icon group is absent because its type was not asked for. The two icons differ in
    // extension since one holds a bitmap and the other a PNG.
    EXPECT_EQ(filesIn("o"),
              (std::set<std::string>{"a.exe_icon_1_1033.dib", "a.exe_icon_2_1033.png",
                                     "a.exe_bitmap_7_1033.bmp", "a.exe_manifest_1_1033.manifest",
                                     "a.exe_rcdata_DATA_0.bin", "a.exe_PNG_LOGO_1033.png"}));
    ByteVector bmp{'B', 'M'};
    appendU32(bmp, 14 + sizeOf(bitmap));
    appendU32(bmp, 0);
    // The pixels start after the file header, the info header and two 4-byte colours: 14 + 40 + 8
    // = 62.
    appendU32(bmp, 14 + 40 + 8);
    EXPECT_EQ(file("o/a.exe_bitmap_7_1033.bmp"), concat(bmp, bitmap));
    EXPECT_EQ(file("o/a.exe_icon_1_1033.dib"), small);
    EXPECT_EQ(file("o/a.exe_icon_2_1033.png"), png);
    EXPECT_EQ(file("o/a.exe_manifest_1_1033.manifest"), manifest);
    EXPECT_EQ(file("o/a.exe_rcdata_DATA_0.bin"), (ByteVector{1, 2, 3}));
    EXPECT_EQ(file("o/a.exe_PNG_LOGO_1033.png"), png);

    // --raw: nothing assembled; without --type, groups and their images as stored.
    result = run({"-o", "raw", "--raw", "a.exe"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(filesIn("raw"),
              (std::set<std::string>{"a.exe_icon_1_1033.dib", "a.exe_icon_2_1033.png",
                                     "a.exe_group_icon_1_1033.bin"}));
    EXPECT_EQ(file("raw/a.exe_group_icon_1_1033.bin"),
              makeIconGroup({{16, 16, 32, sizeOf(small), 1}}));
    // With --raw even a bitmap stays as stored: no file header is put in front, and the extension
    // is .dib instead of .bmp.
    result = run({"-o", "rawbmp", "--raw", "--type", "2", "a.exe"});
    EXPECT_EQ(filesIn("rawbmp"), (std::set<std::string>{"a.exe_bitmap_7_1033.dib"}));
    EXPECT_EQ(file("rawbmp/a.exe_bitmap_7_1033.dib"), bitmap);

    // all: every type, each by its rule.
    result = run({"-o", "all", "--type", "all", "a.exe"});
    // One file for each of the seven resources added above.
    EXPECT_EQ(filesIn("all").size(), 7u);
    EXPECT_TRUE(filesIn("all").count("a.exe_group_icon_1_1033.ico"));

    // --type takes one value or one comma list per use, never the files after it, and a
    // type it does not know is a usage error.
    imageWithResources(64, resources).writeTo(dir / "b.exe");
    struct Form {
        std::vector<std::string> arguments;
        int exitStatus;
        std::set<std::string> written;
    };
    const std::set<std::string> manifests = {"a.exe_manifest_1_1033.manifest",
                                             "b.exe_manifest_1_1033.manifest"};
    const std::set<std::string> bitmapAndManifest = {"a.exe_bitmap_7_1033.bmp",
                                                     "a.exe_manifest_1_1033.manifest"};
    // LOGO is the name of a resource and not of a type, so that form succeeds and writes nothing.
    // One unknown word refuses a whole comma list, even though bitmap would be valid. In the last
    // form --type takes a.exe as its value, which is no known type.
    for (const Form& form : {
             Form{{"--type", "manifest", "a.exe", "b.exe"}, 0, manifests},
             Form{{"--type=manifest", "a.exe", "b.exe"}, 0, manifests},
             Form{{"--type", "bitmap,manifest", "a.exe"}, 0, bitmapAndManifest},
             Form{{"--type", "bitmap", "--type", "24", "a.exe"}, 0, bitmapAndManifest},
             Form{{"--type", "name:LOGO", "a.exe"}, 0, {}},
             Form{{"--type", "nonsense", "a.exe"}, 2, {}},
             Form{{"--type", "bitmap,version2", "a.exe"}, 2, {}},
             Form{{"--type", "a.exe"}, 2, {}},
         }) {
        // Files left by the form before would otherwise count as written by this one.
        fs::remove_all(dir / "forms");
        std::vector<std::string> arguments = {"-o", "forms"};
        arguments.insert(arguments.end(), form.arguments.begin(), form.arguments.end());
        const ProgramResult formResult = run(arguments);
        const std::string shown = form.arguments[1];
        EXPECT_EQ(formResult.exitStatus, form.exitStatus) << shown << formResult.err;
        // A refused run may leave no output directory, and filesIn would throw on a missing one.
        EXPECT_EQ(fs::exists(dir / "forms") ? filesIn("forms") : std::set<std::string>{},
                  form.written)
            << shown;
        if (form.exitStatus == 2) {
            EXPECT_NE(formResult.err.find("not a resource type"), std::string::npos)
                << shown << formResult.err;
        }
    }
}

// The resources of an image are written whatever its machine.
TEST_F(Extract, ImagesOfEveryMachineAreRead) {
    ResourceBuilder resources;
    resources.add(24u, 1u, kEnglish, bytesOf("<assembly/>"));
    for (const auto& [name, machine] :
         {std::pair{"arm64.exe", 0xAA64}, std::pair{"arm64ec.exe", 0xA641}}) {
        Image image = imageWithResources(64, resources);
        // The machine is the first field of the file header, so the two bytes at its start are
        // replaced. The rest stays an ordinary PE32+ image.
        image.putU16(image.layout.fileHeader, static_cast<std::uint16_t>(machine));
        image.writeTo(dir / name);
    }
    const ProgramResult result = run({"--type", "manifest", "arm64.exe", "arm64ec.exe"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "arm64.exe_manifest_1_1033.manifest\narm64ec.exe_manifest_1_1033.manifest\n");
}

TEST_F(Extract, LanguageChoosesOneLanguageOfEveryResource) {
    ResourceBuilder resources;
    // Both languages get the same group bytes, so a German image in the output can only come from
    // the choice of language.
    const ByteVector group = makeIconGroup({{32, 32, 32, sizeOf(large), 2}});
    resources.add(3u, 2u, kEnglish, large)
        .add(3u, 2u, kGerman, largeGerman)
        .add(14u, 1u, kEnglish, group)
        .add(14u, 1u, kGerman, group)
        .add(24u, 1u, kGerman, bytesOf("<assembly/>"));
    imageWithResources(32, resources).writeTo(dir / "a.exe");

    // 0x407 is 1031. The choice applies to each type asked for: the group's English version is
    // left out, and the manifest is stored in German only.
    const ProgramResult result =
        run({"--language", "0x407", "--type", "14", "--type", "24", "a.exe"});
    EXPECT_EQ(result.out, "a.exe_group_icon_1_1031.ico\na.exe_manifest_1_1031.manifest\n");
    EXPECT_EQ(file("a.exe_group_icon_1_1031.ico"), icoFile({{32, 32, &largeGerman}}));
}

TEST_F(Extract, StringNamesAreMadeSafeAndNeverCollideOrLeaveTheDirectory) {
    // The two groups hold different images, so the contents show which of two clashing names a
    // file belongs to.
    const ByteVector group = makeIconGroup({{16, 16, 32, sizeOf(small), 1}});
    const ByteVector other = makeIconGroup({{32, 32, 32, sizeOf(large), 2}});
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small)
        .add(3u, 2u, kEnglish, large)
        .add(14u, "../../up", kEnglish, group)
        .add(14u, "A/B", kEnglish, group)
        .add(14u, "a\\b", kEnglish, other)
        .add(14u, std::string("tab\there\x01:*"), kEnglish, group)
        .add("../T", "/abs", kEnglish, ByteVector{7});
    imageWithResources(32, resources).writeTo(dir / "a.exe");

    const ProgramResult result = run({"-o", "out/sub", "--type", "14", "--type", "../T", "a.exe"});
    EXPECT_EQ(result.exitStatus, 0);
    // "A/B" and "a\b" become A_B and a_b, which are equal where case is ignored, so the later one
    // gets ~2 in front of its extension. In the tab name the tab, the control byte, the colon and
    // the star each become one underscore. The type's own name is cleaned the same way as the
    // resource's.
    EXPECT_EQ(filesIn("out/sub"),
              (std::set<std::string>{
                  "a.exe_group_icon_.._.._up_1033.ico", "a.exe_group_icon_A_B_1033.ico",
                  "a.exe_group_icon_a_b_1033~2.ico", "a.exe_group_icon_tab_here____1033.ico",
                  "a.exe_.._T__abs_1033.bin"}));
    EXPECT_EQ(file("out/sub/a.exe_group_icon_A_B_1033.ico"), icoFile({{16, 32, &small}}));
    EXPECT_EQ(file("out/sub/a.exe_group_icon_a_b_1033~2.ico"), icoFile({{32, 32, &large}}));
    // Nothing was written beside or above the output directory.
    EXPECT_EQ(filesIn("."), (std::set<std::string>{"a.exe", "out"}));
    EXPECT_EQ(filesIn("out"), (std::set<std::string>{"sub"}));
}

TEST_F(Extract, SameBaseNameFromTwoDirectoriesKeepsBothFilesApart) {
    // The two inputs hold different images, so files that were swapped or written over would show.
    for (const auto& [sub, image] : {std::pair{"one", &small}, std::pair{"two", &large}}) {
        fs::create_directory(dir / sub);
        ResourceBuilder resources;
        // The group states 16 x 16 for both images. Icon entries copy the group's dimensions,
        // which is why the large image is expected with 16 below.
        resources.add(3u, 1u, kEnglish, *image)
            .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(*image), 1}}));
        imageWithResources(32, resources).writeTo(dir / sub / "tool.exe");
    }
    const ProgramResult result = run({"-o", "o", "one/tool.exe", "two/tool.exe"});
    // The first input keeps its plain name; the second takes its folder in front, because the
    // names would otherwise be equal.
    EXPECT_EQ(result.out,
              "o/tool.exe_group_icon_1_1033.ico\no/two+tool.exe_group_icon_1_1033.ico\n");
    EXPECT_EQ(file("o/tool.exe_group_icon_1_1033.ico"), icoFile({{16, 32, &small}}));
    EXPECT_EQ(file("o/two+tool.exe_group_icon_1_1033.ico"), icoFile({{16, 32, &large}}));
}

// Inputs read on several threads give the same files, names and messages as one thread:
// same-named inputs, a skipped one and a missing one among them.
TEST_F(Extract, JobsWriteWhatOneThreadWrites) {
    std::vector<std::string> inputs;
    // Three folders and four names have no common factor, so i = 0 to 11 gives twelve different
    // paths in which each name occurs three times. Image size and width alternate, and the group's
    // id is i, which ties each output to its input.
    for (int i = 0; i < 12; ++i) {
        // Not "f" + std::to_string(...): GCC 12 at -O3 takes it for an overlapping copy
        // (-Wrestrict).
        const std::string folder = std::to_string(i % 3).insert(0, 1, 'f');
        fs::create_directories(dir / folder);
        ResourceBuilder resources;
        const ByteVector& image = i % 2 == 0 ? small : large;
        resources.add(3u, 1u, kEnglish, image)
            .add(14u, static_cast<std::uint32_t>(i), kEnglish,
                 makeIconGroup({{16, 16, 32, sizeOf(image), 1}}));
        const std::string name = folder + "/tool" + std::to_string(i % 4) + ".exe";
        imageWithResources(i % 2 == 0 ? 32 : 64, resources).writeTo(dir / name);
        inputs.push_back(name);
    }
    writeFile(dir / "text.exe", bytesOf("not a PE image"));
    // The two inputs that fail stand among the good ones, at places 5 and 8, so their messages
    // have to keep their order when neighbours finish sooner.
    inputs.insert(inputs.begin() + 5, "text.exe");
    inputs.insert(inputs.begin() + 8, "missing.exe");
    // Empties the output directory before each run, then returns the program's result with a map
    // from file name to contents, so one comparison covers names and bytes.
    auto runWith = [&](const std::string& jobs) {
        fs::remove_all(dir / "o");
        std::vector<std::string> arguments = {"-o", "o", "-j", jobs};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        ProgramResult result = run(arguments);
        std::map<std::string, ByteVector> files;
        for (const std::string& name : filesIn("o")) files[name] = file("o/" + name);
        return std::pair{result, files};
    };
    const auto [one, oneFiles] = runWith("1");
    // The text file and the missing file are skipped, which makes the status 1; the other twelve
    // inputs give one file each.
    EXPECT_EQ(one.exitStatus, 1);
    EXPECT_EQ(oneFiles.size(), 12u);
    for (const std::string jobs : {"2", "4", "0"}) {
        const auto [many, manyFiles] = runWith(jobs);
        EXPECT_EQ(many.exitStatus, one.exitStatus) << jobs;
        // The order of the lines is compared too, not just which lines there are.
        EXPECT_EQ(many.out, one.out) << jobs;
        EXPECT_EQ(many.err, one.err) << jobs;
        EXPECT_EQ(manyFiles, oneFiles) << jobs;
    }
}

TEST_F(Extract, LinkLeftInTheOutputDirectoryIsReplacedNotFollowed) {
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    fs::create_directory(dir / "o");
    writeFile(dir / "victim", bytesOf("keep"));
    // The link has the very name the tool is about to write; opening it in the ordinary way would
    // write through to the file it points to.
    fs::create_symlink(dir / "victim", dir / "o" / "a.exe_group_icon_1_1033.ico");

    EXPECT_EQ(run({"-o", "o", "a.exe"}).exitStatus, 0);
    EXPECT_EQ(file("victim"), bytesOf("keep"));
    EXPECT_FALSE(fs::is_symlink(dir / "o" / "a.exe_group_icon_1_1033.ico"));
    EXPECT_EQ(file("o/a.exe_group_icon_1_1033.ico"), icoFile({{16, 32, &small}}));
}

TEST_F(Extract, FileLeftFromAnEarlierRunIsWrittenOverAndCutToItsNewLength) {
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    fs::create_directory(dir / "o");
    const fs::path left = dir / "o" / "a.exe_group_icon_1_1033.ico";
    // Longer than the new file, which is the image plus 22 bytes. Without the cut, bytes of 0xEE
    // would remain after the icon's end.
    writeFile(left, ByteVector(small.size() + 5000, 0xEE));
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(left, readWrite);

    EXPECT_EQ(run({"-o", "o", "a.exe"}).exitStatus, 0);
    EXPECT_EQ(file("o/a.exe_group_icon_1_1033.ico"), icoFile({{16, 32, &small}}));
    // The permissions set before the run are still there, so the file's mode survives being
    // written over.
    EXPECT_EQ(fs::status(left).permissions(), readWrite);
}

TEST_F(Extract, InputsThatCannotBeReadAreSkippedAndGiveExitOne) {
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}));
    imageWithResources(64, resources).writeTo(dir / "good.dll");
    writeFile(dir / "notes.exe", bytesOf("just text"));
    // The resource directory lies in no section.
    ImageBuilder(32)
        .section(".text", 0x1000, ByteVector(64, 0))
        .directory(2, 0x9000, 64)
        .build()
        .writeTo(dir / "lost.exe");
    fs::create_directory(dir / "folder.exe");

    const ProgramResult result =
        run({"good.dll", "missing.exe", "notes.exe", "lost.exe", "folder.exe"});
    EXPECT_EQ(result.out, "good.dll_group_icon_1_1033.ico\n");
    // A failing input does not stop the ones after it, and it still takes its number in the count.
    // The summary groups the skipped files by reason: the missing file and the folder together
    // make the 2 that cannot be opened. The location number is taken from the library's constant,
    // so it changes along with it.
    EXPECT_EQ(result.err,
              "[1/5] good.dll: 1 file written\n"
              "[2/5] missing.exe: skipped: cannot be opened: no such file\n"
              "[3/5] notes.exe: skipped: not a PE32 or PE32+ image\n"
              "[4/5] lost.exe: skipped: damaged resource directory (error 8, unit 7, location " +
                  std::to_string(Kesto::PeHeader32::kLocationNoSectionForRva) +
                  ")\n"
                  "[5/5] folder.exe: skipped: cannot be opened: it is a directory\n"
                  "kesto extract: 1 file read, 1 resource written, 4 files skipped (2 cannot be "
                  "opened, 1 not a PE32 or PE32+ image, 1 damaged resource directory)\n");
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(Extract, FilesThatCannotBeWrittenGiveExitOne) {
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(14u, 2u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}));
    imageWithResources(32, resources).writeTo(dir / "a.exe");
    // A directory stands where the first file belongs; the second is still written.
    fs::create_directories(dir / "o" / "a.exe_group_icon_1_1033.ico");
    ProgramResult result = run({"-o", "o", "a.exe"});
    EXPECT_EQ(result.out, "o/a.exe_group_icon_2_1033.ico\n");
    // An output that fails counts as an error and not as a warning, and the input still counts as
    // read and not as skipped. The failure shows in the exit status.
    EXPECT_EQ(result.err,
              "a.exe: error: cannot write o/a.exe_group_icon_1_1033.ico\n"
              "[1/1] a.exe: 1 file written\n"
              "kesto extract: 1 file read, 1 resource written, 1 file could not be written, 0 "
              "files skipped\n");
    EXPECT_EQ(result.exitStatus, 1);

    // The output directory cannot be made where a file is.
    writeFile(dir / "plain", bytesOf("x"));
    result = run({"-o", "plain/sub", "a.exe"});
    EXPECT_EQ(result.out, "");
    // Just the start of the message is compared, as the reason after the colon is not fixed here.
    EXPECT_NE(result.err.find("kesto extract: cannot make the output directory plain/sub: "),
              std::string::npos);
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(Extract, UsageErrorsGiveExitTwo) {
    // In turn: no input at all, a type one above the 32-bit limit, bad hexadecimal digits, a
    // language that is no number, an unknown option, and an option without its value.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"--type", "4294967296", "a.exe"},
                                               {"--type", "0xZZ", "a.exe"},
                                               {"--language", "en", "a.exe"},
                                               {"--colour", "a.exe"},
                                               {"-o"}}) {
        const ProgramResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 2) << (arguments.empty() ? "" : arguments[0]);
        // The complaint must not go to standard output, where a caller expects paths.
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(run({"--help"}).exitStatus, 0);
}

// Offsets inside a section laid out by ResourceBuilder: entry `index` of the table at
// `table`, and the table or data entry an entry leads to.
std::uint32_t entryAt(std::uint32_t table, std::uint32_t index) { return table + 16 + 8 * index; }
// Each byte is widened before the shift; left as an int, a byte of 0x80 or more shifted by 24
// would not fit.
std::uint32_t u32At(const ByteVector& bytes, std::uint32_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
// Changes four bytes in place, so the layout and the other offsets of the section stay as they
// were.
void putU32(ByteVector& bytes, std::uint32_t at, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The second half of an 8-byte entry is an offset from the section's start. Its top bit says that
// a table follows and not a data entry; it is masked off here, so a caller that writes the offset
// back has to set it again when it wants a table.
std::uint32_t target(const ByteVector& bytes, std::uint32_t entry) {
    return u32At(bytes, entry + 4) & 0x7FFFFFFFu;
}

TEST_F(Extract, DamagedTreesAreSkippedPieceByPieceWithWarnings) {
    ResourceBuilder resources;
    // The order of adding fixes the root entries patched below: icons 0, icon groups 1, cursor
    // groups 2, dialogs 3.
    resources.add(3u, 1u, kEnglish, small)
        .add(14u, 1u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(14u, 2u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(14u, 3u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(14u, 4u, kEnglish, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(14u, 4u, kGerman, makeIconGroup({{16, 16, 32, sizeOf(small), 1}}))
        .add(12u, 1u, kEnglish, cursorGroup(32, 1, 0))
        .add(5u, 1u, kEnglish, ByteVector{1});
    ByteVector rsrc = resources.build(kRsrcRva);
    const std::uint32_t groups = target(rsrc, entryAt(0, 1));
    // Group 1 leads to a data entry where its language table belongs.
    putU32(rsrc, entryAt(groups, 0) + 4, target(rsrc, entryAt(groups, 0)));
    // Group 2's only language leads to a table where its data entry belongs.
    const std::uint32_t group2 = target(rsrc, entryAt(groups, 1));
    putU32(rsrc, entryAt(group2, 0) + 4, 0x80000000u | target(rsrc, entryAt(group2, 0)));
    // Group 3's data entry names far more bytes than the section holds.
    const std::uint32_t group3 = target(rsrc, entryAt(groups, 2));
    // A data entry starts with the address, and the size follows at + 4.
    putU32(rsrc, target(rsrc, entryAt(group3, 0)) + 4, 0x7FFFFFFF);
    // Group 4's table points back at the root: a loop, and its German entry holds one.
    const std::uint32_t group4 = target(rsrc, entryAt(groups, 3));
    // Offset 0 with the top bit set is the root table. Entry 1 is the German one, as English was
    // added first.
    putU32(rsrc, entryAt(group4, 1) + 4, 0x80000000u);
    // The cursor group type leads to a data entry.
    putU32(rsrc, entryAt(0, 2) + 4, target(rsrc, entryAt(0, 2)));
    // So does the dialog: no warning, since dialogs are not being written.
    putU32(rsrc, entryAt(0, 3) + 4, target(rsrc, entryAt(0, 3)));
    imageWithSection(32, rsrc).writeTo(dir / "bad.exe");

    const ProgramResult result = run({"bad.exe"});
    // Damage costs just the piece it touches: group 4 still gives its English file although its
    // German entry is broken.
    EXPECT_EQ(result.out, "bad.exe_group_icon_4_1033.ico\n");
    EXPECT_EQ(result.err,
              "bad.exe: warning: group_icon 1 leads to no language table\n"
              "bad.exe: warning: group_icon 2 language 1033 leads to no data entry\n"
              "bad.exe: warning: group_icon 3 language 1033: its data lies outside the resource "
              "section\n"
              "bad.exe: warning: group_icon 4 language 1031 leads to no data entry\n"
              "bad.exe: warning: type group_cursor leads to no directory table\n"
              "[1/1] bad.exe: 1 file written, 5 warnings\n"
              "kesto extract: 1 file read, 1 resource written, 0 files skipped, 5 warnings\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(file("bad.exe_group_icon_4_1033.ico"), icoFile({{16, 32, &small}}));
}

TEST_F(Extract, WarningsOfOneInputAreCappedAndCounted) {
    std::vector<GroupEntry> entries;
    // Thirty entries, ids 100 to 129, and none of them is stored; icon 1 is there but no entry
    // names it.
    for (std::uint16_t id = 100; id < 130; ++id) entries.push_back({16, 16, 32, 0, id});
    ResourceBuilder resources;
    resources.add(3u, 1u, kEnglish, small).add(14u, 1u, kEnglish, makeIconGroup(entries));
    imageWithResources(32, resources).writeTo(dir / "a.exe");

    const ProgramResult result = run({"a.exe"});
    // Thirty missing images and the group without a file make 31 warnings. Twenty are shown, and
    // the line for the other 11, the progress line and the summary add three.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 20 + 3);
    EXPECT_NE(result.err.find("a.exe: 11 more warnings not shown\n"
                              "[1/1] a.exe: 0 files written, 31 warnings\n"),
              std::string::npos);
}

// A name from the file may be 65,535 bytes long and named by every entry below it: the
// warnings quote it cut (each would otherwise hold it whole, once per damaged entry),
// while the type is still chosen by its whole name and the file name keeps 64 bytes.
TEST_F(Extract, LongNamesAreCutInWarningsAndChosenInFull) {
    const std::string type(3000, 'T');
    const std::string name(3000, 'R');
    ResourceBuilder resources;
    // The type has one intact resource, with a long name, and one numbered 2 that is damaged
    // below, so one run shows both the file name and the warning.
    resources.add(type, name, kEnglish, ByteVector{1}).add(type, 2u, kEnglish, ByteVector{2});
    ByteVector rsrc = resources.build(kRsrcRva);
    // Resource 2's data entry names far more bytes than the section holds.
    const std::uint32_t names = target(rsrc, entryAt(0, 0));
    const std::uint32_t second = target(rsrc, entryAt(names, 1));
    putU32(rsrc, target(rsrc, entryAt(second, 0)) + 4, 0x7FFFFFFF);
    imageWithSection(32, rsrc).writeTo(dir / "a.exe");

    // The whole 3000 letters must match, although messages and file names show just the beginning.
    const ProgramResult result = run({"--type", "name:" + type, "a.exe"});
    // The type and the name are cut to 64 bytes separately, so the language and the extension stay
    // whole.
    EXPECT_EQ(result.out, "a.exe_" + type.substr(0, 64) + "_" + name.substr(0, 64) + "_1033.bin\n");
    // Only the first line is compared. The type is cut to 77 bytes and three dots, 80 in all.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "a.exe: warning: " + type.substr(0, 77) +
                  "... 2 language 1033: its data lies outside the resource section\n");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
