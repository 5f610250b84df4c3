// requestedExecutionLevel set through the XML parser: an existing element changed in
// place whatever its namespace prefix, the missing elements added, the rest of the text
// kept, and what is no manifest refused.
#include <gtest/gtest.h>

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
