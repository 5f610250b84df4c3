// The application manifest (type 24): XML text that tells the loader which libraries,
// privileges and settings the program wants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kesto/ResourceEdit.h>

namespace Kesto {

class ResourceDirectory;

// The id of a program's manifest; libraries use 2 (ISOLATIONAWARE_MANIFEST_RESOURCE_ID).
inline constexpr std::uint32_t kProgramManifestId = 1;

// The text of the tree's first manifest (its first language), as stored; nullopt when
// there is none.
std::optional<std::string> getManifest(const ResourceDirectory& tree);
// Sets the manifest text. An existing manifest keeps its id and is replaced in every
// language by one in `language`; otherwise it is added with id kProgramManifestId.
// InvalidFormat (unit 10) where setResource throws.
void setManifest(ResourceDirectory& tree, std::string_view text, std::uint16_t language);

}  // namespace Kesto
