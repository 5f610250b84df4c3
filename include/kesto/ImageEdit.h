// The edits a front end makes to a PE image's resources (the icon, the version
// information, the manifest and its execution level, string tables, any resource, the
// signature), each choosing its target and language by one policy, then written into
// the image's bytes. Part of Kesto::edit; it works in memory and writes no file
// (FileEdit.h adds reading and replacing the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kesto/IconFile.h>
#include <kesto/ImageWriter.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceEdit.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class PeFile;

// Throw sites of the edit component, unit Units::FileEdit (FileEdit.h has those of the
// file reads and writes).
// InvalidFormat: an entry of the resource tree leads to no table or data entry, a
// resource has no language, or a data entry's bytes lie outside the resource section:
// writing the tree back would lose what did not read.
inline constexpr std::int32_t kLocationEditTreeDamaged = 2601;
// InvalidFormat: the tree was read only in part (ResourceDirectory::wasCut).
inline constexpr std::int32_t kLocationEditTreeCut = 2602;
// InvalidFormat: a file or product version that is not X[.Y[.Z[.W]]] of parts 0 to 65535.
inline constexpr std::int32_t kLocationEditBadVersionNumber = 2603;
// OperationFailed: the execution level needs Kesto::manifest, which was not built.
inline constexpr std::int32_t kLocationEditNoXmlSupport = 2604;
// InvalidFormat: an execution level other than asInvoker, highestAvailable and
// requireAdministrator.
inline constexpr std::int32_t kLocationEditBadExecutionLevel = 2605;

// What a change did: the resource it set (its name) and in which languages; `added`
// when the resource was not there before.
struct ResourceChange {
    ResourceName name;
    std::vector<std::uint16_t> languages;
    bool added = false;
};

// The changes of one version resource, made in this order: the fixed file version and
// the FileVersion string (the text as given), the same for the product version, then
// the strings, so that a string FileVersion given here has the last word.
struct VersionChanges {
    std::optional<std::string> fileVersion;                    // X[.Y[.Z[.W]]]
    std::optional<std::string> productVersion;                 // the same
    std::vector<std::pair<std::string, std::string>> strings;  // key, value (UTF-8)
};

// The resource tree of one image and the changes made to it. Languages follow one rule
// everywhere: a change of something that exists keeps its language(s); something new
// takes `language` when given, else the language of the tree's first resource as read
// (else 1033). Every change checks before it changes: one that throws leaves the tree as
// it was.
class ImageEdit {
  public:
    // The tree of an image whose headers and resource directory `file` has read (a file
    // without resources gives an empty tree), taken out of `file`, which keeps the rest
    // of what it read. Throws InvalidFormat (Units::FileEdit,
    // kLocationEditTreeDamaged, kLocationEditTreeCut) when the tree did not read whole.
    explicit ImageEdit(PeFile& file);
    // The tree of the image in `image` (`name` is the file name its PeFile reports): read
    // as an image of any machine, its headers and resource directory. Throws
    // InvalidFormat (Units::FileEdit, kLocationFileNotPeImage) for bytes that are no PE32
    // or PE32+ image, the readers' exceptions, and the constructor's.
    static ImageEdit ofImage(ImageBytes image, const std::string& name);
    // The same for a tree read elsewhere; `isLibrary`: the image is a DLL
    // (IMAGE_FILE_DLL), whose manifest is resource 2.
    ImageEdit(ResourceDirectory tree, bool isLibrary);

    // The language something new takes when no language is given.
    std::uint16_t defaultLanguage() const noexcept { return m_defaultLanguage; }
    bool isLibrary() const noexcept { return m_isLibrary; }
    const ResourceDirectory& resources() const noexcept { return m_tree; }

    // Sets the bytes of a resource, adding it when missing. Without `language`, an
    // existing resource changes in each of its languages; with it, in that one only.
    // Returns the languages set.
    ResourceChange setResource(const ResourceName& type, const ResourceName& name,
                               const ByteVector& bytes,
                               std::optional<std::uint16_t> language = std::nullopt);
    // Deletes a resource in every language, or in `language` only; false, changing
    // nothing, when there is nothing to delete.
    bool removeResource(const ResourceName& type, const ResourceName& name,
                        std::optional<std::uint16_t> language = std::nullopt);
    // Replaces the first icon group (or `group`), in every language, by one for these
    // images, or adds it as group 1; the icons only the old group used go with it.
    ResourceChange setIcon(const std::vector<IconImage>& images,
                           std::optional<std::uint16_t> language = std::nullopt,
                           std::optional<ResourceName> group = std::nullopt);
    // The same, the icons taking over the images' bytes (as readIconFile's result gives
    // them) instead of copying them; what the images hold afterwards is unspecified.
    ResourceChange setIcon(std::vector<IconImage>&& images,
                           std::optional<std::uint16_t> language = std::nullopt,
                           std::optional<ResourceName> group = std::nullopt);
    // Changes the first version resource in every language, or adds version 1 (in
    // `language`) with the default fixed information and one string table. Throws
    // InvalidFormat: kLocationEditBadVersionNumber, VersionInfo's for a damaged resource
    // or one that would grow past 64 KiB, kLocationNotUtf8 for a string not UTF-8.
    ResourceChange setVersion(const VersionChanges& changes,
                              std::optional<std::uint16_t> language = std::nullopt);
    // setVersion of one string.
    ResourceChange setVersionString(std::string key, std::string value,
                                    std::optional<std::uint16_t> language = std::nullopt);
    // Sets the manifest text: the existing manifest keeps its id; a new one is
    // resource 1, or 2 in a library.
    ResourceChange setManifest(std::string_view text,
                               std::optional<std::uint16_t> language = std::nullopt);
    // Sets requestedExecutionLevel in the manifest (a minimal one when there is none),
    // through Kesto::manifest: OperationFailed (kLocationEditNoXmlSupport) without it,
    // InvalidFormat (kLocationEditBadExecutionLevel) for another level, and
    // Units::Manifest's locations for a manifest that is no XML assembly.
    ResourceChange setExecutionLevel(std::string_view level,
                                     std::optional<std::uint16_t> language = std::nullopt);
    // True when this build of Kesto::edit can set the execution level.
    static bool canSetExecutionLevel() noexcept;
    // Sets string `id` of the string tables (block id / 16 + 1) to the UTF-8 `value`.
    ResourceChange setString(std::uint16_t id, std::string_view value,
                             std::optional<std::uint16_t> language = std::nullopt);
    // The signature policy: a signed image is refused unless it is stripped.
    void stripSignature(bool strip = true) noexcept { m_stripSignature = strip; }
    bool stripsSignature() const noexcept { return m_stripSignature; }

    // The image with the changed tree written into it (see writeResourceTree, whose
    // exceptions it passes on). Given the file's own vector, its capacity is used.
    ImageWriteResult apply(ByteVector&& image) const;
    ImageWriteResult apply(const ByteVector& image) const;
    // The same in a block of memory that holds the image's `size` bytes and room behind
    // them; the tree may refer into the block (see writeResourceTree).
    ImageBlockWrite apply(std::span<std::uint8_t> block, std::size_t size) const {
        return writeResourceTree(block, size, m_tree, {m_stripSignature});
    }
    // The same as a plan, from the file's first bytes (as imageHeadSize gives them) and
    // its size: see planResourceTree.
    ImageWritePlan plan(ByteVector&& head, std::uint64_t fileSize) const;
    // Spare capacity for the vector given to apply, so that the new layout fits it
    // without moving the file: the new tree's size and room for the section alignment.
    std::size_t roomNeeded() const;

  private:
    std::uint16_t languageFor(const std::vector<std::uint16_t>& existing,
                              std::optional<std::uint16_t> language) const;

    ResourceDirectory m_tree;
    bool m_isLibrary = false;
    std::uint16_t m_defaultLanguage = kDefaultLanguage;
    bool m_stripSignature = false;
};

}  // namespace Kesto
