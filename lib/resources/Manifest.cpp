// Reading and setting the manifest resource (type 24).
#include <kesto/Manifest.h>

#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>

namespace Kesto {
namespace {

const ResourceName kManifestType = ResourceName::fromId(kRtManifest);

}  // namespace

std::optional<std::string> getManifest(const ResourceDirectory& tree) {
    const std::vector<ResourceName> names = resourceNames(tree, kManifestType);
    const ResourceLeaf* leaf =
        names.empty() ? nullptr : findResource(tree, kManifestType, names.front());
    if (leaf == nullptr) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = leaf->viewData();
    return std::string(bytes.begin(), bytes.end());
}

void setManifest(ResourceDirectory& tree, std::string_view text, std::uint16_t language) {
    const std::vector<ResourceName> names = resourceNames(tree, kManifestType);
    const ResourceName name =
        names.empty() ? ResourceName::fromId(kProgramManifestId) : names.front();
    // Changed on a copy of the manifests, so that a throw leaves the tree as it was.
    PartialTreeCopy edited(tree, {kManifestType});
    removeResource(edited.tree(), kManifestType, name);
    setResource(edited.tree(), kManifestType, name, language, ByteVector(text.begin(), text.end()));
    edited.commit();
}

}  // namespace Kesto
