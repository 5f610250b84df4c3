// Test support: checks that a call throws one library exception with the given class,
// error code, unit and location.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <typeinfo>

#include <kesto/Exceptions.h>

namespace KestoTest {

// The codes the classes must carry, so a test names only the class.
template <typename E>
constexpr std::int32_t expectedCode();
// Each use specialises expectedCode for one class of Kesto::Exceptions. The primary template has
// no body, so a class without a line below cannot be used with throwsKesto until it is given its
// code here.
#define KESTO_TEST_CODE(Class, code)                                  \
    template <>                                                       \
    constexpr std::int32_t expectedCode<Kesto::Exceptions::Class>() { \
        return code;                                                  \
    }
KESTO_TEST_CODE(CannotOpenFile, 1)
KESTO_TEST_CODE(InvalidFormat, 2)
KESTO_TEST_CODE(InvalidName, 3)
KESTO_TEST_CODE(EntryAlreadyExists, 4)
KESTO_TEST_CODE(InsufficientSpace, 5)
KESTO_TEST_CODE(InvalidFileAlignment, 6)
KESTO_TEST_CODE(InvalidSectionAlignment, 7)
KESTO_TEST_CODE(InvalidOffset, 8)
KESTO_TEST_CODE(OperationFailed, 9)
KESTO_TEST_CODE(ResourceTypeDoesNotExist, 10)
#undef KESTO_TEST_CODE

template <typename E, typename Call>
::testing::AssertionResult throwsKesto(Call&& call, std::int32_t unit, std::int32_t location) {
    // The call runs once, and each way it can end is turned into a result with its own message.
    try {
        call();
    } catch (const Kesto::Exceptions::KestoException& e) {
        // The types must match exactly: a class derived from E is refused, which a plain catch of
        // E would let through.
        if (typeid(e) != typeid(E)) {
            return ::testing::AssertionFailure()
                   << "threw another class, code " << e.getErrorCode();
        }
        // All three numbers must agree. For InvalidFormat expected from unit 16, a throw with code
        // 2 and unit 15 fails, and the message shows the numbers actually thrown.
        if (e.getErrorCode() != expectedCode<E>() || e.getUnitNumber() != unit ||
            e.getLocationNumber() != location) {
            return ::testing::AssertionFailure()
                   << "threw code " << e.getErrorCode() << " unit " << e.getUnitNumber()
                   << " location " << e.getLocationNumber();
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        // An exception that is neither a Kesto nor a standard one is not caught here and leaves
        // the function.
        return ::testing::AssertionFailure() << "threw a standard exception: " << e.what();
    }
    // Reached only when the call returned normally.
    return ::testing::AssertionFailure() << "threw nothing";
}

}  // namespace KestoTest

// EXPECT_KESTO_THROW(statement, Class, unit, location)
#define EXPECT_KESTO_THROW(statement, Class, unit, location) \
    EXPECT_TRUE(                                             \
        ::KestoTest::throwsKesto<::Kesto::Exceptions::Class>([&] { statement; }, unit, location))
