#pragma once
// The error kinds of the application. Each carries one user-facing (Arabic) message; what()
// adds the prefix a screen strips before showing it.
#include <stdexcept>
#include <string>

namespace tpos {

class AppError : public std::runtime_error {
public:
    AppError(const std::string& prefix, std::string message)
        : std::runtime_error(prefix + message), message_(std::move(message)) {}
    // The message without its prefix.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A caller passed an argument the operation refuses.
class InvalidArgument : public AppError {
public:
    explicit InvalidArgument(std::string message) : AppError("Invalid argument(s): ", std::move(message)) {}
};

// A business rule refused the operation in the current state of the data.
class BadState : public AppError {
public:
    explicit BadState(std::string message) : AppError("Bad state: ", std::move(message)) {}
};

// A file or a received document is not in the expected form.
class FormatError : public AppError {
public:
    explicit FormatError(std::string message) : AppError("", std::move(message)) {}
};

// A malformed value inside a document or a map given by a caller (an id that is no integer, a
// price that is no number). It is a fault of the caller and carries no message for the user.
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const std::string& what) : std::runtime_error("Type error: " + what) {}
};

}  // namespace tpos
