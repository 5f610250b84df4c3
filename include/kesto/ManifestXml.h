// Manifest changes that need an XML parser; part of the optional Kesto::manifest
// library (CMake option KESTO_BUILD_MANIFEST_XML), which links pugixml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kesto {

enum class ExecutionLevel { asInvoker, highestAvailable, requireAdministrator };

// "asInvoker", "highestAvailable", "requireAdministrator"; nullopt for anything else.
std::optional<ExecutionLevel> parseExecutionLevel(std::string_view text);
std::string_view executionLevelName(ExecutionLevel level);

// Throw sites, unit Units::Manifest: a manifest that is not well-formed XML, or whose
// root element is not "assembly".
inline constexpr std::int32_t kLocationManifestNotXml = 2401;
inline constexpr std::int32_t kLocationManifestNoAssembly = 2402;

// The manifest with requestedExecutionLevel's level set, the trustInfo, security and
// requestedPrivileges elements added where missing (uiAccess "false" when added).
// Everything else of the manifest stays. An empty manifest becomes a minimal one.
// Throws InvalidFormat (Units::Manifest, locations above).
std::string setRequestedExecutionLevel(const std::string& manifest, ExecutionLevel level);

}  // namespace Kesto
