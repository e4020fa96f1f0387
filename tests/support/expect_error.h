#pragma once
// Expects a call to throw one of the application's error kinds with exactly this message.
#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace tpos::test {

// Expects fn to throw the error kind E with exactly this message.
template <class E, class F>
void expectError(F&& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong error kind: " << e.what();
    }
}

}  // namespace tpos::test
