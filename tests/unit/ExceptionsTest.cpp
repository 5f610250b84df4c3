// The exception family: codes fixed by class, numbers carried through copies and handlers.
#include <gtest/gtest.h>

#include <string>

#include <kesto/Exceptions.h>

using namespace Kesto::Exceptions;

namespace {

// Each class is constructed from unit and location alone; the code has to come from the class
// itself.
template <typename E>
void expectCode(std::int32_t code) {
    const E error(7, 601);
    EXPECT_EQ(error.getErrorCode(), code);
    EXPECT_EQ(error.getUnitNumber(), 7);
    EXPECT_EQ(error.getLocationNumber(), 601);
    // The classes add no text of their own to what(), so handlers must use the three numbers.
    EXPECT_STREQ(error.what(), std::exception().what());
}

}  // namespace

TEST(Exceptions, EachClassCarriesItsCode) {
    expectCode<CannotOpenFile>(1);
    expectCode<InvalidFormat>(2);
    expectCode<InvalidName>(3);
    expectCode<EntryAlreadyExists>(4);
    expectCode<InsufficientSpace>(5);
    expectCode<InvalidFileAlignment>(6);
    expectCode<InvalidSectionAlignment>(7);
    expectCode<InvalidOffset>(8);
    expectCode<OperationFailed>(9);
    expectCode<ResourceTypeDoesNotExist>(10);
}

TEST(Exceptions, CaughtThroughBothBasesWithTheSameNumbers) {
    try {
        throw InvalidFormat(6, 96);
    } catch (const KestoException& e) {
        // Copying to the base slices the object, yet all three numbers survive because the base
        // class holds them.
        const KestoException copy = e;
        EXPECT_EQ(copy.getErrorCode(), 2);
        EXPECT_EQ(copy.getUnitNumber(), 6);
        EXPECT_EQ(copy.getLocationNumber(), 96);
    }
    EXPECT_THROW(throw InvalidFormat(6, 96), std::exception);
}
