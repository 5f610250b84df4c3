// The name read that the import, export and bound import readers share: where a name
// ends, and which of its bytes its budget is charged.
#include <gtest/gtest.h>

#include <string>

#include "ExpectError.h"
#include "ReadSteps.h"

using namespace Kesto;

namespace {

constexpr std::int32_t kUnit = 5;
constexpr std::int32_t kBudgetSpent = 610;
constexpr std::int32_t kUnterminated = 114;

// "ab", its 0 byte, then "cd" up to the end of the bytes.
const ByteVector kBytes{'a', 'b', 0, 'c', 'd'};

std::string read(std::uint32_t offset, std::uint64_t budget, const NameRule& rule) {
    ReadBudget spend(budget, kUnit, kBudgetSpent);
    return readName(kBytes, offset, spend, rule);
}

}  // namespace

TEST(ReadName, EndsAtItsZeroByteOrAtTheEndUnlessTheRuleRefusesThat) {
    const NameRule endsThere{};
    const NameRule refused{true, kUnterminated};
    EXPECT_EQ(read(0, 100, endsThere), "ab");
    EXPECT_EQ(read(0, 100, refused), "ab");
    EXPECT_EQ(read(3, 100, endsThere), "cd");
    EXPECT_KESTO_THROW(read(3, 100, refused), InvalidFormat, kUnit, kUnterminated);
    // An offset at the end, or past it, is an empty name that has no 0 byte either.
    EXPECT_EQ(read(5, 100, endsThere), "");
    EXPECT_EQ(read(9, 100, endsThere), "");
    EXPECT_KESTO_THROW(read(5, 100, refused), InvalidFormat, kUnit, kUnterminated);
}

TEST(ReadName, ChargesItsBytesAndTheZeroByteOnlyWhereTheRuleSays) {
    const NameRule zeroFree{};
    const NameRule zeroTaken{true, kUnterminated};
    EXPECT_EQ(read(0, 2, zeroFree), "ab");
    EXPECT_KESTO_THROW(read(0, 1, zeroFree), InvalidFormat, kUnit, kBudgetSpent);
    EXPECT_EQ(read(0, 3, zeroTaken), "ab");
    EXPECT_KESTO_THROW(read(0, 2, zeroTaken), InvalidFormat, kUnit, kBudgetSpent);
    // A name that is both unterminated and over budget is refused for the budget: the
    // bytes are charged before the end is found.
    EXPECT_KESTO_THROW(read(3, 1, zeroTaken), InvalidFormat, kUnit, kBudgetSpent);

    // One budget across names.
    ReadBudget shared(4, kUnit, kBudgetSpent);
    EXPECT_EQ(readName(kBytes, 0, shared, zeroFree), "ab");
    EXPECT_EQ(readName(kBytes, 3, shared, zeroFree), "cd");
    EXPECT_KESTO_THROW(readName(kBytes, 4, shared, zeroFree), InvalidFormat, kUnit, kBudgetSpent);
}
