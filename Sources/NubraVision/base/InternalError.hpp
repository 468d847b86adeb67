#pragma once
// Base of the errors that are not a NubraVisionError: failures of the program
// itself or of an outside library. The command line gives each its own word.
#include <exception>
#include <string>

class InternalError : public std::exception {
public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
