// requestedExecutionLevel set through the XML parser: an existing element changed in
// place whatever its namespace prefix, the missing elements added, the rest of the text
// kept, and what is no manifest refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <kesto/Exceptions.h>
#include <kesto/ManifestXml.h>

#include "ManifestText.h"

#include "ExpectError.h"

using namespace Kesto;

namespace {

// The manifest holds things a rewrite from a parsed tree could easily lose: CRLF line ends, a
// comment, indentation, the ms_asmv2 prefix and uiAccess="true". Comparing the whole text, not
// just the level, proves that each of them survives.
TEST(ManifestXml, ChangesTheLevelInPlaceAndKeepsTheText) {
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
        "  <!-- keep me -->\r\n"
        "  <ms_asmv2:trustInfo xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\">\r\n"
        "    <ms_asmv2:security>\r\n"
        "      <ms_asmv2:requestedPrivileges>\r\n"
        "        <ms_asmv2:requestedExecutionLevel level=\"asInvoker\" uiAccess=\"true\"/>\r\n"
        "      </ms_asmv2:requestedPrivileges>\r\n"
        "    </ms_asmv2:security>\r\n"
        "  </ms_asmv2:trustInfo>\r\n"
        "</assembly>\r\n";
    std::string expected = manifest;
    // 9 is the length of "asInvoker", which occurs once in the manifest, so the expected text
    // differs from the input in that value alone and grows by 11 bytes.
    expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
    EXPECT_EQ(setRequestedExecutionLevel(manifest, ExecutionLevel::requireAdministrator), expected);
}

// The two cases differ in where the namespace comes from. Without a trustInfo, one is added after
// the last child and carries its own default xmlns, so its children need no prefix. With an empty
// asmv3:trustInfo, the element is opened up and the added children take its prefix, since an
// unprefixed child would fall outside the asm.v3 namespace. An added level element gets
// uiAccess="false".
TEST(ManifestXml, AddsTheMissingElements) {
    const struct {
        const char* name;
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"NoTrustInfo", "<assembly manifestVersion=\"1.0\"><file name=\"a.dll\"/></assembly>",
         "<assembly manifestVersion=\"1.0\"><file name=\"a.dll\"/><trustInfo "
         "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
         "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>"
         "</requestedPrivileges></security></trustInfo></assembly>"},
        {"PrefixedTrustInfoWithoutSecurity",
         "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\"><asmv3:trustInfo "
         "xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"/></asmv1:assembly>",
         "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\"><asmv3:trustInfo "
         "xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"><asmv3:security>"
         "<asmv3:requestedPrivileges><asmv3:requestedExecutionLevel level=\"highestAvailable\" "
         "uiAccess=\"false\"/></asmv3:requestedPrivileges></asmv3:security></asmv3:trustInfo>"
         "</asmv1:assembly>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setRequestedExecutionLevel(c.manifest, ExecutionLevel::highestAvailable),
                  c.expected);
    }
}

// The edit is made in the text: the quotes, empty elements and attribute order of the
// rest stay as written, and new attributes take the document's quotes.
TEST(ManifestXml, EditsOnlyTheLevelInTheTextAsWritten) {
    // The first case keeps the two spaces before level and the spaces around its equals sign. The
    // second appends level after uiAccess and leaves uiAccess='true' alone. The last two set traps
    // for a plain text search: "<assembly>" inside a comment, ">" inside an attribute value, and
    // "</assembly>" inside CDATA and a processing instruction. The new trustInfo must go before
    // the real end tag, and where the root was empty, " />" becomes ">" plus an end tag.
    const struct {
        const char* name;
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"SingleQuotesAndSpacedEmptyElements",
         "<assembly manifestVersion='1.0' xmlns='urn:schemas-microsoft-com:asm.v1'>"
         "<file name='a.dll' />\n<trustInfo><security><requestedPrivileges>"
         "<requestedExecutionLevel uiAccess='false'  level = 'asInvoker' "
         "></requestedExecutionLevel>"
         "</requestedPrivileges></security></trustInfo></assembly>",
         "<assembly manifestVersion='1.0' xmlns='urn:schemas-microsoft-com:asm.v1'>"
         "<file name='a.dll' />\n<trustInfo><security><requestedPrivileges>"
         "<requestedExecutionLevel uiAccess='false'  level = 'requireAdministrator' >"
         "</requestedExecutionLevel></requestedPrivileges></security></trustInfo></assembly>"},
        {"LevelAttributeMissing",
         "<assembly x='1'><trustInfo><security><requestedPrivileges>"
         "<requestedExecutionLevel uiAccess='true' /></requestedPrivileges></security>"
         "</trustInfo></assembly>",
         "<assembly x='1'><trustInfo><security><requestedPrivileges>"
         "<requestedExecutionLevel uiAccess='true' level='requireAdministrator' />"
         "</requestedPrivileges></security></trustInfo></assembly>"},
        {"EmptyAssemblyAfterCommentsAndCData",
         "<?xml version='1.0'?><!-- <assembly> --><assembly a='&lt;>' />",
         "<?xml version='1.0'?><!-- <assembly> --><assembly a='&lt;>'><trustInfo "
         "xmlns='urn:schemas-microsoft-com:asm.v3'><security><requestedPrivileges>"
         "<requestedExecutionLevel level='requireAdministrator' uiAccess='false'/>"
         "</requestedPrivileges></security></trustInfo></assembly>"},
        {"ChildrenWithMarkupInside",
         "<assembly>\n  <a><![CDATA[</assembly>]]><?pi </assembly>?><b/><c x=\"/>\"></c></a>\n"
         "</assembly>\n",
         "<assembly>\n  <a><![CDATA[</assembly>]]><?pi </assembly>?><b/><c x=\"/>\"></c></a>\n"
         "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
         "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
         "</requestedPrivileges></security></trustInfo></assembly>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string edited =
            setRequestedExecutionLevel(c.manifest, ExecutionLevel::requireAdministrator);
        EXPECT_EQ(edited, c.expected);
        // A second run on the result must find the elements the first one added. If it missed
        // them, for instance because of their namespace, it would add another trustInfo.
        EXPECT_EQ(setRequestedExecutionLevel(edited, ExecutionLevel::requireAdministrator), edited);
    }
}

// Manifests a fuzz target found, whose edit the parser then refused or that changed
// again on the same level: each level set reads back, once more changes nothing, and
// the way back to the first level gives the first result again.
TEST(ManifestXml, FoundManifestsReadBackAndSettleAtEveryLevel) {
    namespace fs = std::filesystem;
    // Counted so that a wrong directory or missing files fail the test; otherwise the loop would
    // pass without checking anything.
    int found = 0;
    for (const auto& entry : fs::directory_iterator(KESTO_REGRESSIONS_DIR)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name, so this is a prefix test
        // that doesn't search the rest of the string.
        if (name.rfind("manifest-level-", 0) != 0) continue;
        ++found;
        SCOPED_TRACE(name);
        // Binary mode keeps CRLF pairs and other bytes as stored; text mode would translate them
        // on Windows, and the test would run on a different manifest.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string manifest{std::istreambuf_iterator<char>(in), {}};
        // The later comparisons start from this result and not from the file, because the first
        // edit may add elements or change the encoding, which going back to a level doesn't undo.
        // A refusal throws here and fails the test.
        const std::string first =
            setRequestedExecutionLevel(manifest, ExecutionLevel::requireAdministrator);
        EXPECT_EQ(setRequestedExecutionLevel(first, ExecutionLevel::requireAdministrator), first);
        for (ExecutionLevel level : {ExecutionLevel::asInvoker, ExecutionLevel::highestAvailable}) {
            const std::string changed = setRequestedExecutionLevel(first, level);
            EXPECT_EQ(setRequestedExecutionLevel(changed, level), changed);
            EXPECT_EQ(setRequestedExecutionLevel(changed, ExecutionLevel::requireAdministrator),
                      first);
        }
    }
    // A further file whose name starts with "manifest-level-" needs this number raised.
    EXPECT_EQ(found, 3);
}

// A manifest in another encoding is edited as UTF-8 and written so, its text otherwise
// as written, and its declaration says so: a loader that believed "UTF-16" over UTF-8
// bytes would refuse the program.
TEST(ManifestXml, OtherEncodingsBecomeUtf8) {
    // Puts the little-endian byte order mark in front and a zero high byte after each character,
    // which is right for ASCII only: "<" becomes 3C 00.
    const auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        // The braces matter: they make a string of the two characters c and NUL. With parentheses,
        // c would be taken as a count, and 'A' would give 65 NULs.
        for (const char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    // Written with single quotes, as both manifests below use them and added attributes follow the
    // document.
    const std::string trustInfo =
        "<trustInfo xmlns='urn:schemas-microsoft-com:asm.v3'><security><requestedPrivileges>"
        "<requestedExecutionLevel level='asInvoker' uiAccess='false'/></requestedPrivileges>"
        "</security></trustInfo>";
    // The byte order mark is carried over, not invented: the UTF-16 input has one and gets the
    // UTF-8 mark EF BB BF, while the Latin-1 input has none and gets none. In the second case the
    // single byte E9 becomes the UTF-8 pair C3 A9.
    const struct {
        const char* name;
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"Utf16WithByteOrderMark",
         utf16le(
             "<?xml version='1.0' encoding='UTF-16'?>\r\n<assembly v='1'><!-- c --></assembly>"),
         "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n<assembly v='1'><!-- c -->" +
             trustInfo + "</assembly>"},
        {"Latin1Declared", "<?xml version='1.0' encoding='ISO-8859-1'?><assembly a='\xE9'/>",
         "<?xml version='1.0' encoding='UTF-8'?><assembly a='\xC3\xA9'>" + trustInfo +
             "</assembly>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string edited =
            setRequestedExecutionLevel(c.manifest, ExecutionLevel::asInvoker);
        EXPECT_EQ(edited, c.expected);
        // The second run reads the new declaration. Had it still said ISO-8859-1, C3 A9 would be
        // taken for two characters and encoded once more.
        EXPECT_EQ(setRequestedExecutionLevel(edited, ExecutionLevel::asInvoker), edited);
    }
}

// Empty input counts as a manifest still to be made, unlike "<html/>", which is refused below.
TEST(ManifestXml, EmptyManifestBecomesAMinimalOne) {
    const std::string made = setRequestedExecutionLevel("", ExecutionLevel::asInvoker);
    // Position 0 means that the declaration comes first, with no byte order mark or white space
    // before it.
    EXPECT_EQ(made.rfind("<?xml version=\"1.0\"", 0), 0u);
    EXPECT_NE(made.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    // Setting again changes nothing more.
    EXPECT_EQ(setRequestedExecutionLevel(made, ExecutionLevel::asInvoker), made);
}

// The two refusals share exception type and unit and differ in location: an unclosed child makes
// the text malformed, while "<html/>" is well formed but has the wrong root element.
TEST(ManifestXml, RefusesWhatIsNoManifest) {
    EXPECT_KESTO_THROW(
        setRequestedExecutionLevel("<assembly><a></assembly>", ExecutionLevel::asInvoker),
        InvalidFormat, Units::Manifest, kLocationManifestNotXml);
    EXPECT_KESTO_THROW(setRequestedExecutionLevel("<html/>", ExecutionLevel::asInvoker),
                       InvalidFormat, Units::Manifest, kLocationManifestNoAssembly);
}

TEST(ManifestXml, LevelNames) {
    for (ExecutionLevel level : {ExecutionLevel::asInvoker, ExecutionLevel::highestAvailable,
                                 ExecutionLevel::requireAdministrator}) {
        EXPECT_EQ(parseExecutionLevel(executionLevelName(level)), level);
    }
    // Names are matched with their case, and an unknown name gives an empty optional.
    EXPECT_FALSE(parseExecutionLevel("AsInvoker").has_value());
}

}  // namespace

// The WebAssembly build reads manifests with the project's own reader instead of
// pugixml: on every input both give the same bytes, or refuse it at the same place.
namespace OwnReader {

// The edited text, or the refusal as "unit/location".
std::string outcome(std::string (*set)(const std::string&, ExecutionLevel),
                    const std::string& manifest, ExecutionLevel level) {
    // Turning a refusal into a string lets one comparison cover both results: two readers agree
    // only if they give the same text or the same error code, unit and location. Other exception
    // types pass through and fail the test.
    try {
        return set(manifest, level);
    } catch (const Exceptions::KestoException& e) {
        return "refused " + std::to_string(e.getErrorCode()) + "/" +
               std::to_string(e.getUnitNumber()) + "/" + std::to_string(e.getLocationNumber());
    }
}

// Runs all three levels, because a manifest that already has one of them exercises the unchanged
// path for that level and the editing path for the others.
void expectSameAsPugixml(const std::string& manifest) {
    for (ExecutionLevel level : {ExecutionLevel::asInvoker, ExecutionLevel::highestAvailable,
                                 ExecutionLevel::requireAdministrator}) {
        EXPECT_EQ(outcome(setLevelWithOwnReader, manifest, level),
                  outcome(setRequestedExecutionLevel, manifest, level));
    }
}

TEST(ManifestXmlOwnReader, GivesPugixmlsBytesAndRefusals) {
    // The table has no expected results, since whatever the pugixml version does is the reference,
    // refusals included. Inputs with NUL bytes pass their length, as a string built from the bare
    // literal would end at the first NUL: "<assembly/>" is 11 characters, and with three NULs 14.
    const struct {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"Typical",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         "  <assemblyIdentity version=\"1.0.0.0\" name=\"App\" type=\"win32\"/>\r\n"
         "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
         "<requestedPrivileges><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\">"
         "</requestedExecutionLevel></requestedPrivileges></security></trustInfo>\r\n"
         "</assembly>\r\n"},
        {"Empty", ""},
        {"OnlyWhitespace", " \r\n\t"},
        {"PaddedWithNuls", std::string("<assembly/>\0\0\0", 14)},
        {"NulInsideTheElement", std::string("<assembly>\0</assembly>", 22)},
        {"LevelWrittenWithReferences",
         "<assembly><trustInfo><security><requestedPrivileges><requestedExecutionLevel "
         "level='&#x61;sInvoker' level='x'/></requestedPrivileges></security></trustInfo>"
         "</assembly>"},
        {"SecondRootAndTextOutside", "junk <assembly/> more <other><x/></other>"},
        {"RootInsideAnOpenDeclaration", "<?xml version='1.0'><assembly/></xml>"},
        {"DeclarationInsideTheElement", "<assembly><?xml version='1.0'?></assembly>"},
        {"DeclarationWithoutAttributes", "<?xml?><assembly/>"},
        {"DeclarationWithJunk", "<?xml junk?><assembly/>"},
        {"QuestionMarkInDeclarationValue", "<?xml version=\"1?>\"?><assembly/>"},
        {"ProcessingInstructionsAndCData",
         "<?xml-stylesheet href='a'?><![CDATA[x]]><assembly><?pi?><![CDATA[<]]></assembly>"},
        {"DocumentType",
         "<!DOCTYPE assembly [ <!ENTITY x \"a>b\"> <!-- > --> <![IGNORE[ ]]> ]><assembly/>"},
        {"DocumentTypeInsideTheElement", "<assembly><!DOCTYPE a></assembly>"},
        {"UnclosedDocumentType", "<!DOCTYPE assembly [ <assembly/>"},
        {"AttributesRunTogether", "<assembly a='1'b='2'/>"},
        {"AttributeWithoutValue", "<assembly a/>"},
        {"AttributeValueUnclosed", "<assembly a='1/>"},
        {"SpacesAroundEquals", "<assembly a = '1' />"},
        {"EndTagWithSpace", "<assembly></assembly >"},
        {"EndTagMismatch", "<assembly></assemblyx>"},
        {"EndTagAtTop", "</assembly><assembly/>"},
        {"LessThanAlone", "<assembly>< </assembly>"},
        {"BangAlone", "<assembly><!x></assembly>"},
        {"SingleDashComment", "<assembly><!-x--></assembly>"},
        {"UnclosedComment", "<assembly><!-- </assembly>"},
        {"UnclosedCData", "<assembly><![CDATA[ </assembly>"},
        {"BadCData", "<assembly><![CDATX[ ]]></assembly>"},
        {"SlashWithoutGreater", "<assembly/ >"},
        {"NameThenJunk", "<assembly\"/>"},
        {"NonAsciiNames", "<assembly><\xC3\xA9l\xC3\xA9ment/></assembly>"},
        {"PrefixedAndDeep",
         "<a:assembly><b:trustInfo><c:security><d:requestedPrivileges/></c:security>"
         "</b:trustInfo></a:assembly>"},
        {"NoAssembly", "<html/>"},
        {"Latin1Declared", "<?xml version='1.0' encoding='ISO-8859-1'?><assembly/>"},
        {"Utf16", std::string("\xFF\xFE<\0a\0s\0s\0e\0m\0b\0l\0y\0/\0>\0", 24)},
        {"Utf16BigEndianWithoutMark", std::string("\0<\0a\0s\0s\0e\0m\0b\0l\0y\0/\0>", 22)},
        {"Utf32", std::string("<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsPugixml(c.manifest);
    }
}

TEST(ManifestXmlOwnReader, GivesPugixmlsBytesOnTheFoundManifests) {
    for (const auto& entry : std::filesystem::directory_iterator(KESTO_REGRESSIONS_DIR)) {
        const std::string name = entry.path().filename().string();
        // A wider prefix than in the test above, so this also takes the "manifest-level-" files.
        // Here a file may be refused, as long as both readers refuse it alike.
        if (name.rfind("manifest-", 0) != 0) continue;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        expectSameAsPugixml(std::string{std::istreambuf_iterator<char>(in), {}});
    }
}

// However deep the nesting, the reader does not recurse.
TEST(ManifestXmlOwnReader, DeepNesting) {
    // All start tags come before the first end tag, so the elements really nest 200000 deep in
    // about 1.4 MB of text. A reader using a stack frame per level would risk running out of stack
    // here.
    std::string manifest = "<assembly>";
    for (int i = 0; i < 200000; ++i) manifest += "<a>";
    for (int i = 0; i < 200000; ++i) manifest += "</a>";
    manifest += "</assembly>";
    expectSameAsPugixml(manifest);
}

}  // namespace OwnReader
