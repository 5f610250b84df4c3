// requestedExecutionLevel set through the XML parser: an existing element changed in
// place whatever its namespace prefix, the missing elements added, the rest of the text
// kept, and what is no manifest refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <kesto/Exceptions.h>
#include <kesto/ManifestXml.h>

#include "ExpectError.h"

using namespace Kesto;

namespace {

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
    expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
    EXPECT_EQ(setRequestedExecutionLevel(manifest, ExecutionLevel::requireAdministrator), expected);
}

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
        EXPECT_EQ(setRequestedExecutionLevel(edited, ExecutionLevel::requireAdministrator), edited);
    }
}

// Manifests a fuzz target found, whose edit the parser then refused or that changed
// again on the same level: each level set reads back, once more changes nothing, and
// the way back to the first level gives the first result again.
TEST(ManifestXml, FoundManifestsReadBackAndSettleAtEveryLevel) {
    namespace fs = std::filesystem;
    int found = 0;
    for (const auto& entry : fs::directory_iterator(KESTO_REGRESSIONS_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("manifest-level-", 0) != 0) continue;
        ++found;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string manifest{std::istreambuf_iterator<char>(in), {}};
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
    EXPECT_EQ(found, 3);
}

// A manifest in UTF-16 is read through the parser's conversion and written as UTF-8.
TEST(ManifestXml, Utf16ManifestBecomesUtf8) {
    const std::string ascii = "<assembly manifestVersion=\"1.0\"></assembly>";
    std::string utf16 = "\xFF\xFE";
    for (const char c : ascii) utf16 += std::string{c, '\0'};
    const std::string edited = setRequestedExecutionLevel(utf16, ExecutionLevel::asInvoker);
    EXPECT_NE(edited.find("<assembly manifestVersion=\"1.0\"><trustInfo"), std::string::npos);
    EXPECT_NE(edited.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_EQ(setRequestedExecutionLevel(edited, ExecutionLevel::asInvoker), edited);
}

TEST(ManifestXml, EmptyManifestBecomesAMinimalOne) {
    const std::string made = setRequestedExecutionLevel("", ExecutionLevel::asInvoker);
    EXPECT_EQ(made.rfind("<?xml version=\"1.0\"", 0), 0u);
    EXPECT_NE(made.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    // Setting again changes nothing more.
    EXPECT_EQ(setRequestedExecutionLevel(made, ExecutionLevel::asInvoker), made);
}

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
    EXPECT_FALSE(parseExecutionLevel("AsInvoker").has_value());
}

}  // namespace
