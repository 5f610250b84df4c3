// The manifest resource: read as text, set keeping its id, replaced in every language.
#include <gtest/gtest.h>

#include <kesto/Manifest.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>

using namespace Kesto;

namespace {

const ResourceName kManifest = ResourceName::fromId(kRtManifest);

TEST(Manifest, AddedAsIdOneWhenMissing) {
    ResourceDirectory tree;
    EXPECT_FALSE(getManifest(tree).has_value());
    setManifest(tree, "<assembly/>", 1033);
    EXPECT_EQ(getManifest(tree), "<assembly/>");
    EXPECT_EQ(resourceNames(tree, kManifest), std::vector<ResourceName>{ResourceName::fromId(1)});
}

TEST(Manifest, ReplacedUnderItsIdInEveryLanguage) {
    ResourceDirectory tree;
    // A library's manifest, id 2, stored in two languages.
    setResource(tree, kManifest, ResourceName::fromId(2), 1033, ByteVector{'a'});
    setResource(tree, kManifest, ResourceName::fromId(2), 1031, ByteVector{'b'});
    setManifest(tree, "new", 0);
    EXPECT_EQ(resourceNames(tree, kManifest), std::vector<ResourceName>{ResourceName::fromId(2)});
    EXPECT_EQ(resourceLanguages(tree, kManifest, ResourceName::fromId(2)),
              std::vector<std::uint16_t>{0});
    EXPECT_EQ(getManifest(tree), "new");
}

}  // namespace
