// The built kesto binary's edit command run as a user runs it, in scratch directories:
// the file it leaves, read back through the library, what it prints, its exit status,
// and the input left byte for byte on every error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <kesto/IconFile.h>
#include <kesto/IconGroup.h>
#include <kesto/PeFile.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>
#include <kesto/VersionInfo.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "RunProgram.h"

using namespace KestoTest;
namespace fs = std::filesystem;

namespace {

// The data entries inside a resource section hold addresses relative to the image, not to the
// section. ResourceBuilder::build is therefore given this value, and the section must then be
// placed at the same address, or every leaf would point somewhere else.
constexpr std::uint32_t kRsrcRva = 0x3000;
constexpr std::uint32_t kEnglish = 1033, kGerman = 1031;

// Little-endian, low byte first, whatever the host's byte order: 0x04B0 becomes B0 04. Bits above
// the low sixteen are dropped without notice.
void appendU16(ByteVector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(ByteVector& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

SectionOptions codeSection() {
    SectionOptions options;
    options.characteristics = 0x60000020;  // code, executable, readable
    return options;
}

// Here .rsrc is the last section, so an edit can enlarge it without anything behind it being in
// the way. Tests that need a section behind the resources build their own image. Directory entry 2
// is the resource table, and its size is that of the tree itself, without the padding of the
// section.
Image imageWithResources(int bits, const ResourceBuilder& resources) {
    const ByteVector rsrc = resources.build(kRsrcRva);
    return ImageBuilder(bits)
        .section(".text", 0x1000, ByteVector(0x40, 0xC3), codeSection())
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .build();
}

// One block of a version resource: wLength, wValueLength, wType, the key with its NUL,
// padding to 32 bits, the value, padding, the children.
ByteVector versionBlock(const std::u16string& key, std::uint16_t type, const ByteVector& value,
                        std::uint16_t valueLength, const std::vector<ByteVector>& children = {}) {
    // The six bytes of the three header words stay zero until the end, because wLength is known
    // only once the value and the children are in place.
    ByteVector out(6, 0);
    for (const char16_t unit : key) appendU16(out, unit);
    // The NUL counts towards the padding that follows. For the key Translation that is 6 + 22 + 2
    // = 30 bytes, padded to 32, and a value of 4 bytes then ends the block at 36.
    appendU16(out, 0);
    while (out.size() % 4 != 0) out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    // Padding goes before each child and not after it, so a block's own length never includes the
    // gap to its next sibling. Offsets are counted from this block's start, which still gives the
    // right alignment once nested, since each child itself begins on a multiple of four.
    for (const ByteVector& child : children) {
        while (out.size() % 4 != 0) out.push_back(0);
        out.insert(out.end(), child.begin(), child.end());
    }
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    // The caller passes this length and it is not taken from the value, because its unit depends
    // on the type: 16-bit units for text (type 1), bytes for binary data (type 0).
    out[2] = static_cast<std::uint8_t>(valueLength);
    out[3] = static_cast<std::uint8_t>(valueLength >> 8);
    out[4] = static_cast<std::uint8_t>(type);
    return out;
}

// The value length counts UTF-16 units with the closing NUL, not bytes: "Acme" gives 5, though its
// text takes 10 bytes.
ByteVector versionString(const std::u16string& key, const std::u16string& value) {
    ByteVector text;
    for (const char16_t unit : value) appendU16(text, unit);
    appendU16(text, 0);
    return versionBlock(key, 1, text, static_cast<std::uint16_t>(value.size() + 1));
}

// VS_FIXEDFILEINFO with this file version and product version 1.0.0.0.
ByteVector fixedInfo(std::uint32_t fileMs, std::uint32_t fileLs) {
    ByteVector out;
    for (const std::uint32_t field : {0xFEEF04BDu, 0x00010000u, fileMs, fileLs, 0x00010000u, 0u,
                                      0x3Fu, 0u, 0x00040004u, 1u, 0u, 0u, 0u}) {
        appendU32(out, field);
    }
    return out;
}

// The resource tree of a file as the library reads it.
struct ReadBack {
    // Owns the parsed file. The directory that tree() returns and the leaves found in it belong to
    // that file, so they must not be used after this object is gone.
    std::unique_ptr<Kesto::PeFile> file;
    const Kesto::ResourceDirectory& tree() const { return file->getResourceDirectory(); }
    ByteVector data(std::uint32_t type, std::uint32_t name,
                    std::optional<std::uint16_t> language = std::nullopt) const {
        // A missing resource gives an empty vector, just as one with no bytes would. Where that
        // difference matters, the tests call findResource and check the pointer, or compare
        // languages(). Both helpers take numeric ids, so a resource with a name, such as DATA, has
        // to be looked up directly.
        const Kesto::ResourceLeaf* leaf = Kesto::findResource(
            tree(), Kesto::ResourceName::fromId(type), Kesto::ResourceName::fromId(name), language);
        return leaf == nullptr ? ByteVector{} : leaf->getData();
    }
    std::vector<std::uint16_t> languages(std::uint32_t type, std::uint32_t name) const {
        return Kesto::resourceLanguages(tree(), Kesto::ResourceName::fromId(type),
                                        Kesto::ResourceName::fromId(name));
    }
};

ReadBack readBack(const fs::path& path) {
    // The factory gives a null pointer for something that is not a PE file. Throwing here makes
    // the test fail with the path in the message instead of crashing on the first read.
    ReadBack back{Kesto::createPeFileOfAnyMachine(path.string())};
    if (!back.file) throw std::runtime_error("not a PE file: " + path.string());
    // The order matters: the DOS header says where the PE header is, and the PE header holds the
    // section table and the data directory through which the resources are found.
    back.file->readDosHeader();
    back.file->readPeHeader();
    back.file->readResourceDirectory();
    return back;
}

// Googletest makes a new fixture object for each test, so each one starts with its own scratch
// directory and leaves nothing for the next. File names in the arguments are relative, as the tool
// is started with that directory as its working directory; the error messages compared below
// contain those relative names.
class Edit : public ::testing::Test {
  protected:
    ProgramResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{"edit"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return runProgram(KESTO_TOOL_PATH, full, dir.path());
    }
    ByteVector file(const std::string& name) { return readFile(dir / name); }
    // Sorted, because directory_iterator promises no order and the results are compared as whole
    // lists. Names with a leading dot are included, so a temporary file left behind by the tool
    // shows up. Subdirectories are listed but not entered.
    std::vector<std::string> filesInDir() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A program with a version resource, an icon group of one image, a manifest, a
    // string table block and a data resource, all in German.
    ResourceBuilder germanProgram() const {
        // The key 040704b0 is language 0x0407 (1031) and code page 0x04b0 (1200, UTF-16) in
        // hexadecimal. The Translation value holds the same pair as little-endian words, 07 04 B0
        // 04, and the two have to agree for the string table to be found through it.
        const ByteVector version = versionBlock(
            u"VS_VERSION_INFO", 0, fixedInfo(0x00010000, 0), 52,
            {versionBlock(
                 u"StringFileInfo", 1, {}, 0,
                 {versionBlock(u"040704b0", 1, {}, 0, {versionString(u"CompanyName", u"Alt")})}),
             versionBlock(u"VarFileInfo", 1, {}, 0,
                          {versionBlock(u"Translation", 0, {0x07, 0x04, 0xB0, 0x04}, 4)})});
        ResourceBuilder resources;
        // The tree holds types 3 (icon), 14 (icon group), 16 (version) and 10 (rcdata), one
        // resource of each, so 1031 is the only language an edit can take over from the file.
        // Types 6 and 24 are absent: a test that sets a string or a manifest sees the resource
        // being created. The group's single entry refers to icon image 1, added just before it.
        resources.add(3u, 1u, kGerman, oldIcon)
            .add(14u, 1u, kGerman, Kesto::buildIconGroup({{16, 16, 0, 0, 1, 32, oldIcon}}, {1}))
            .add(16u, 1u, kGerman, version)
            .add(10u, "DATA", kGerman, bytesOf("old data"));
        return resources;
    }

    TempDir dir;
    // The old icon and the small one have the same size but different colours, so a comparison of
    // bytes tells whether the image was really replaced.
    const ByteVector oldIcon = makeBitmapIcon(16, 0xFF00FF00);
    const ByteVector small = makeBitmapIcon(16, 0xFF3366CC);
    const ByteVector png = makePngIcon(256, 0xFF3366CC);
};

// Both rounds share one directory. The program is written anew at the start of each, so the 64-bit
// round does not begin with the result of the 32-bit one.
TEST_F(Edit, SetsIconVersionStringsAndResourcesInTheFilesLanguage) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        imageWithResources(bits, germanProgram()).writeTo(dir / "tool.exe");
        // The size 0 given for the PNG stands for 256: the width and height fields of an icon
        // directory are single bytes, and 256 does not fit in them.
        writeFile(dir / "app.ico", makeIconFile(1, {{16, small}, {0, png}}));
        writeFile(dir / "blob.bin", bytesOf("new bytes"));

        // Without -o the file is edited in place. The resource type is given once as a word and
        // once as a number, rcdata and 10 being the same type, and the resource once by name and
        // once by id, so each way of writing them is covered.
        const ProgramResult result = run({"tool.exe",
                                          "--set-icon",
                                          "app.ico",
                                          "--set-version-string",
                                          "CompanyName",
                                          "Acme",
                                          "--set-version-string",
                                          "ProductName",
                                          "Tool",
                                          "--set-file-version",
                                          "1.2.3.4",
                                          "--set-product-version",
                                          "5.6",
                                          "--set-resource",
                                          "rcdata",
                                          "DATA",
                                          "blob.bin",
                                          "--set-resource",
                                          "10",
                                          "7",
                                          "blob.bin",
                                          "--set-resource-string",
                                          "17",
                                          "Grüße"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        ASSERT_EQ(result.exitStatus, 0);

        const ReadBack back = readBack(dir / "tool.exe");
        // The group names the .ico's images byte for byte, in German like the old one; the
        // old image went with the group it belonged to.
        ASSERT_EQ(back.languages(14, 1), std::vector<std::uint16_t>{kGerman});
        // The images are looked up through the ids in the new group, so the test does not depend
        // on which ids the tool hands out.
        const std::optional<Kesto::IconGroup> group = Kesto::readIconGroup(back.data(14, 1));
        ASSERT_TRUE(group.has_value());
        ASSERT_EQ(group->entries.size(), 2u);
        EXPECT_EQ(back.data(3, group->entries[0].id), small);
        EXPECT_EQ(back.data(3, group->entries[1].id), png);
        // Counts all icon images in the file. If the old image had stayed under an id of its own
        // beside the two new ones, there would be three.
        EXPECT_EQ(Kesto::resourceNames(back.tree(), Kesto::ResourceName::fromId(3)).size(), 2u);

        const Kesto::VersionInfo info = Kesto::VersionInfo::parse(back.data(16, 1, kGerman));
        // The parts are packed two to a field, the first in the upper half: 1.2 is 0x00010002 and
        // 3.4 is 0x00030004. Parts left out count as zero, so product version 5.6 has a lower
        // field of 0.
        EXPECT_EQ(info.fixedFileInfo()->dwFileVersionMS, 0x00010002u);
        EXPECT_EQ(info.fixedFileInfo()->dwFileVersionLS, 0x00030004u);
        EXPECT_EQ(info.fixedFileInfo()->dwProductVersionMS, 0x00050006u);
        EXPECT_EQ(info.fixedFileInfo()->dwProductVersionLS, 0u);
        EXPECT_EQ(info.getString(u"040704b0", u"CompanyName"), u"Acme");
        EXPECT_EQ(info.getString(u"040704b0", u"ProductName"), u"Tool");
        // The version options also write the matching strings, though no --set-version-string
        // names them. The string keeps the text as it was typed, 5.6, and is not filled up to four
        // parts as the fixed fields are.
        EXPECT_EQ(info.getString(u"040704b0", u"FileVersion"), u"1.2.3.4");
        EXPECT_EQ(info.getString(u"040704b0", u"ProductVersion"), u"5.6");

        // An existing resource keeps its language; a new one takes the file's language.
        const Kesto::ResourceLeaf* data =
            Kesto::findResource(back.tree(), Kesto::ResourceName::fromId(10),
                                Kesto::ResourceName::fromName("DATA"), kGerman);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->getData(), bytesOf("new bytes"));
        EXPECT_EQ(back.data(10, 7, kGerman), bytesOf("new bytes"));
        // Strings are stored in blocks of sixteen, so id 17 is the second string of block 2. The
        // argument reaches the tool as bytes and is compared here as UTF-16, so the umlaut and the
        // sharp s also check the conversion.
        EXPECT_EQ(Kesto::getResourceString(back.tree(), 17, kGerman), u"Grüße");
    }
}

TEST_F(Edit, NewResourcesTakeLanguage1033InAFileWithoutResourcesOrTheGivenOne) {
    // This image has no resource directory at all, so the tool has to create the tree as well as
    // the version resource and its string table.
    ImageBuilder(64)
        .section(".text", 0x1000, ByteVector(0x40, 0xC3), codeSection())
        .build()
        .writeTo(dir / "bare.exe");
    writeFile(dir / "app.ico", makeIconFile(1, {{16, small}}));
    // The file may come last: each option takes its own values only.
    ASSERT_EQ(
        run({"--set-icon", "app.ico", "--set-version-string", "CompanyName", "Acme", "bare.exe"})
            .exitStatus,
        0);
    ReadBack back = readBack(dir / "bare.exe");
    EXPECT_EQ(back.languages(14, 1), std::vector<std::uint16_t>{kEnglish});
    EXPECT_EQ(back.languages(16, 1), std::vector<std::uint16_t>{kEnglish});
    const Kesto::VersionInfo info = Kesto::VersionInfo::parse(back.data(16, 1));
    // With no table to take over, the key is made from the language: 1033 is 0x0409, which gives
    // 040904b0.
    EXPECT_EQ(info.getString(u"040904b0", u"CompanyName"), u"Acme");

    writeFile(dir / "blob.bin", bytesOf("x"));
    // By now the file has resources in 1033 from the first edit, so the result shows that
    // --language goes before the file's own language. 0x407 is 1031 in hexadecimal; the deletion
    // test gives the same language in decimal.
    ASSERT_EQ(run({"bare.exe", "--language", "0x407", "--set-resource", "rcdata", "3", "blob.bin"})
                  .exitStatus,
              0);
    back = readBack(dir / "bare.exe");
    EXPECT_EQ(back.languages(10, 3), std::vector<std::uint16_t>{kGerman});
}

TEST_F(Edit, DeletesAResourceInEveryLanguageOrInTheOneGiven) {
    // Name 1 exists in two languages so that a deletion limited to one leaves something to see.
    // Name 2 is of the same type and must survive both deletions.
    ResourceBuilder resources;
    resources.add(10u, 1u, kEnglish, bytesOf("en"))
        .add(10u, 1u, kGerman, bytesOf("de"))
        .add(10u, 2u, kEnglish, bytesOf("two"));
    imageWithResources(32, resources).writeTo(dir / "a.dll");

    ASSERT_EQ(run({"a.dll", "--language", "1031", "--delete-resource", "rcdata", "1"}).exitStatus,
              0);
    EXPECT_EQ(readBack(dir / "a.dll").languages(10, 1), std::vector<std::uint16_t>{kEnglish});
    ASSERT_EQ(run({"a.dll", "--delete-resource", "10", "1"}).exitStatus, 0);
    const ReadBack back = readBack(dir / "a.dll");
    EXPECT_TRUE(back.languages(10, 1).empty());
    EXPECT_EQ(back.data(10, 2), bytesOf("two"));
}

// A library's manifest is resource 2, the one the loader reads for a DLL; the level goes
// into the manifest given, which keeps the rest.
TEST_F(Edit, ManifestOfALibraryIsResource2WithTheLevelSet) {
    Image library = imageWithResources(64, germanProgram());
    // The Characteristics field lies 18 bytes into the file header, and 0x2022 is the sum of
    // 0x2000 (DLL), 0x20 (large address aware) and 0x2 (executable). This flag, not the file
    // extension, is what makes a PE image a library.
    library.putU16(library.layout.fileHeader + 18, 0x2022);  // executable, large address, DLL
    library.writeTo(dir / "lib.dll");
    writeFile(dir / "app.manifest",
              bytesOf("<?xml version=\"1.0\"?><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                      "manifestVersion=\"1.0\"><assemblyIdentity name=\"Lib\"/></assembly>"));
    const ProgramResult result = run({"lib.dll", "--application-manifest", "app.manifest",
                                      "--set-requested-execution-level", "requireAdministrator"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const ReadBack back = readBack(dir / "lib.dll");
    // Checks both sides: nothing may appear under id 1, where a program's manifest lives, and id 2
    // is created in the language of the other resources.
    EXPECT_TRUE(back.languages(24, 1).empty());
    EXPECT_EQ(back.languages(24, 2), std::vector<std::uint16_t>{kGerman});
    const ByteVector manifest = back.data(24, 2);
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("<assemblyIdentity name=\"Lib\"/>"), std::string::npos) << text;
    // The manifest given has no requestedExecutionLevel element, so the tool must add one. The
    // text searched for stops after the level, which leaves room for further attributes in the
    // same element.
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"requireAdministrator\""),
              std::string::npos)
        << text;
}

TEST_F(Edit, StripSignatureRemovesTheCertificateTable) {
    Image image = imageWithResources(32, germanProgram());
    // Taken before the file grows, so it is the offset where the appended bytes begin. Directory
    // entry 4, the certificate table, differs from the other entries in holding a file offset and
    // not an image address, which is why the file size can go in unchanged.
    const auto size = static_cast<std::uint32_t>(image.bytes.size());
    image.bytes.resize(size + 16, 0xAB);
    image.putU32(image.layout.dataDirectories + 8 * 4, size);
    image.putU32(image.layout.dataDirectories + 8 * 4 + 4, 16);
    image.writeTo(dir / "signed.exe");
    const ProgramResult result =
        run({"signed.exe", "--strip-signature", "--set-version-string", "CompanyName", "Acme"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const ByteVector edited = file("signed.exe");
    const std::uint32_t entry = image.layout.dataDirectories + 8 * 4;
    // Entries are eight bytes each, address and size, and both must be zero. The offset comes from
    // the image before the edit, so the check also relies on the headers staying where they were.
    EXPECT_EQ(ByteVector(edited.begin() + entry, edited.begin() + entry + 8), ByteVector(8, 0));
    // Clearing the entry alone would leave the certificate's bytes in the file. The search for the
    // sixteen AB bytes shows that they are gone too.
    EXPECT_EQ(std::search(edited.begin(), edited.end(), image.bytes.end() - 16, image.bytes.end()),
              edited.end());
}

// Version blocks in an order resource compilers do not write: VarFileInfo first, a block
// no parser knows, then two string tables. The edit changes the strings and the fixed
// information and keeps every block where it was.
TEST_F(Edit, VersionBlocksInUnusualOrderKeepTheirOrder) {
    const ByteVector translation = versionBlock(
        u"VarFileInfo", 1, {}, 0,
        {versionBlock(u"Translation", 0, {0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0xB0, 0x04}, 8)});
    // Six bytes of value make this block 6 + 14 + 6 = 26 bytes long, so the next block starts
    // after two bytes of padding. A tool that rewrote the length or lost the padding would shift
    // all that follows.
    const ByteVector unknown = versionBlock(u"Vendor", 0, {1, 2, 3, 4, 5, 6}, 6);
    // Builds the input as well as the expected result, so the comparison covers the whole resource
    // byte for byte: order, padding and lengths, not just the strings that can be looked up.
    const auto resource = [&](const std::u16string& company, std::uint32_t fileMs,
                              std::uint32_t fileLs, bool withFileVersion) {
        // CompanyName stands first in one table and second in the other. That tells a change in
        // place apart from removing the string and adding it again at the end.
        std::vector<ByteVector> english{versionString(u"CompanyName", company),
                                        versionString(u"Comments", u"first")};
        std::vector<ByteVector> german{versionString(u"Comments", u"zweite"),
                                       versionString(u"CompanyName", company)};
        if (withFileVersion) {
            english.push_back(versionString(u"FileVersion", u"1.2.3.4"));
            german.push_back(versionString(u"FileVersion", u"1.2.3.4"));
        }
        return versionBlock(u"VS_VERSION_INFO", 0, fixedInfo(fileMs, fileLs), 52,
                            {translation, unknown,
                             versionBlock(u"StringFileInfo", 1, {}, 0,
                                          {versionBlock(u"040904b0", 1, {}, 0, english),
                                           versionBlock(u"040704b0", 1, {}, 0, german)})});
    };
    ResourceBuilder resources;
    resources.add(16u, 1u, kEnglish, resource(u"Old", 0x00010000, 0, false));
    imageWithResources(64, resources).writeTo(dir / "v.exe");

    // No language is given, and the expected bytes have the new company name and the added
    // FileVersion in both string tables.
    const ProgramResult result = run(
        {"v.exe", "--set-version-string", "CompanyName", "New", "--set-file-version", "1.2.3.4"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Strings change where they stand; a new one goes to the end of its table.
    EXPECT_EQ(readBack(dir / "v.exe").data(16, 1), resource(u"New", 0x00010002, 0x00030004, true));
}

TEST_F(Edit, DryRunPrintsTheChangesAndWritesNothing) {
    imageWithResources(32, germanProgram()).writeTo(dir / "tool.exe");
    writeFile(dir / "app.ico", makeIconFile(1, {{16, small}}));
    const ByteVector before = file("tool.exe");
    const ProgramResult result =
        run({"tool.exe", "-o", "out.exe", "--dry-run", "--set-icon", "app.ico", "--delete-resource",
             "rcdata", "DATA", "--set-version-string", "CompanyName", "Acme"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    const std::string prefix = "tool.exe: would ";
    // Compares everything before the last "would write" line, which goes on with details of the
    // new file and is checked only by its beginning further down. The expected lines also fix the
    // order: the deletion is reported first, though --set-icon comes before it on the command
    // line.
    EXPECT_EQ(result.out.substr(0, result.out.rfind(prefix + "write")),
              prefix + "delete rcdata DATA (every language)\n" + prefix +
                  "set group_icon 1 language 1031 to app.ico (1 image)\n" + prefix +
                  "set the string CompanyName of version 1 language 1031 to \"Acme\"\n");
    EXPECT_NE(result.out.find(prefix + "write out.exe: "), std::string::npos) << result.out;
    EXPECT_EQ(file("tool.exe"), before);
    // Neither out.exe nor a temporary file may exist after a dry run.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"app.ico", "tool.exe"}));
}

// The resources do not depend on the machine: images of every machine are edited, and
// the dry run says how the new file is laid out.
TEST_F(Edit, EditsImagesOfEveryMachineAndSaysHowTheyWereLaidOut) {
    // Large enough that the resource section has to grow, which forces the tool to choose one of
    // the layouts named in the cases.
    writeFile(dir / "big.bin", ByteVector(0x3000, 0x5A));
    const ByteVector rsrc = germanProgram().build(kRsrcRva);
    const auto rsrcSize = static_cast<std::uint32_t>(rsrc.size());
    struct Case {
        const char* name;
        int bits;
        std::uint16_t machine;
        const char* follows;  // the section behind .rsrc, if any
        std::uint32_t lfanew;
        std::string layout;
    };
    // What stands behind .rsrc decides the layout. With nothing there the section grows;
    // relocations are found through their directory entry and can move; a .data section has to
    // keep its address, since code refers to it, so a new section is needed. That takes a 40-byte
    // section header: in the 32-bit cases the table ends at 0x1F0 and only 16 bytes are left of
    // 0x200, so the headers grow. With lfanew 0x100 the table already ends at 0x280, in larger
    // headers that have room.
    const std::vector<Case> cases{
        {"Arm64", 64, 0xAA64, nullptr, 0x80, "the resources in the grown last section"},
        {"Arm64Ec", 64, 0xA641, ".reloc", 0x80,
         "the resources in the grown section, the relocations moved behind it"},
        {"Arm64X", 64, 0xA64E, ".data", 0x100,
         "the resources in a new section, the old resource section emptied"},
        {"ArmNt", 32, 0x01C4, ".reloc", 0x80,
         "the resources in the grown section, the relocations moved behind it"},
        {"Unknown32", 32, 0x1234, ".data", 0x80,
         "the resources in a new section, the headers grown, the old resource section emptied"},
        {"Unknown64", 64, 0xBEEF, nullptr, 0x80, "the resources in the grown last section"},
        {"I386", 32, 0x014C, ".data", 0x80,
         "the resources in a new section, the headers grown, the old resource section emptied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder builder(c.bits);
        // With lfanew 0x80 and three sections, the table ends at 0x1F0 (32 bits) or 0x200
        // (64 bits), in headers of 0x200 bytes.
        builder.machine(c.machine)
            .lfanew(c.lfanew)
            .section(".text", 0x1000, ByteVector(0x40, 0xC3), codeSection())
            .section(".rsrc", kRsrcRva, rsrc)
            .directory(2, kRsrcRva, rsrcSize);
        if (c.follows != nullptr) {
            builder.section(c.follows, 0x8000, ByteVector(16, 1));
            // Directory entry 5 is the base relocation table. It ties the section to the
            // relocations by address as well as by name.
            if (std::string(c.follows) == ".reloc") builder.directory(5, 0x8000, 16);
        }
        builder.build().writeTo(dir / "tool.exe");
        const std::vector<std::string> edit{"--set-resource",       "rcdata",      "BIG", "big.bin",
                                            "--set-version-string", "CompanyName", "Acme"};
        std::vector<std::string> arguments{"tool.exe", "-o", "out.exe", "--dry-run"};
        arguments.insert(arguments.end(), edit.begin(), edit.end());
        ProgramResult result = run(arguments);
        EXPECT_EQ(result.err, "");
        const std::string last = result.out.substr(result.out.rfind("tool.exe: would write"));
        // The layout is the text after the first comma of the last line. What stands before it,
        // such as the size, is left out of the comparison, so the cases need no byte counts.
        EXPECT_EQ(last.substr(last.find(", ") + 2), c.layout + "\n") << result.out;

        // The same edits again, this time written out. The dry run only tells the layout; reading
        // out.exe back shows that the file made with it can be parsed and holds the data.
        arguments = {"tool.exe", "-o", "out.exe"};
        arguments.insert(arguments.end(), edit.begin(), edit.end());
        result = run(arguments);
        ASSERT_EQ(result.err, "");
        const ReadBack back = readBack(dir / "out.exe");
        const Kesto::ResourceLeaf* big =
            Kesto::findResource(back.tree(), Kesto::ResourceName::fromId(10),
                                Kesto::ResourceName::fromName("BIG"), kGerman);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->getData(), ByteVector(0x3000, 0x5A));
    }
}

// -o writes a new file and leaves the input; the same options on the same input give
// the same bytes, and given again to their own output change nothing more.
TEST_F(Edit, OutputFileIsWrittenAndEditsAreRepeatable) {
    imageWithResources(64, germanProgram()).writeTo(dir / "tool.exe");
    fs::permissions(dir / "tool.exe", fs::perms(0750));
    writeFile(dir / "app.ico", makeIconFile(1, {{16, small}, {0, png}}));
    const ByteVector before = file("tool.exe");
    const std::vector<std::string> edits{"--set-icon", "app.ico", "--set-version-string",
                                         "FileDescription", "A tool with a longer description"};
    const auto edit = [&](const std::string& in, const std::string& out) {
        std::vector<std::string> arguments{in, "-o", out};
        arguments.insert(arguments.end(), edits.begin(), edits.end());
        const ProgramResult result = run(arguments);
        // EXPECT and not ASSERT, because this lambda returns a value and googletest's ASSERT
        // macros can be used only in functions returning void.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return file(out);
    };
    const ByteVector once = edit("tool.exe", "one.exe");
    EXPECT_EQ(file("tool.exe"), before);
    EXPECT_NE(once, before);
    EXPECT_EQ(edit("tool.exe", "two.exe"), once);
    // The edited file goes through the same edit again. Identical bytes mean that the icon ids,
    // the string order and the section sizes are already settled after the first pass and nothing
    // piles up.
    EXPECT_EQ(edit("one.exe", "three.exe"), once);
    // A new file gets the input's permissions, less the umask of the test run.
    const fs::perms mode = fs::status(dir / "one.exe").permissions();
    // Only the owner's and the others' bits are checked, because the group's bits depend on the
    // umask: 0750 stays 0750 under 022 but becomes 0700 under 077.
    EXPECT_EQ(mode & fs::perms::owner_all, fs::perms::owner_all);
    EXPECT_EQ(mode & fs::perms::others_all, fs::perms::none);
}

TEST_F(Edit, InPlaceEditKeepsPermissionsAndEditsThroughALink) {
    imageWithResources(32, germanProgram()).writeTo(dir / "real.exe");
    // A mode that is unlikely to come about by itself: a file newly created under the common umask
    // 022 would get 0644, and a private temporary file 0600. If 0604 is still there, it was
    // carried over.
    fs::permissions(dir / "real.exe", fs::perms(0604));
    fs::create_directory(dir / "links");
    // A relative link target is resolved from the directory of the link, not from the tool's
    // working directory, so ../real.exe names the file beside links.
    fs::create_symlink("../real.exe", dir / "links/tool.exe");
    writeFile(dir / "blob.bin", bytesOf("through the link"));

    const ProgramResult result =
        run({"links/tool.exe", "--set-resource", "rcdata", "DATA", "blob.bin"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Renaming a new file onto the path as given would replace the link with a regular file and
    // leave real.exe as it was. The link has to be followed before anything is written.
    // symlink_status looks at the link itself, where status would look at its target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "links/tool.exe")));
    EXPECT_EQ(fs::read_symlink(dir / "links/tool.exe"), "../real.exe");
    EXPECT_EQ(fs::status(dir / "real.exe").permissions(), fs::perms(0604));
    const ReadBack back = readBack(dir / "real.exe");
    const Kesto::ResourceLeaf* data = Kesto::findResource(
        back.tree(), Kesto::ResourceName::fromId(10), Kesto::ResourceName::fromName("DATA"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getData(), bytesOf("through the link"));
    // Nothing but the files of the test: no temporary file is left beside the target.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"blob.bin", "links", "real.exe"}));
}

// Each error: one line on standard error, status 1, the input byte for byte as it was,
// and no other file in the folder.
TEST_F(Edit, EveryErrorLeavesTheInputUnchanged) {
    const Image good = imageWithResources(64, germanProgram());

    Image signedImage = good;
    // The certificate begins where the good image ends, so the offset below is taken from the
    // unextended copy.
    signedImage.bytes.resize(signedImage.bytes.size() + 16, 0xAB);
    signedImage.putU32(signedImage.layout.dataDirectories + 8 * 4,
                       static_cast<std::uint32_t>(good.bytes.size()));
    signedImage.putU32(signedImage.layout.dataDirectories + 8 * 4 + 4, 16);

    // The resource section is followed by one that is not of relocations, the headers
    // leave less than one section header of room before the first section's raw data,
    // and they cannot grow: the first section follows them at once.
    const ByteVector rsrc = germanProgram().build(kRsrcRva);
    const Image crowded = ImageBuilder(32)
                              .lfanew(0xA0)
                              .section(".text", 0x200, ByteVector(0x40, 0xC3), codeSection())
                              .section(".rsrc", kRsrcRva, rsrc)
                              .section(".data", 0x8000, ByteVector(16, 0))
                              .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
                              .build();

    // The data entry of the only resource names bytes outside the section: reading
    // leaves its data out, so writing the tree back would lose it.
    ResourceBuilder one;
    one.add(10u, 1u, kEnglish, bytesOf("lost"));
    ByteVector damagedRsrc = one.build(kRsrcRva);
    // With one type, one name and one language, the tree is three directories of 16 + 8 bytes, so
    // the data entry begins at byte 72 with the address of the data. These two bytes make it
    // 0x9000, far behind a section that begins at 0x3000. A second resource added above would move
    // the entry and the patch would hit something else.
    damagedRsrc[72] = 0x00;
    damagedRsrc[73] = 0x90;
    const Image damaged =
        ImageBuilder(32)
            .section(".rsrc", kRsrcRva, damagedRsrc)
            .directory(2, kRsrcRva, static_cast<std::uint32_t>(damagedRsrc.size()))
            .build();

    // The resource directory claims address 0x9000, but the only section begins at 0x1000 and is
    // 0x40 bytes long, so the address cannot be turned into a file offset.
    const Image nowhere = ImageBuilder(64)
                              .section(".text", 0x1000, ByteVector(0x40, 0xC3), codeSection())
                              .directory(2, 0x9000, 0x100)
                              .build();

    // A complete directory with one entry and nothing behind it. The entry claims 0xFFFF bytes
    // from offset 22, and the file is exactly 22 bytes long.
    writeFile(dir / "bad.ico", ByteVector{0, 0,  1, 0,    1,    0, 16, 16, 0, 0, 1,
                                          0, 32, 0, 0xFF, 0xFF, 0, 0,  22, 0, 0, 0});
    writeFile(dir / "good.ico", makeIconFile(1, {{16, small}}));
    writeFile(dir / "notes.exe", bytesOf("just some text, no MZ here"));

    struct Case {
        std::string name;
        // Points to one of the images above, which must live as long as the list of cases.
        const Image* image;  // written as tool.exe; none: the input is notes.exe
        std::vector<std::string> arguments;
        std::string error;
    };
    // Messages are compared in full, with the unit and location numbers in parentheses, so a
    // change to those numbers fails the test just as a change of wording does. The first argument
    // of each case must be the input file, since the loop below takes it from there.
    const std::vector<Case> cases{
        {"MissingInput",
         nullptr,
         {"gone.exe", "--set-icon", "good.ico"},
         "kesto edit: gone.exe: no such file\n"},
        {"NotAPeFile",
         nullptr,
         {"notes.exe", "--set-icon", "good.ico"},
         "kesto edit: notes.exe: not a PE32 or PE32+ image\n"},
        {"DamagedResourceTree",
         &damaged,
         {"tool.exe", "--set-icon", "good.ico"},
         "kesto edit: tool.exe: damaged resource directory: rcdata 1 language 1033: its data "
         "lies outside the resource section\n"},
        {"ResourceDirectoryInNoSection",
         &nowhere,
         {"tool.exe", "--set-icon", "good.ico"},
         "kesto edit: tool.exe: damaged resource directory: its address lies in no section's "
         "raw data (InvalidOffset, unit 7, location 601)\n"},
        {"BadIconFile",
         &good,
         {"tool.exe", "--set-icon", "bad.ico"},
         "kesto edit: bad.ico: a damaged icon file: an image runs past the end (InvalidFormat, "
         "unit 23, location 2305)\n"},
        {"MissingIconFile",
         &good,
         {"tool.exe", "--set-icon", "none.ico"},
         "kesto edit: none.ico: no such file\n"},
        {"MalformedVersion",
         &good,
         {"tool.exe", "--set-file-version", "1.2.x"},
         "kesto edit: not a version number: 1.2.x (X[.Y[.Z[.W]]], each part a decimal number "
         "from 0 to 65535)\n"},
        {"VersionPartTooLarge",
         &good,
         {"tool.exe", "--set-product-version", "1.65536"},
         "kesto edit: not a version number: 1.65536 (X[.Y[.Z[.W]]], each part a decimal "
         "number from 0 to 65535)\n"},
        {"Signed",
         &signedImage,
         {"tool.exe", "--set-version-string", "CompanyName", "Acme"},
         "kesto edit: tool.exe: the file is signed; --strip-signature removes the signature\n"},
        {"NoHeaderRoom",
         &crowded,
         {"tool.exe", "--set-resource", "rcdata", "BIG", "big.bin"},
         "kesto edit: tool.exe: the headers have no room for one more section header "
         "(InsufficientSpace, unit 20, location 103)\n"},
        {"NothingToDelete",
         &good,
         {"tool.exe", "--delete-resource", "rcdata", "9"},
         "kesto edit: tool.exe: no resource rcdata 9 to delete\n"},
        {"MissingResourceFile",
         &good,
         {"tool.exe", "--set-resource", "rcdata", "1", "x.bin"},
         "kesto edit: x.bin: no such file\n"},
        {"OutputFolderMissing",
         &good,
         {"tool.exe", "-o", "no/such/dir/out.exe", "--set-icon", "good.ico"},
         "kesto edit: no/such/dir/out.exe: cannot create a temporary file in no/such/dir: No "
         "such file or directory\n"},
    };
    writeFile(dir / "big.bin", ByteVector(0x3000, 0x5A));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so a file spoiled by one failure cannot make the following
        // cases fail as well. The list of files is taken only after this, or tool.exe itself would
        // count as a new file.
        if (c.image != nullptr) c.image->writeTo(dir / "tool.exe");
        const std::vector<std::string> before = filesInDir();
        const std::string input = c.arguments.front();
        // The missing input has no bytes to compare. For that case the unchanged file list shows
        // that the tool did not create it.
        const ByteVector bytes = fs::exists(dir / input) ? file(input) : ByteVector{};

        const ProgramResult result = run(c.arguments);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(filesInDir(), before);
        if (fs::exists(dir / input)) {
            EXPECT_EQ(file(input), bytes);
        }
    }
}

// A write cut short (here by a file size limit, as a full disk would) is reported, and
// the file and its folder are as they were.
TEST_F(Edit, AWriteCutShortLeavesTheFileAsItWas) {
    imageWithResources(64, germanProgram()).writeTo(dir / "tool.exe");
    const ByteVector before = file("tool.exe");
    // The limit set in the shell stays in force across exec, so it applies to the tool itself. It
    // is 1 block, at most 1024 bytes depending on the shell, which is less than the edited program
    // needs.
    const ProgramResult result =
        runProgram("/bin/sh",
                   {"-c", std::string("ulimit -f 1; exec ") + KESTO_TOOL_PATH +
                              " edit tool.exe --set-version-string CompanyName Acme"},
                   dir.path());
    EXPECT_EQ(result.exitStatus, 1);
    // Only the start is compared, since the rest of the temporary file's name is not fixed. The
    // name also shows that the file is made beside the target, which keeps the final rename within
    // one file system.
    EXPECT_EQ(result.err.rfind("kesto edit: tool.exe: cannot write ./.tool.exe.kesto-", 0), 0u)
        << result.err;
    // The text of the system error EFBIG. By default a process that passes the limit is ended by
    // SIGXFSZ, so this message and status 1 can appear only if the tool does not let that signal
    // end it.
    EXPECT_NE(result.err.find(": File too large\n"), std::string::npos) << result.err;
    EXPECT_EQ(file("tool.exe"), before);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"tool.exe"});
}

#ifndef _WIN32
// An edit killed at any moment (SIGKILL: nothing of the tool runs after it) leaves the
// program as it was or as the whole edit makes it, never a mix: the kills fall at a
// spread of moments across the time a whole edit takes, copy and flush included. Only
// the hidden temporary file may stay behind.
TEST_F(Edit, AnEditKilledAtAnyMomentLeavesTheOldBytesOrTheNew) {
    // One mebibyte behind the sections, which the tool has to copy, makes the edit last longer, so
    // that more of the kills fall while it is writing.
    const ByteVector overlay(std::size_t{1} << 20, 0x5A);
    const ByteVector rsrc = germanProgram().build(kRsrcRva);
    ImageBuilder builder(64);
    builder.section(".text", 0x1000, ByteVector(0x40, 0xC3), codeSection())
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .overlay(overlay)
        .checksum();
    const Image image = builder.build();
    image.writeTo(dir / "tool.exe");
    const std::vector<std::string> arguments{
        KESTO_TOOL_PATH, "edit",   "tool.exe",       "--set-version-string",
        "CompanyName",   "Acme",   "--set-resource", "rcdata",
        "DATA",          "new.bin"};
    writeFile(dir / "new.bin", ByteVector(30000, 0x11));
    // Starts the tool without waiting, since the test needs the process id to kill it. The
    // argument pointers refer to the strings in the list above, which outlive the call, and they
    // are gathered before the fork so that the child has little left to do.
    const auto start = [&] {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips destructors and buffered output; with a
            // normal exit the child could run the test process's cleanup a second time. Status 127
            // makes the first, complete run fail its check.
            _exit(127);
        }
        return child;
    };
    // One whole edit: the new bytes, and how long it takes.
    const auto began = std::chrono::steady_clock::now();
    int status = 0;
    // The && operators fix the order: waitpid fills in the status before the macros read it.
    ASSERT_EQ(waitpid(start(), &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
              true);
    const auto whole = std::chrono::steady_clock::now() - began;
    const ByteVector edited = file("tool.exe");
    ASSERT_NE(edited, image.bytes);

    // Sixteen kills spread over the edit's time, two well after its end.
    std::vector<std::chrono::steady_clock::duration> delays;
    // From 0 to 15/16 of the measured time: if a whole edit takes 80 ms, the kills come after 0,
    // 5, 10 and so on up to 75 ms.
    for (int k = 0; k < 16; ++k) delays.push_back(whole * k / 16);
    delays.push_back(whole * 2);
    // The fixed 200 ms help on a busy machine, where a run may take much longer than the one
    // measured. At least one edit has to finish for the count of new files at the end.
    delays.push_back(whole * 4 + std::chrono::milliseconds(200));
    int old = 0, made = 0;
    for (const auto delay : delays) {
        // An earlier round may have completed its edit, so the old bytes are put back before each
        // start.
        image.writeTo(dir / "tool.exe");
        const pid_t child = start();
        std::this_thread::sleep_for(delay);
        // If the tool has already finished, it stays a zombie until waitpid collects it. Its
        // process id cannot be given to another process before then, so the signal reaches nothing
        // else.
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const ByteVector left = file("tool.exe");
        SCOPED_TRACE(std::chrono::duration<double>(delay).count());
        // Compared inside ASSERT_TRUE, so that a failure prints the size and not more than a
        // million bytes.
        ASSERT_TRUE(left == image.bytes || left == edited)
            << "a mix of " << left.size() << " bytes";
        (left == edited ? made : old) += 1;
        // A killed edit may leave its temporary file behind, which is allowed. It is removed so
        // that such files do not pile up from round to round.
        for (const std::string& name : filesInDir()) {
            if (name.rfind(".tool.exe.kesto-", 0) == 0) fs::remove(dir / name);
        }
    }
    // Both outcomes were seen: the kills fell before the rename and after it.
    EXPECT_GT(old, 0);
    EXPECT_GT(made, 0);
}
#endif

// Usage errors: status 2 with CLI11's message, and the input untouched. No option takes
// the file name as its value.
TEST_F(Edit, UsageErrorsExitWithTwo) {
    imageWithResources(32, germanProgram()).writeTo(dir / "tool.exe");
    writeFile(dir / "b.bin", bytesOf("b"));
    const ByteVector before = file("tool.exe");
    // Some of these fail on the number or kind of arguments, others on a value: 0x1FFFFFFFF needs
    // 33 bits, and 70000 is above 65535, the largest string id. The files named do exist where
    // they are needed, so a missing file is not what causes the error.
    const std::vector<std::vector<std::string>> cases{
        {"tool.exe"},                                                // nothing to change
        {"--set-icon", "tool.exe"},                                  // the icon took the file
        {"tool.exe", "--set-resource", "icn", "1", "b.bin"},         // unknown type word
        {"tool.exe", "--set-resource", "all", "1", "b.bin"},         // no type "all" here
        {"tool.exe", "--delete-resource", "rcdata", "0x1FFFFFFFF"},  // name too large
        {"tool.exe", "--set-resource-string", "70000", "x"},         // string id too large
        {"tool.exe", "--set-resource-string", "name", "x"},
        {"tool.exe", "--set-requested-execution-level", "root"},
        {"tool.exe", "--language", "english", "--delete-resource", "10", "1"},
        {"tool.exe", "--set-version-string", "CompanyName"},  // one value of two
        {"tool.exe", "--set-resource", "rcdata", "1"},        // two values of three
        {"tool.exe", "--frobnicate"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // The last argument serves as the label of the case in a failure message.
        SCOPED_TRACE(arguments.back());
        const ProgramResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        // Only the presence of a message is checked, not its text, which comes from CLI11 and may
        // change with the library.
        EXPECT_NE(result.err, "");
        EXPECT_EQ(file("tool.exe"), before);
    }
}

}  // namespace
