// The edits of a file through Kesto::edit as a C++ caller makes them: what each change
// targets and in which language, a refused change leaving the tree as it was, and the
// reasons a file cannot be opened for editing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <kesto/FileEdit.h>
#include <kesto/IconGroup.h>
#include <kesto/ImageEdit.h>
#include <kesto/Manifest.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceEdit.h>
#include <kesto/VersionInfo.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

using namespace KestoTest;
namespace fs = std::filesystem;
using Kesto::ResourceName;

namespace {

constexpr std::uint32_t kRsrcRva = 0x3000;
constexpr std::uint16_t kEnglish = 1033, kGerman = 1031;

ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

Image imageWith(const ResourceBuilder& resources) {
    const ByteVector rsrc = resources.build(kRsrcRva);
    return ImageBuilder(64)
        .section(".text", 0x1000, ByteVector(0x40, 0xC3))
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .build();
}

ResourceName id(std::uint32_t value) { return ResourceName::fromId(value); }

Kesto::FileEdit openEdit(const fs::path& path) { return Kesto::FileEdit::open(path.string()); }

Kesto::ResourceDirectory treeOf(const fs::path& path) {
    const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFileOfAnyMachine(path.string());
    file->readDosHeader();
    file->readPeHeader();
    file->readResourceDirectory();
    return file->getResourceDirectory();
}

TEST(FileEdit, AShortEditChangesTheFileInPlaceWithTheToolsRules) {
    TempDir dir;
    const ByteVector oldIcon = makeBitmapIcon(16, 0xFF00FF00);
    ResourceBuilder resources;
    resources.add(3u, 1u, kGerman, oldIcon)
        .add(14u, "MAIN", kGerman, Kesto::buildIconGroup({{16, 16, 0, 0, 1, 32, oldIcon}}, {1}))
        .add(10u, 7u, kEnglish, bytesOf("en"))
        .add(10u, 7u, kGerman, bytesOf("de"));
    imageWith(resources).writeTo(dir / "app.exe");
#ifndef _WIN32
    fs::permissions(dir / "app.exe", fs::perms(0640));
#endif
    const ByteVector icon = makeBitmapIcon(32, 0xFF3366CC);

    auto edit = openEdit(dir / "app.exe");
    EXPECT_EQ(edit.defaultLanguage(), kGerman);  // the first resource's
    const Kesto::ResourceChange version = edit.setVersionString("CompanyName", "Example Ltd");
    const Kesto::ResourceChange group =
        edit.setIcon(Kesto::readIconFile(makeIconFile(1, {{32, icon}})));
    const Kesto::ResourceChange data = edit.setResource(id(10), id(7), bytesOf("new"));
    edit.save();

    // A version resource is added as 1 in the file's language; the first icon group is
    // replaced, keeping its name and language; an existing resource changes in each of
    // its languages.
    EXPECT_TRUE(version.added);
    EXPECT_EQ(version.name, id(1));
    EXPECT_EQ(version.languages, std::vector<std::uint16_t>{kGerman});
    EXPECT_FALSE(group.added);
    EXPECT_EQ(group.name, ResourceName::fromName("MAIN"));
    EXPECT_EQ(data.languages, (std::vector<std::uint16_t>{kEnglish, kGerman}));

    const Kesto::ResourceDirectory tree = treeOf(dir / "app.exe");
    EXPECT_EQ(Kesto::resourceNames(tree, id(14)), std::vector{ResourceName::fromName("MAIN")});
    const Kesto::ResourceLeaf* groupLeaf =
        Kesto::findResource(tree, id(14), ResourceName::fromName("MAIN"), kGerman);
    ASSERT_NE(groupLeaf, nullptr);
    const std::optional<Kesto::IconGroup> read = Kesto::readIconGroup(groupLeaf->getData());
    ASSERT_TRUE(read && read->entries.size() == 1);
    EXPECT_EQ(Kesto::findResource(tree, id(3), id(read->entries[0].id))->getData(), icon);
    EXPECT_EQ(Kesto::findResource(tree, id(10), id(7), kEnglish)->getData(), bytesOf("new"));
    const Kesto::VersionInfo info =
        Kesto::VersionInfo::parse(Kesto::findResource(tree, id(16), id(1))->viewData());
    EXPECT_EQ(info.getString(u"040704b0", u"CompanyName"), u"Example Ltd");
    // The file was replaced, not rewritten: same permissions, nothing left beside it.
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "app.exe").permissions(), fs::perms(0640));
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A change that fails part of the way (here the second language of the version resource
// does not parse) throws and leaves the tree as it was, so that a caller may go on.
// Behind an optional header longer than the standard one, the section table is where
// the loader and the writer find it, not where the library's readers look (here they
// see a zero record and .text, not .rsrc): the edit reads the tree that the writer
// replaces, so such a file is edited, and edited again.
TEST(FileEdit, EditsAFileWhoseOptionalHeaderIsLongerAgain) {
    TempDir dir;
    ResourceBuilder resources;
    resources.add(10u, 7u, kEnglish, bytesOf("en"));
    withLongerOptionalHeader(imageWith(resources), 40, 0).writeTo(dir / "app.exe");
    {
        auto edit = openEdit(dir / "app.exe");
        edit.setResource(id(10), id(7), ByteVector(0x3000, 0x5A));  // more than .rsrc holds
        edit.save();
    }
    auto again = openEdit(dir / "app.exe");
    again.setVersionString("CompanyName", "Example Ltd");
    again.save();

    const Kesto::ImageEdit back = Kesto::ImageEdit::ofImage(
        Kesto::ImageBytes(readFile(dir / "app.exe")), (dir / "app.exe").string());
    EXPECT_EQ(Kesto::resourceLanguages(back.resources(), id(10), id(7)),
              std::vector<std::uint16_t>{kEnglish});
    EXPECT_EQ(Kesto::resourceNames(back.resources(), id(16)), std::vector<ResourceName>{id(1)});
}

TEST(ImageEdit, ARefusedChangeLeavesTheTreeAsItWas) {
    const ByteVector good = Kesto::VersionInfo::createDefault(kEnglish).build();
    ResourceBuilder resources;
    resources.add(16u, 1u, kEnglish, good).add(16u, 1u, kGerman, bytesOf("no version block"));
    TempDir dir;
    imageWith(resources).writeTo(dir / "v.exe");

    Kesto::ImageEdit edit(treeOf(dir / "v.exe"), false);
    const Kesto::ResourceDirectory before = edit.resources();
    Kesto::VersionChanges changes;
    changes.fileVersion = "1.2";
    changes.strings = {{"CompanyName", "X"}};
    try {
        edit.setVersion(changes);
        FAIL() << "the damaged language was taken";
    } catch (const Kesto::Exceptions::KestoException& error) {
        EXPECT_EQ(error.getUnitNumber(), Kesto::Units::VersionInfo);
    }
    EXPECT_EQ(Kesto::findResource(edit.resources(), id(16), id(1), kEnglish)->getData(), good);

    changes.fileVersion = "1.x";
    try {
        edit.setVersion(changes);
        FAIL() << "a bad version number was taken";
    } catch (const Kesto::Exceptions::InvalidFormat& error) {
        EXPECT_EQ(error.getUnitNumber(), Kesto::Units::FileEdit);
        EXPECT_EQ(error.getLocationNumber(), Kesto::kLocationEditBadVersionNumber);
    }
}

// Each reason a file cannot be edited, with its location and, for the file's own
// failures, the words and the system's error number.
TEST(FileEdit, OpenRefusesWhatCannotBeEditedWithItsLocation) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    writeFile(dir / "notes.exe", bytesOf("just some text, no MZ here"));
    // The data entry of the only resource names bytes outside the section: writing the
    // tree back would lose it.
    ResourceBuilder one;
    one.add(10u, 1u, kEnglish, bytesOf("lost"));
    ByteVector rsrc = one.build(kRsrcRva);
    rsrc[72] = 0x00;
    rsrc[73] = 0x90;
    ImageBuilder(32)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .build()
        .writeTo(dir / "damaged.exe");

    struct Case {
        const char* name;
        std::int32_t location;
        const char* text;  // the FileError's; null for another exception
        int systemError;
    };
    const Case cases[] = {
        {"gone.exe", Kesto::kLocationFileMissing, "no such file", ENOENT},
        {"folder", Kesto::kLocationFileIsDirectory, "is a directory", EISDIR},
        {"notes.exe", Kesto::kLocationFileNotPeImage, nullptr, 0},
        {"damaged.exe", Kesto::kLocationEditTreeDamaged, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            openEdit(dir / c.name);
            ADD_FAILURE() << "opened";
        } catch (const Kesto::FileError& error) {
            ASSERT_NE(c.text, nullptr);
            EXPECT_EQ(error.getLocationNumber(), c.location);
            EXPECT_EQ(error.text(), c.text);
            EXPECT_EQ(error.systemError(), c.systemError);
            EXPECT_EQ(error.getErrorCode(), Kesto::Exceptions::kCannotOpenFile);
        } catch (const Kesto::Exceptions::KestoException& error) {
            EXPECT_EQ(c.text, nullptr);
            EXPECT_EQ(error.getUnitNumber(), Kesto::Units::FileEdit);
            EXPECT_EQ(error.getLocationNumber(), c.location);
            EXPECT_EQ(error.getErrorCode(), Kesto::Exceptions::kInvalidFormat);
        }
    }
}

// A library's new manifest is resource 2, and the level goes into the manifest there;
// a level the format does not have is refused before anything changes.
TEST(ImageEdit, ExecutionLevelGoesIntoTheManifestOfALibrary) {
    if (!Kesto::ImageEdit::canSetExecutionLevel()) GTEST_SKIP() << "built without Kesto::manifest";
    Kesto::ImageEdit edit(Kesto::ResourceDirectory{}, true);
    EXPECT_THROW(edit.setExecutionLevel("root"), Kesto::Exceptions::InvalidFormat);
    EXPECT_TRUE(Kesto::resourceNames(edit.resources(), id(24)).empty());
    const Kesto::ResourceChange change = edit.setExecutionLevel("requireAdministrator");
    EXPECT_EQ(change.name, id(2));
    EXPECT_EQ(change.languages, std::vector<std::uint16_t>{Kesto::kDefaultLanguage});
    const std::optional<std::string> manifest = Kesto::getManifest(edit.resources());
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->find("level=\"requireAdministrator\""), std::string::npos) << *manifest;
}

}  // namespace
