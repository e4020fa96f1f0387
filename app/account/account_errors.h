#pragma once
// Failures of requests to the shop platform. Screens word each kind differently, so every failure
// a request can end in carries its kind: the platform refused (AccountException, with the
// platform's code), no connection could be made, no answer came in time, the answer could not be
// read, or something else went wrong on the way.
#include <exception>
#include <stdexcept>
#include <string>

namespace tpos {

enum class AccountFailureKind {
    Platform,         // AccountException: an error status, or a renewal without a refresh token
    NoConnection,     // no network, host unknown, unreachable or refusing, no connection within 25 s,
                      // or the connection closed before any answer
    TimeOut,          // no answer (status and headers) within the answer time-out
    MalformedAnswer,  // a body that is not strict UTF-8, not JSON, or not the expected object
    Other,            // anything else: TLS, a connection cut mid-answer, the session store, the database
};

// Base of the failures raised by the platform requests themselves.
class PlatformFailure : public std::runtime_error {
public:
    PlatformFailure(AccountFailureKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    AccountFailureKind kind() const noexcept { return kind_; }

private:
    AccountFailureKind kind_;
};

// The platform refused the request. what() and message() are the Arabic sentence for the code.
class AccountException : public PlatformFailure {
public:
    explicit AccountException(std::string error);
    const std::string& error() const noexcept { return error_; }
    std::string message() const { return what(); }
    std::string toString() const { return what(); }

private:
    std::string error_;
};

// The Arabic sentence for a platform code; unknown codes get the general sentence with the code.
std::string accountErrorMessage(const std::string& error);

// The kind of any failure; failures that are not PlatformFailure are Other.
AccountFailureKind accountFailureKind(const std::exception& failure);
AccountFailureKind accountFailureKind(std::exception_ptr failure);

}  // namespace tpos
