// What the level edit of a manifest needs from an XML reader, and the edit itself, made
// in the manifest's UTF-8 text. Two readers give it: pugixml in the native build
// (ManifestLevelPugixml.cpp) and XmlReader.cpp of our own where pugixml is not built
// (WebAssembly). Both see the same elements at the same offsets, so that the edit gives
// the same bytes whichever reader found them; the conversion of a manifest in another
// encoding is this code's too, not a reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kesto/ManifestXml.h>

namespace Kesto::ManifestText {

// An element as the level edit sees it: its name as written (with any prefix), where the
// name begins in the text (just after its '<'), the value of its first "level" attribute
// with references replaced (empty without one) and its parent's index in the document.
struct Element {
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

    std::string_view name;
    std::size_t nameOffset = 0;
    std::string level;
    std::size_t parent = kNoParent;
};

// A document the reader accepted: the elements of its document element, that one
// first, all in document order. A list, not a tree: however deep the nesting, nothing
// recurses.
struct Document {
    std::vector<Element> elements;
};

// Throws InvalidFormat (Units::Manifest, kLocationManifestNotXml).
[[noreturn]] void notXml();

// The text the edit works on: `manifest`, or a minimal one when it holds only whitespace.
std::string_view documentText(const std::string& manifest);

// A manifest in UTF-16, UTF-32 or Latin-1 (told as XML tells them: a byte order mark,
// the first character's bytes, or a Latin-1 declaration) as UTF-8, its byte order mark
// kept as UTF-8's and its declared encoding made "UTF-8"; nullopt for UTF-8 text.
std::optional<std::string> convertedToUtf8(std::string_view text);

// UTF-8 of a code point; U+FFFD for what is none (a surrogate, above U+10FFFF).
void appendUtf8(std::string& out, std::uint32_t code);

// Throws InvalidFormat (Units::Manifest, kLocationManifestNoAssembly) unless the
// document element is an assembly, whatever its prefix.
void checkAssembly(const Document& document);

// The level set in the text of a UTF-8 document the reader accepted: the value of an existing level
// attribute replaced, or the attribute added after the element's others, or the missing elements
// added as the last child of the innermost one there is. Everything else stays as written.
std::string editText(std::string_view text, const Document& document, ExecutionLevel level);

// The level attribute of the assembly's requestedExecutionLevel, empty without one.
std::string levelOf(const Document& document);

}  // namespace Kesto::ManifestText

namespace Kesto {

// Our own reader: the document of the UTF-8 `text`, or InvalidFormat
// (kLocationManifestNotXml) where pugixml refuses it. It accepts and refuses as pugixml
// does with the options the edit uses.
ManifestText::Document readXml(std::string_view text);

// setRequestedExecutionLevel through our own reader.
std::string setLevelWithOwnReader(const std::string& manifest, ExecutionLevel level);

}  // namespace Kesto

namespace Kesto::ManifestText {

// The level edit's steps, whichever the reader: `read` gives the Document of a UTF-8
// text (or throws as readXml does). A manifest in another encoding is edited as UTF-8,
// and written so. What is written must read back with the level set; a text the reader
// reads otherwise than the edit did is refused rather than written.
template <typename Read>
std::string setLevel(const std::string& manifest, ExecutionLevel level, Read&& read) {
    const std::string_view original = documentText(manifest);
    const std::optional<std::string> converted = convertedToUtf8(original);
    const std::string_view text = converted ? std::string_view(*converted) : original;
    const Document document = read(text);
    checkAssembly(document);
    std::string edited = editText(text, document, level);
    const Document check = read(std::string_view(edited));
    checkAssembly(check);
    if (levelOf(check) != executionLevelName(level)) notXml();
    return edited;
}

}  // namespace Kesto::ManifestText
